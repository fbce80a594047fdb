import numpy as np
import pytest
import tensorflow as tf

from brevanta3 import EnumerationModel
from brevanta3.column_type import ColumnType

from .conftest import affine, categorical, collection

I64 = np.iinfo(np.int64)


def values(model, num_rows, seed=None):
    sampled = model.sample(num_rows, seed)
    assert list(sampled) == list(model.cols)
    return sampled[model.cols[0]]


def test_defaults_enumerate_from_one():
    model = EnumerationModel(collection(affine("id")))
    assert (model.name, model.start, model.step, model.dtype) == ("EnumerationModel", 1, 1, tf.int32)
    tensor = values(model, 5)
    assert tensor.dtype == tf.int32
    np.testing.assert_array_equal(tensor.numpy(), [1, 2, 3, 4, 5])


@pytest.mark.parametrize(
    "observed_dtype, start, step, num_rows, expected, dtype",
    [
        (ColumnType.LONG, 1, 1, 3, [1, 2, 3], tf.int64),
        (ColumnType.INTEGER, 10, -3, 4, [10, 7, 4, 1], tf.int32),
        (ColumnType.LONG, 2**40, 2**33, 2, [2**40, 2**40 + 2**33], tf.int64),
        (ColumnType.INTEGER, 1, 1, 0, [], tf.int32),
        (ColumnType.INTEGER, 1, 1, -2, [], tf.int32),
        # Up to the ends of the dtype, exactly, and by steps whose multiples alone would not fit.
        (ColumnType.LONG, I64.max - 2, 1, 3, [I64.max - 2, I64.max - 1, I64.max], tf.int64),
        (ColumnType.LONG, I64.min + 1, -1, 2, [I64.min + 1, I64.min], tf.int64),
        (ColumnType.LONG, I64.min, 2**62, 4, [I64.min, -(2**62), 0, 2**62], tf.int64),
        (ColumnType.INTEGER, 2**31 - 2, 1, 2, [2**31 - 2, 2**31 - 1], tf.int32),
    ],
)
def test_sequences(observed_dtype, start, step, num_rows, expected, dtype):
    model = EnumerationModel(collection(affine("id", observed_dtype=observed_dtype)), start=start, step=step)
    tensor = values(model, num_rows)
    assert tensor.dtype == dtype
    np.testing.assert_array_equal(tensor.numpy(), np.array(expected, dtype=dtype.as_numpy_dtype))


@pytest.mark.parametrize(
    "observed_dtype, start, step, num_rows, message",
    [
        (ColumnType.LONG, I64.max - 2, 1, 4, rf"run from {I64.max - 2} to {I64.max + 1}, beyond what its type int64 holds "
                                             rf"\({I64.min} to {I64.max}\); sample fewer rows\.$"),
        (ColumnType.LONG, I64.min + 1, -1, 3, rf"run from {I64.min - 1} to {I64.min + 1}, beyond what its type int64"),
        (ColumnType.INTEGER, 2**31 - 2, 1, 3, r"run from 2147483646 to 2147483648, beyond what its type int32 holds "
                                              r"\(-2147483648 to 2147483647\); sample fewer rows, or build the synthesizer"),
    ],
)
def test_a_sequence_past_the_dtype_is_refused_naming_the_column(observed_dtype, start, step, num_rows, message):
    model = EnumerationModel(collection(affine("id", observed_dtype=observed_dtype)), start=start, step=step)
    with pytest.raises(ValueError, match="^The sampled values of column 'id' " + message):
        model.sample(num_rows)


@pytest.mark.parametrize("start, step", [(1, 1), (10, -3), (2**40, 2**33)])
def test_pieces_continue_the_sequence_from_their_first_row(start, step):
    model = EnumerationModel(collection(affine("id", observed_dtype=ColumnType.LONG)), start=start, step=step)
    # Pieces of 3, 3 and 1 rows, each with a seed of its own, as a sample drawn in chunks asks them.
    pieces = [model.sample_rows(rows, seed, first)["id"].numpy() for first, rows, seed in [(0, 3, 5), (3, 3, 6), (6, 1, 7)]]
    np.testing.assert_array_equal(np.concatenate(pieces), values(model, 7).numpy())


def test_the_seed_changes_nothing():
    model = EnumerationModel(collection(affine("id")), start=3, step=2)
    np.testing.assert_array_equal(values(model, 4, seed=1).numpy(), values(model, 4).numpy())


@pytest.mark.parametrize("name, expected", [(None, "EnumerationModel"), ("", "EnumerationModel"), ("ids", "ids")])
def test_name(name, expected):
    assert EnumerationModel(collection(affine("id")), name=name).name == expected


@pytest.mark.parametrize(
    "kwargs, argument",
    [({"start": True}, "start"), ({"start": 1.0}, "start"), ({"step": np.int64(2)}, "step"), ({"name": 3}, "name")],
)
def test_argument_types_are_exact(kwargs, argument):
    with pytest.raises(TypeError, match=f"Argument '{argument}' has incorrect type"):
        EnumerationModel(collection(affine("id")), **kwargs)
    with pytest.raises(TypeError, match="Argument 'num_rows' has incorrect type"):
        EnumerationModel(collection(affine("id"))).sample(np.int64(2))


@pytest.mark.parametrize(
    "metas, step, message",
    [
        ((affine("a"), affine("b")), 1, "EnumerationModel only supports single columns."),
        ((categorical("c"),), 1, "EnumerationModel only supports integers."),
        ((affine("f", observed_dtype=ColumnType.DOUBLE),), 1, "EnumerationModel only supports integers."),
        ((affine("id"),), 0, "EnumerationModel does not support step=0."),
    ],
)
def test_construction_checks(metas, step, message):
    with pytest.raises(AssertionError, match=message):
        EnumerationModel(collection(*metas), step=step)


def test_fit_and_fit_spark_change_nothing():
    model = EnumerationModel(collection(affine("id")))
    assert model.fit(None, 1, 1) is model
    assert model.fit_spark(None, None, None, None, None, None, None) is model
    assert model.get_callbacks(distributed=True) == []


def test_configuration_round_trip_drops_the_name():
    model = EnumerationModel(collection(affine("id", observed_dtype=ColumnType.LONG)), start=7, step=3, name="ids")
    config = model.get_config()
    assert list(config) == ["__class__", "ravinoxe", "start", "step"]
    rebuilt = EnumerationModel.from_config(config)
    assert (rebuilt.cols, rebuilt.start, rebuilt.step, rebuilt.dtype, rebuilt.name) == (
        ["id"], 7, 3, tf.int64, "EnumerationModel"
    )
    cols = rebuilt.cols
    cols.append("x")
    assert rebuilt.cols == ["id"]
