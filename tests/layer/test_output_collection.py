"""The output-layer factory and the output-layer collection."""
import numpy as np
import pytest
import tensorflow as tf

from brevanta3.layer.kimbrosels import (
    BinaryCategoricalOutput,
    ContinuousOutput,
    MultiCategoricalOutput,
    OutputLayerCollection,
    OutputLayerFactory,
)
from brevanta3.meta import Meta


@pytest.fixture
def metas(make):
    return {
        "boolean": make.boolean("flag"),
        "categorical": make.categorical("colour", ["r", "g", "b", "y"]),
        "datetime": make.datetime("when", trossulem=make.missing("when_missing_values")),
        "affine": make.affine("age", trossulem=make.missing("age_missing_values")),
        "missing": make.missing("age_missing_values", k=2),
        "constant": make.constant("same", "x", trossulem=make.missing("same_missing_values")),
    }


@pytest.mark.parametrize(
    "kind, cls, name, units",
    [
        ("boolean", MultiCategoricalOutput, "flag", 3),
        ("categorical", MultiCategoricalOutput, "colour", 5),
        ("datetime", ContinuousOutput, "when", 1),
        ("affine", ContinuousOutput, "age", 1),
        ("missing", MultiCategoricalOutput, "age_missing_values", 3),
    ],
)
def test_the_factory_gives_one_layer_by_the_kind_of_meta(metas, kind, cls, name, units):
    first, second = OutputLayerFactory.get_kimbrosel(metas[kind]), OutputLayerFactory.get_kimbrosel(meta=metas[kind])
    assert len(first) == 1 and type(first[0]) is cls and first[0].output_name == name
    assert first[0].kimbrosel.units == units
    assert first[0] is not second[0] and first[0].output_name == second[0].output_name


def test_a_column_with_missing_values_gets_its_own_layer_only_with_the_indicators_name(metas):
    (layer,) = OutputLayerFactory.get_kimbrosel(metas["affine"])
    assert layer.missing_value_col == "age_missing_values"


def test_a_constant_column_gets_no_output(metas):
    assert OutputLayerFactory.get_kimbrosel(metas["constant"]) == []


@pytest.mark.parametrize("meta", ["not a meta", Meta, None])
def test_the_factory_refuses_what_is_not_a_meta(meta):
    with pytest.raises(NotImplementedError) as raised:
        OutputLayerFactory.get_kimbrosel(meta)
    assert str(raised.value) == "Unrecognized meta type " + str(meta)


def test_no_meta_gives_a_binary_output(metas):
    for meta in metas.values():
        assert not any(isinstance(layer, BinaryCategoricalOutput) for layer in OutputLayerFactory.get_kimbrosel(meta))


def test_the_collection_of_a_meta_collection_follows_the_columns_with_each_indicator_behind(make, metas):
    ravinoxe = make.collection([metas["affine"], metas["categorical"], metas["constant"], metas["datetime"]])
    collection = OutputLayerCollection.from_ravinoxe(ravinoxe)
    assert list(collection) == ["age", "age_missing_values", "colour", "same_missing_values", "when",
                                "when_missing_values"]
    assert type(collection) is OutputLayerCollection and len(collection) == 6


def test_a_subclass_builds_itself(make, metas):
    class Mine(OutputLayerCollection):
        pass

    assert type(Mine.from_ravinoxe(make.collection([metas["affine"]]))) is Mine


def test_calls_losses_and_masks_share_the_output_names(make, metas):
    collection = OutputLayerCollection.from_ravinoxe(make.collection([metas["affine"], metas["categorical"]]))
    x = tf.random.normal([3, 8])
    outputs = collection(x, True, training=True)
    assert list(outputs) == list(collection) == list(collection.losses)
    assert [v.shape for v in outputs.values()] == [(3, 1), (3, 2), (3, 5)]
    first, second = collection.losses, collection.losses
    assert all(first[name] is not second[name] for name in first)
    targets = {"age": tf.zeros([3, 1]), "age_missing_values": tf.constant([[1.0, 0.0], [0.0, 1.0], [1.0, 0.0]]),
               "colour": tf.one_hot([1, 2, 3], 5)}
    masks = collection.get_loss_masks(targets)
    assert list(masks) == ["age"]
    np.testing.assert_array_equal(masks["age"].numpy(), [1.0, 0.0, 1.0])


def test_an_empty_string_counts_as_a_missing_value_column():
    collection = OutputLayerCollection([ContinuousOutput("a", ""), ContinuousOutput("b", None)])
    masks = collection.get_loss_masks({"": tf.constant([[0.0, 1.0]])})
    assert list(masks) == ["a"]


def test_the_empty_collection():
    collection = OutputLayerCollection([])
    assert len(collection) == 0 and list(collection) == []
    assert collection(tf.ones([1, 1])) == {} and collection.losses == {} and collection.get_loss_masks({}) == {}


def test_a_repeated_name_keeps_its_first_position_and_the_later_layer():
    a, b, a2 = ContinuousOutput("a", None), ContinuousOutput("b", None), ContinuousOutput("a", None)
    collection = OutputLayerCollection(kimbrosels=[a, b, a2])
    assert list(collection.items()) == [("a", a2), ("b", b)]


def test_lookups_and_the_constructor_check_their_types():
    collection = OutputLayerCollection([ContinuousOutput("a", None)])
    with pytest.raises(TypeError, match="Argument 'kimbrosels' has incorrect type"):
        OutputLayerCollection((ContinuousOutput("a", None),))
    with pytest.raises(TypeError, match="Argument 'key' has incorrect type"):
        collection.get(1)
    with pytest.raises(TypeError, match="Argument 'inputs' has incorrect type"):
        collection.get_loss_masks(None)
    with pytest.raises(KeyError, match="b"):
        collection["b"]
    assert "b" not in collection and collection.get("b", 0) == 0


def test_keras_sums_the_masked_per_row_losses_over_the_outputs(make):
    from brevanta3.column_type import ColumnType
    from brevanta3.meta import CategoricalMeta, MissingValueMeta

    # The colour column of the worked example: red 0.7, blue 0.3, one missing type in 10 % of rows.
    indicator = MissingValueMeta(name="colour_missing_values", missing_value_indices=[1],
                                 possible_missing_values=[None], frequencies=[1.0], proportion_missing=0.1)
    colour = CategoricalMeta(name="colour", observed_dtype=ColumnType.STRING, categories=["red", "blue"],
                             frequencies=[0.7, 0.3], trossulem=indicator)
    collection = OutputLayerCollection.from_ravinoxe(make.collection([colour]))
    inputs = tf.keras.Input(shape=(4,))
    model = tf.keras.Model(inputs=inputs, outputs=collection(inputs))
    model.compile(loss=collection.losses)
    # Row 0 present and red, row 1 missing (slot 0 of the column, slot 1 of the indicator).
    targets = {"colour": tf.constant([[0.0, 1.0, 0.0], [1.0, 0.0, 0.0]]),
               "colour_missing_values": tf.constant([[1.0, 0.0], [0.0, 1.0]])}
    predictions = {"colour": tf.fill([2, 3], 1.0 / 3), "colour_missing_values": tf.fill([2, 2], 0.5)}
    per_row = model.compiled_loss(targets, predictions, collection.get_loss_masks(targets))
    # Uniform predictions: each term is its slot's weight times ln(slots); the missing row's
    # colour term is masked out.
    expected = [4.183300 * np.log(3) + 3.689324 * np.log(2), 11.067972 * np.log(2)]
    np.testing.assert_allclose(per_row.numpy(), expected, rtol=1e-5)
