"""The categorical transformer: one-hot features through a lookup table, and back."""
import pytest
import tensorflow as tf

from brevanta3.column_type import ColumnType
from brevanta3.transformer.transformers import CategoricalTransformer

COLOURS = ["red", "green", "blue"]


def run(transformer, xs):
    """Invoke as the collection does: as a layer, which builds the table on the first call."""
    return transformer(xs)


def test_forward_one_hot_puts_unknown_values_in_slot_zero():
    t = CategoricalTransformer("c", False, COLOURS, tf.string)
    one_hot = run(t, {"c": tf.constant(["green", "blue", "pink"])})["c"]
    assert one_hot.dtype == tf.float32
    assert one_hot.numpy().tolist() == [[0, 0, 1, 0], [0, 0, 0, 1], [1, 0, 0, 0]]


@pytest.mark.parametrize("indicator", [[0, 1, 0], [0, 2, 0], [-1, 2, 0]])
def test_forward_flags_missing_rows_with_slot_zero(indicator):
    t = CategoricalTransformer("c", False, COLOURS, tf.string, missing_value_col="m")
    out = run(t, {"c": tf.constant(["red", "\ufffd", "blue"]), "m": tf.constant(indicator)})
    assert out["c"].numpy().argmax(axis=1).tolist() == [1, 0, 3]
    assert out["m"].numpy().tolist() == indicator


def test_a_missing_row_whose_placeholder_is_a_category_still_gets_slot_zero():
    t = CategoricalTransformer("n", False, [0, 5], tf.int32, missing_value_col="m")
    out = run(t, {"n": tf.constant([0, 0, 5]), "m": tf.constant([0, 1, 0])})
    assert out["n"].numpy().argmax(axis=1).tolist() == [1, 0, 2]


@pytest.mark.parametrize(
    "categories, dtype, indices, expected",
    [
        (COLOURS, tf.string, [1, 3, 2, 0, 4], [b"red", b"blue", b"green", "\ufffd".encode(), "\ufffd".encode()]),
        ([10, 20], tf.int32, [2, 1, 0, 3], [20, 10, 0, 0]),
        ([10, 20], tf.int64, [2, 1, 0], [20, 10, 0]),
    ],
)
def test_inverse_maps_indices_to_categories_and_others_to_the_default(categories, dtype, indices, expected):
    t = CategoricalTransformer("c", True, categories, dtype)
    index_dtype = tf.int64 if dtype == tf.int64 else tf.int32
    out = run(t, {"c": tf.constant(indices, index_dtype)})["c"]
    assert out.dtype == dtype
    assert out.numpy().tolist() == expected


def test_indicator_column_round_trip(make):
    meta = make.missing("m", k=2)
    forward = CategoricalTransformer.from_meta(meta, False)
    inverse = CategoricalTransformer.from_meta(meta, True)
    assert (forward.dtype, forward.missing_value_col, forward.categories) == ("int32", None, [1, 2])
    out = run(forward, {"m": tf.constant([0, 2, 1, 0])})["m"]
    assert out.shape == (4, 3)
    assert out.numpy().argmax(axis=1).tolist() == [0, 2, 1, 0]
    assert run(inverse, {"m": tf.constant([0, 1, 2])})["m"].numpy().tolist() == [0, 1, 2]


def test_a_long_column_works_in_int64_and_refuses_int32_indices(make):
    meta = make.categorical("n", [7, 8, 9], ColumnType.LONG)
    forward, inverse = (CategoricalTransformer.from_meta(meta, inverse) for inverse in (False, True))
    assert forward.dtype == "int64"
    assert run(forward, {"n": tf.constant([9, 7], tf.int64)})["n"].dtype == tf.float32
    assert run(inverse, {"n": tf.constant([3], tf.int64)})["n"].numpy().tolist() == [9]
    with pytest.raises(TypeError, match="looks up int64 values, but the entry of column 'n' holds int32 values"):
        run(inverse, {"n": tf.constant([3], tf.int32)})


@pytest.mark.parametrize("observed_dtype", [ColumnType.BOOLEAN, ColumnType.FLOAT, ColumnType.DATETIME])
def test_from_meta_falls_back_to_int32_outside_the_three_dtypes(make, observed_dtype):
    meta = make.categorical("c", [1, 2], observed_dtype)
    assert CategoricalTransformer.from_meta(meta, False).dtype == "int32"


def test_from_meta_reads_the_missing_value_meta(make):
    meta = make.categorical("c", COLOURS, trossulem=make.missing("c_missing_values"))
    t = CategoricalTransformer.from_meta(meta, False)
    assert (t.name, t.missing_value_col, t.categories) == ("CategoricalTransformer_c", "c_missing_values", COLOURS)


def test_categories_are_copied_and_the_empty_indicator_name_counts_as_none():
    categories = list(COLOURS)
    t = CategoricalTransformer("c", False, categories, tf.string, missing_value_col="")
    categories.append("pink")
    assert t.categories == COLOURS
    assert t.get_config()["categories"] is not t.get_config()["categories"]
    assert run(t, {"c": tf.constant(["blue"])})["c"].numpy().argmax(axis=1).tolist() == [3]


def test_configuration_round_trip_in_both_directions():
    t = CategoricalTransformer("c", False, COLOURS, tf.string, missing_value_col="m")
    config = t.get_config()
    assert list(config)[-2:] == ["categories", "missing_value_col"]
    for inverse in (False, True):
        rebuilt = CategoricalTransformer.from_dict(config, inverse)
        assert (rebuilt.inverse, rebuilt.name, rebuilt.categories, rebuilt.missing_value_col, rebuilt.table) == (
            inverse, t.name, COLOURS, "m", None,
        )
    without_class = {k: v for k, v in config.items() if k != "__class__"}
    assert CategoricalTransformer.from_dict(without_class, False).categories == COLOURS
    del without_class["missing_value_col"]
    with pytest.raises(KeyError, match="missing_value_col"):
        CategoricalTransformer.from_dict(without_class, False)


def test_the_table_is_built_once():
    t = CategoricalTransformer("c", False, COLOURS, tf.string)
    run(t, {"c": tf.constant(["red"])})
    table = t.table
    run(t, {"c": tf.constant(["blue"])})
    assert t.table is table


def test_call_before_build_is_refused():
    t = CategoricalTransformer("c", False, COLOURS, tf.string)
    with pytest.raises(AssertionError) as error:
        t.call({"c": tf.constant(["red"])})
    assert str(error.value) == (
        "<class 'brevanta3.transformer.transformers.justrevane.CategoricalTransformer'> object is being called "
        "but has not yet been fit."
    )


@pytest.mark.parametrize(
    "categories, dtype, message",
    [
        ([0.5, 1.5], tf.int32, r"cannot be converted to its dtype int32: \[0.5, 1.5\]"),
        (["a", None], tf.string, "cannot be converted to its dtype string"),
        ([1, "a"], tf.int64, "cannot be converted to its dtype int64"),
        (["a", "b", "a"], tf.string, r"are not distinct: \['a', 'b', 'a'\]"),
    ],
)
def test_categories_that_the_table_cannot_hold_fail_at_construction(categories, dtype, message):
    with pytest.raises(ValueError, match=message):
        CategoricalTransformer("c", False, categories, dtype)


def test_values_of_another_dtype_fail_with_the_column_named():
    t = CategoricalTransformer("c", False, [1, 2], tf.int32)
    with pytest.raises(TypeError, match="entry of column 'c' holds float32 values"):
        run(t, {"c": tf.constant([1.0])})


def test_keys_are_read_before_anything_is_written():
    t = CategoricalTransformer("c", False, COLOURS, tf.string, missing_value_col="m")
    xs = {"c": tf.constant(["red"])}
    with pytest.raises(KeyError):
        run(t, xs)
    with pytest.raises(KeyError):
        t.call(xs)
    assert xs["c"].dtype == tf.string
