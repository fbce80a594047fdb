"""The output-layer contract and the three output layers."""
import math

import numpy as np
import pytest
import tensorflow as tf

from brevanta3.column_type import ColumnType
from brevanta3.layer.kimbrosels import BinaryCategoricalOutput, ContinuousOutput, MultiCategoricalOutput, OutputLayer
from brevanta3.loss import (
    FrequencyWeightedBinaryCrossEntropy,
    FrequencyWeightedCategoricalCrossEntropy,
    MeanSquaredError,
)
from brevanta3.meta import BooleanMeta, CategoricalMeta, MissingValueMeta

NONE = tf.keras.losses.Reduction.NONE


def build(cls, output_name="price", missing_value_col=None, **kwargs):
    if cls is MultiCategoricalOutput:
        return cls(3, output_name, [1, 0.5, 0.5], missing_value_col, **kwargs)
    if cls is BinaryCategoricalOutput:
        return cls(output_name, missing_value_col, [0.5, 0.5], **kwargs)
    return cls(output_name, missing_value_col, **kwargs)


CLASSES = [MultiCategoricalOutput, BinaryCategoricalOutput, ContinuousOutput]
UNITS_AND_ACTIVATION = {MultiCategoricalOutput: (3, "softmax"), BinaryCategoricalOutput: (1, "sigmoid"),
                        ContinuousOutput: (1, "linear")}


@pytest.mark.parametrize("cls", CLASSES)
def test_the_layer_and_its_dense_layer_bear_the_output_name(cls):
    layer = build(cls, "price", trainable=False, dtype="float64", name="x")
    units, activation = UNITS_AND_ACTIVATION[cls]
    assert layer.name == layer.kimbrosel.name == "price_OutputLayer"
    assert layer.kimbrosel.units == units and layer.kimbrosel.activation.__name__ == activation
    # Further keywords never reach Keras.
    assert layer.trainable and layer.dtype == "float32"
    assert layer(tf.ones([4, 6]), training=True).shape == (4, units)


@pytest.mark.parametrize("cls", CLASSES)
def test_the_configuration_adds_the_two_names_and_no_class(cls):
    config = build(cls, "price").get_config()
    assert config["output_name"] == "price" and config["missing_value_col"] is None
    assert set(config) == {"name", "trainable", "dtype", "output_name", "missing_value_col"}


@pytest.mark.parametrize(
    "target, mask",
    [
        ([[1, 0], [0, 1], [1, 0]], [1.0, 0.0, 1.0]),
        ([[0, 0, 0, 1], [0, 1, 0, 0], [1, 0, 0, 0]], [0.0, 0.0, 1.0]),
    ],
)
def test_the_loss_mask_keeps_the_rows_whose_value_is_present(target, mask):
    layer = ContinuousOutput("price", "price_missing_values")
    got = layer.get_loss_mask({"price_missing_values": tf.constant(target, tf.float32), "other": tf.zeros([3])})
    assert got.dtype == tf.float32
    np.testing.assert_array_equal(got.numpy(), mask)


def test_the_loss_mask_needs_a_missing_value_column():
    with pytest.raises(ValueError, match=r"^Missing value column not set\. Cannot get loss mask of output layer price\.$"):
        ContinuousOutput("price", None).get_loss_mask({})


def test_the_loss_mask_needs_the_indicator_and_a_plain_dict():
    layer = ContinuousOutput("price", "price_missing_values")
    with pytest.raises(KeyError, match="price_missing_values"):
        layer.get_loss_mask({"price": tf.zeros([2, 1])})
    with pytest.raises(TypeError, match="Argument 'inputs' has incorrect type"):
        layer.get_loss_mask(type("D", (dict,), {})(price_missing_values=tf.zeros([2, 2])))


def test_the_base_leaves_call_from_meta_and_loss_to_its_subclasses():
    layer = OutputLayer("price", None, anything=1)
    assert layer.name == "price_OutputLayer"
    with pytest.raises(NotImplementedError):
        layer.call(tf.ones([1, 1]))
    with pytest.raises(NotImplementedError):
        layer.loss
    with pytest.raises(NotImplementedError):
        OutputLayer.from_meta(None)


@pytest.mark.parametrize(
    "args, argument",
    [
        ((True, "c", [1.0], None), "nodes"),
        ((np.int64(3), "c", [1.0], None), "nodes"),
        ((3, None, [1.0], None), "output_name"),
        ((3, "c", (1.0,), None), "frequencies"),
        ((3, "c", [1.0], 5), "missing_value_col"),
    ],
)
def test_the_multi_categorical_output_refuses_arguments_of_the_wrong_type(args, argument):
    with pytest.raises(TypeError, match=f"^Argument '{argument}' has incorrect type"):
        MultiCategoricalOutput(*args)


@pytest.mark.parametrize(
    "cls, args, argument",
    [
        (ContinuousOutput, (type("S", (str,), {})("x"), None), "output_name"),
        (ContinuousOutput, ("x", 1.5), "missing_value_col"),
        (BinaryCategoricalOutput, ("x", None, (0.5, 0.5)), "frequencies"),
        (BinaryCategoricalOutput, (None, None, [0.5, 0.5]), "output_name"),
    ],
)
def test_the_other_outputs_refuse_arguments_of_the_wrong_type(cls, args, argument):
    with pytest.raises(TypeError, match=f"^Argument '{argument}' has incorrect type"):
        cls(*args)


@pytest.mark.parametrize(
    "cls, loss_class, multiplier",
    [
        (MultiCategoricalOutput, FrequencyWeightedCategoricalCrossEntropy, 3.5),
        (BinaryCategoricalOutput, FrequencyWeightedBinaryCrossEntropy, 3.5),
        (ContinuousOutput, MeanSquaredError, 5.0),
    ],
)
def test_every_read_of_loss_builds_a_new_unreduced_loss(cls, loss_class, multiplier):
    layer = build(cls)
    first, second = layer.loss, layer.loss
    assert first is not second and type(first) is loss_class
    assert first.reduction == second.reduction == NONE and first.multiplier == multiplier
    if cls is not ContinuousOutput:
        assert first.from_logits is False and first.frequencies == layer.frequencies


@pytest.mark.parametrize("cls", [MultiCategoricalOutput, BinaryCategoricalOutput])
def test_the_frequencies_stay_the_callers_plain_list_once_keras_has_seen_the_layer(cls):
    layer = build(cls)
    layer(tf.ones([2, 4]))
    assert type(layer.frequencies) is list
    # The binary loss takes exactly a list; a Keras-wrapped one would fail here.
    assert type(layer.loss.frequencies) is list


def test_the_multi_categorical_prediction_is_a_distribution_over_the_slots():
    layer = MultiCategoricalOutput(4, "c", [1, 0.25, 0.25, 0.5], None)
    x = tf.random.normal([5, 7])
    got = layer(x, True, training=True)
    np.testing.assert_allclose(got.numpy().sum(axis=1), 1.0, rtol=1e-6)
    np.testing.assert_array_equal(got.numpy(), layer(x).numpy())


def test_the_worked_example_of_a_categorical_column_with_missing_values():
    indicator = MissingValueMeta(name="colour_missing_values", missing_value_indices=[1],
                                 possible_missing_values=[None], frequencies=[1.0], proportion_missing=0.1)
    colour = CategoricalMeta(name="colour", observed_dtype=ColumnType.STRING, categories=["red", "blue"],
                             frequencies=[0.7, 0.3], trossulem=indicator)
    column, flag = MultiCategoricalOutput.from_meta(colour), MultiCategoricalOutput.from_meta(indicator)
    assert column.kimbrosel.units == 3 and column.frequencies == [1, 0.7, 0.3]
    assert column.missing_value_col == "colour_missing_values" and column.name == "colour_OutputLayer"
    assert flag.kimbrosel.units == 2 and flag.frequencies == [0.9, 0.1] and flag.missing_value_col is None
    for layer, weights in ((column, [3.5, 4.183300, 6.390097]), (flag, [3.689324, 11.067972])):
        one_hot = np.eye(len(weights), dtype=np.float32)
        prediction = np.full_like(one_hot, 1.0 / len(weights))
        per_slot = layer.loss(one_hot, prediction).numpy() / math.log(len(weights))
        np.testing.assert_allclose(per_slot, weights, rtol=1e-5)


def test_a_categorical_meta_gives_its_slot_count_and_a_leading_int_one(make):
    meta = CategoricalMeta(name="c", observed_dtype=ColumnType.STRING, categories=["a", "b", "c"],
                           frequencies=[0.5, 0.3, 0.2])
    layer = MultiCategoricalOutput.from_meta(meta)
    assert layer.kimbrosel.units == 4 and layer.missing_value_col is None
    assert layer.frequencies == [1, 0.5, 0.3, 0.2] and type(layer.frequencies[0]) is int
    assert meta.frequencies == [0.5, 0.3, 0.2]


def test_a_missing_value_meta_spreads_its_share_over_its_types():
    meta = MissingValueMeta(name="x_missing_values", missing_value_indices=[1, 2], possible_missing_values=[None, -1],
                            frequencies=[0.75, 0.25], proportion_missing=0.2)
    layer = MultiCategoricalOutput.from_meta(meta)
    assert layer.kimbrosel.units == 3 and layer.missing_value_col is None
    assert layer.frequencies == [1.0 - 0.2, 0.75 * 0.2, 0.25 * 0.2]


@pytest.mark.parametrize("categories, frequencies", [([False, True], [0.7, 0.3]), ([True, False], [0.3, 0.7])])
def test_boolean_frequencies_follow_the_fixed_slots_false_then_true(make, categories, frequencies):
    meta = BooleanMeta(name="flag", observed_dtype=ColumnType.BOOLEAN, categories=categories, frequencies=frequencies,
                       trossulem=make.missing("flag_missing_values"))
    layer = MultiCategoricalOutput.from_meta(meta)
    assert layer.kimbrosel.units == 3 and layer.missing_value_col == "flag_missing_values"
    assert layer.frequencies == [1, 0.7, 0.3]


def test_continuous_from_meta_takes_the_indicator_name(make):
    with_missing = ContinuousOutput.from_meta(make.affine("age", trossulem=make.missing("age_missing_values")))
    assert with_missing.output_name == "age" and with_missing.missing_value_col == "age_missing_values"
    assert ContinuousOutput.from_meta(make.affine("age")).missing_value_col is None


@pytest.mark.parametrize(
    "meta_kwargs, frequencies",
    [
        ({"cls": BooleanMeta, "frequencies": [0.7, 0.3]}, [0.7, 0.3]),
        ({"cls": MissingValueMeta, "frequencies": [0.6, 0.4], "proportion_missing": 0.25}, [0.75, 0.15, 0.1]),
    ],
)
def test_binary_from_meta_uses_the_frequencies_without_a_slot_zero(meta_kwargs, frequencies):
    cls = meta_kwargs.pop("cls")
    if cls is BooleanMeta:
        meta = BooleanMeta(name="flag", observed_dtype=ColumnType.BOOLEAN, categories=[False, True], **meta_kwargs)
    else:
        meta = MissingValueMeta(name="flag", missing_value_indices=[1, 2], possible_missing_values=[None, -1],
                                **meta_kwargs)
    layer = BinaryCategoricalOutput.from_meta(meta)
    assert layer.output_name == "flag" and layer.missing_value_col is None
    np.testing.assert_allclose(layer.frequencies, frequencies)
    assert layer(tf.ones([2, 3])).shape == (2, 1)
