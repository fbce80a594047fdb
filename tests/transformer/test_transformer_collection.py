"""The transformer collection: application order, gathering, widths, configuration and building."""
from collections import OrderedDict

import numpy as np
import pytest
import tensorflow as tf
from tensorflow.python.autograph.utils import ag_logging

from brevanta3.column_type import ColumnType
from brevanta3.transformer import TransformerCollection
from brevanta3.transformer.transformers import (
    BooleanTransformer,
    CategoricalTransformer,
    ConstantTransformer,
    DatetimeTransformer,
    MissingValueTransformer,
    PassThroughTransformer,
    QuantileTransformer,
)


class AddsAnEntry(PassThroughTransformer):
    def call(self, xs, *args, **kwargs):
        xs["stray"] = tf.constant([0])
        return xs


def kinds(collection):
    return [type(t).__name__ for t in collection.transformers]


def test_an_empty_collection():
    collection = TransformerCollection([])
    assert collection({}) == {} and collection.columns == set() and collection.features == set()
    assert collection.get_config() == {"__class__": "TransformerCollection", "columns": [], "features": [], "transformers": {}}


def test_inputs_must_be_exactly_a_dict():
    with pytest.raises(TypeError, match="Argument 'inputs' has incorrect type"):
        TransformerCollection([]).call(OrderedDict())


def test_only_entries_named_by_features_leave_the_collection():
    inputs = {"a": tf.constant([1]), "b": tf.constant([2])}
    collection = TransformerCollection([AddsAnEntry("a", tf.int32)])
    assert list(collection.call(inputs)) == ["a"]
    assert "stray" in inputs


@pytest.mark.parametrize("order, expected", [(("a", "b"), tf.float32), (("b", "a"), tf.float64)])
def test_float_width_of_an_entry_is_that_of_its_last_write(order, expected):
    dtypes = {"a": tf.float64, "b": tf.float32}
    collection = TransformerCollection([PassThroughTransformer(name, dtypes[name]) for name in order])
    result = collection({"a": tf.constant([1.0], tf.float64), "b": tf.constant([2.0], tf.float32)})
    assert [result[name].dtype for name in ("a", "b")] == [expected, expected]


def test_transformers_property_is_a_new_list():
    collection = TransformerCollection([PassThroughTransformer("a", tf.int32)])
    collection.transformers.clear()
    assert len(collection.transformers) == 1


def mixed_transformers(inverse=False):
    return [
        CategoricalTransformer("c", inverse, ["x", "y"], tf.string, missing_value_col="c_missing_values"),
        CategoricalTransformer("c_missing_values", inverse, [1], tf.int32),
        BooleanTransformer("b", inverse, tf.bool),
        ConstantTransformer("k", inverse, tf.int32, 3),
        QuantileTransformer("q", inverse, np.array([0.0, 1.0, 2.0]), np.linspace(0, 1, 3), tf.float32),
        MissingValueTransformer("q", "q_missing_values", tf.float32, inverse=inverse),
        PassThroughTransformer("p", tf.int64),
    ]


def test_configuration_reads_back_in_either_direction():
    config = TransformerCollection(mixed_transformers()).get_config()
    assert list(config) == ["__class__", "columns", "features", "transformers"]
    snapshot = {name: dict(c) for name, c in config["transformers"].items()}
    for inverse in (False, True):
        rebuilt = TransformerCollection.from_dict(config, inverse)
        assert kinds(rebuilt) == [type(t).__name__ for t in mixed_transformers()]
        assert [t.inverse for t in rebuilt.transformers] == [inverse] * 6 + [False]
    assert {name: dict(c) for name, c in config["transformers"].items()}.keys() == snapshot.keys()
    assert all(config["transformers"][n][k] is v for n, c in snapshot.items() for k, v in c.items())


def test_reading_back_another_class_or_a_duplicate_name():
    with pytest.raises(AssertionError) as error:
        TransformerCollection.from_dict({"__class__": "MetaCollection"}, False)
    assert str(error.value) == (
        "The supplied dictionary is a config for the MetaCollection class, not this class which is a "
        "TransformerCollection. Please supply a config for the correct class in order to instantiate it using "
        "from_dict."
    )
    twins = TransformerCollection([PassThroughTransformer("a", tf.int32), PassThroughTransformer("a", tf.int64)])
    assert len(TransformerCollection.from_dict(twins.get_config(), False).transformers) == 1


# Building from a meta collection.


def test_from_ravinoxe_argument_types(make):
    metas = make.collection([make.boolean("b")])
    with pytest.raises(TypeError, match="Argument 'quantile_distribution'"):
        TransformerCollection.from_ravinoxe(metas, False, None, ({"type": "EnumerationModel"},))
    with pytest.raises(TypeError, match="Argument 'model_overrides'"):
        TransformerCollection.from_ravinoxe(metas, model_overrides=({"type": "EnumerationModel", "columns": ["b"]},))
    assert kinds(TransformerCollection.from_ravinoxe(metas, model_overrides=[])) == kinds(
        TransformerCollection.from_ravinoxe(metas)
    ) == ["BooleanTransformer"]


def test_an_affine_column_with_missing_values(make):
    metas = make.collection([make.affine("x", trossulem=make.missing("m"))])
    collection = TransformerCollection.from_ravinoxe(metas)
    assert kinds(collection) == ["QuantileTransformer", "MissingValueTransformer", "CategoricalTransformer"]
    inputs = {"x": tf.constant([5.0, 0.0], tf.float64), "m": tf.constant([0, 1]), "extra": tf.constant([1, 2])}
    result = collection.call(inputs)
    assert list(result) == ["x", "m"] and "extra" in inputs
    assert result["m"].numpy().tolist() == [[1, 0], [0, 1]]


@pytest.mark.parametrize("inverse", [False, True])
def test_enumeration_overrides_come_first_and_take_the_whole_column(make, inverse):
    metas = make.collection([
        make.boolean("b"),
        make.affine("id", ColumnType.INTEGER, trossulem=make.missing("id_missing_values")),
        make.categorical("c", ["u", "v"]),
    ])
    overrides = [
        {"type": "SamplingModel", "columns": ["c"]},
        {"type": "EnumerationModel", "columns": ["id", "b"]},
        {"type": "DeepTableModel", "columns": ["b"]},
    ]
    collection = TransformerCollection.from_ravinoxe(metas, inverse, model_overrides=overrides)
    assert kinds(collection) == ["PassThroughTransformer", "BooleanTransformer", "CategoricalTransformer"]
    assert overrides[1] == {"type": "EnumerationModel", "columns": ["id", "b"]}
    if not inverse:
        result = collection({
            "b": tf.constant([True]), "id": tf.constant([4]), "id_missing_values": tf.constant([0]),
            "c": tf.constant(["u"]),
        })
        assert list(result) == ["id", "b", "c"] and result["id"].dtype == tf.int32


def test_an_override_of_an_unknown_column(make):
    with pytest.raises(KeyError, match="nope"):
        TransformerCollection.from_ravinoxe(
            make.collection([make.boolean("b")]), model_overrides=[{"type": "EnumerationModel", "columns": ["nope"]}]
        )


@pytest.mark.parametrize("value, dtype", [(7, ColumnType.INTEGER), (2**40, ColumnType.LONG)])
def test_pass_through_columns_keep_their_integer_dtype(make, value, dtype):
    collection = TransformerCollection.from_ravinoxe(make.collection([make.affine("id", dtype, intervals=[1])]))
    tf_dtype = tf.int32 if dtype == ColumnType.INTEGER else tf.int64
    result = collection({"id": tf.constant([value, value + 1], tf_dtype)})
    assert result["id"].dtype == tf_dtype and result["id"].numpy().tolist() == [value, value + 1]


def test_missing_value_transformer_of_a_double_column_widens_earlier_floats(make):
    metas = make.collection([make.boolean("b"), make.affine("x", trossulem=make.missing("m"))])
    result = TransformerCollection.from_ravinoxe(metas)(
        {"b": tf.constant([True]), "x": tf.constant([1.0], tf.float64), "m": tf.constant([0])}
    )
    assert (result["b"].dtype, result["x"].dtype, result["m"].dtype) == (tf.float64, tf.float64, tf.float32)


# The forward collection as the input pipeline uses it.

NEW_YEARS_EVE = 1767225595.0  # 2025-12-31 23:59:55 UTC: float32 would round it to 2026-01-01 00:00:00.


def calendar_slots(result, name):
    return {f: int(result[f"{name}_{f}"].numpy().argmax(axis=1)[0]) for f in ("hour", "dow", "day", "month", "year")}


@pytest.mark.parametrize("ahead", ["nothing", "float column with missing values"])
def test_calendar_features_come_from_the_exact_timestamp(make, ahead):
    metas = [make.datetime("t", quantiles=[1.5e9, 1.7e9, 1.9e9])]
    batch = {"t": tf.constant([NEW_YEARS_EVE], tf.float64)}
    if ahead != "nothing":
        # Its missing-value transformer hands every float entry back as float32.
        metas.insert(0, make.affine("f", ColumnType.FLOAT, trossulem=make.missing("f_missing_values")))
        batch.update({"f": tf.constant([3.0]), "f_missing_values": tf.constant([0])})
    collection = TransformerCollection.from_ravinoxe(make.collection(metas))
    result = next(iter(tf.data.Dataset.from_tensors(batch).map(collection)))
    datetime_transformer = collection.transformers[-1]
    categories = dict(zip(datetime_transformer.exogenous_features, datetime_transformer.sub_transformers[1:]))
    slots = calendar_slots(result, "t")
    assert {f: categories[f].categories[slots[f] - 1] for f in slots} == {
        "hour": 23, "dow": 2, "day": 31, "month": 12, "year": 2025,
    }


def test_compiled_calls_run_unconverted_without_warnings(make, monkeypatch, capsys):
    warnings = []
    monkeypatch.setattr(ag_logging, "warning", lambda msg, *args: warnings.append(msg % args if args else msg))
    for cls in (TransformerCollection, BooleanTransformer, CategoricalTransformer, ConstantTransformer,
                DatetimeTransformer, MissingValueTransformer, PassThroughTransformer, QuantileTransformer):
        assert hasattr(cls.call, "autograph_info__"), cls
    metas = make.collection([
        make.affine("x", trossulem=make.missing("x_missing_values")), make.categorical("c", ["u", "v"]),
        make.boolean("b"), make.constant("k", "z"), make.datetime("t"), make.affine("id", ColumnType.LONG, intervals=[1]),
    ])
    batch = {
        "x": tf.constant([1.0, 2.0], tf.float64), "x_missing_values": tf.constant([0, 1]), "c": tf.constant(["u", "v"]),
        "b": tf.constant([True, False]), "k": tf.constant(["z", "z"]), "t": tf.constant([1.6e9, 1.7e9], tf.float64),
        "id": tf.constant([1, 2], tf.int64),
    }
    collection = TransformerCollection.from_ravinoxe(metas)
    result = next(iter(tf.data.Dataset.from_tensors(batch).repeat().map(collection)))
    assert set(result) == collection.features
    # Inside the collection's unconverted call AutoGraph is off; mapped alone, each
    # transformer's call meets AutoGraph itself.
    for transformer in TransformerCollection.from_ravinoxe(metas).transformers:
        next(iter(tf.data.Dataset.from_tensors(batch).map(transformer)))
    assert warnings == [] and "AutoGraph" not in capsys.readouterr().out


def test_lookup_tables_are_built_once_and_reused_across_graphs(make):
    collection = TransformerCollection.from_ravinoxe(make.collection([make.categorical("c", ["u", "v"])]))
    batch = {"c": tf.constant(["v", "u"])}
    first = next(iter(tf.data.Dataset.from_tensors(batch).map(collection)))
    table = collection.transformers[0].table
    second = next(iter(tf.data.Dataset.from_tensors(batch).repeat(2).map(collection)))
    eager = collection(batch)
    assert collection.transformers[0].table is table
    for result in (first, second, eager):
        assert result["c"].numpy().argmax(axis=1).tolist() == [2, 1]


# Clear errors instead of TensorFlow stack traces.


def test_a_categorical_meta_whose_categories_the_column_dtype_cannot_hold(make):
    metas = make.collection([make.categorical("c", [0.5, 1.5], ColumnType.DOUBLE)])
    with pytest.raises(ValueError, match=r"The categories of column 'c' cannot be converted to its dtype int32"):
        TransformerCollection.from_ravinoxe(metas)


def test_a_table_of_constant_columns_only(make):
    metas = make.collection([make.constant("k", "z"), make.constant("n", 3, ColumnType.INTEGER)])
    forward = TransformerCollection.from_ravinoxe(metas)
    result = forward({"k": tf.constant(["z", "z"]), "n": tf.constant([3, 3])})
    assert [v.numpy().tolist() for v in result.values()] == [[0.0, 0.0], [0.0, 0.0]]
    inverse = TransformerCollection.from_ravinoxe(metas, inverse=True)
    with pytest.raises(IndexError, match="ConstantTransformer_k takes its number of rows from the first entry"):
        inverse({})
