"""The frequency-weighted cross entropies and the scaled mean squared error."""
import math

import numpy as np
import pytest
import tensorflow as tf

from brevanta3.loss import (
    FrequencyWeightedBinaryCrossEntropy,
    FrequencyWeightedCategoricalCrossEntropy,
    MeanSquaredError,
)

NONE = tf.keras.losses.Reduction.NONE
LOSSES = [FrequencyWeightedCategoricalCrossEntropy, FrequencyWeightedBinaryCrossEntropy]


def per_row(loss, y_true, y_pred, **kwargs):
    return loss(tf.constant(y_true, tf.float32), tf.constant(y_pred, tf.float32), **kwargs).numpy()


@pytest.mark.parametrize("multiplier, expected", [(1.0, [5.089, 0.2352]), (3.5, [17.81, 0.8232])])
def test_the_worked_example_of_the_categorical_loss(multiplier, expected):
    loss = FrequencyWeightedCategoricalCrossEntropy([0.9, 0.1], reduction=NONE, multiplier=multiplier)
    got = per_row(loss, [[0, 1], [1, 0]], [[0.8, 0.2], [0.8, 0.2]])
    np.testing.assert_allclose(got, expected, rtol=2e-4)
    # Each row by its own class's weight, not one weight for the batch.
    np.testing.assert_allclose(
        got, multiplier * np.array([math.sqrt(10) * -math.log(0.2), math.sqrt(1 / 0.9) * -math.log(0.8)]), rtol=1e-5
    )


def test_a_class_of_frequency_zero_weighs_a_thousand_and_stays_finite():
    loss = FrequencyWeightedCategoricalCrossEntropy([1.0, 0.0], reduction=NONE)
    got = per_row(loss, [[0, 1]], [[0.5, 0.5]])
    np.testing.assert_allclose(got, [1000 * math.log(2)], rtol=1e-5)


def test_a_class_of_frequency_one_gives_the_plain_cross_entropy_times_the_multiplier():
    loss = FrequencyWeightedCategoricalCrossEntropy([1.0, 0.5], reduction=NONE, multiplier=2)
    y_true, y_pred = [[1.0, 0.0]], [[0.3, 0.7]]
    plain = tf.keras.losses.categorical_crossentropy(y_true, y_pred).numpy()
    np.testing.assert_allclose(per_row(loss, y_true, y_pred), 2 * plain, rtol=1e-6)


def test_the_weights_do_not_depend_on_logits():
    logits = [[2.0, -1.0], [0.5, 0.5]]
    y_true = [[0.0, 1.0], [1.0, 0.0]]
    weighted = FrequencyWeightedCategoricalCrossEntropy([0.25, 0.75], reduction=NONE, from_logits=True)
    plain = tf.keras.losses.categorical_crossentropy(y_true, logits, from_logits=True).numpy()
    np.testing.assert_allclose(per_row(weighted, y_true, logits), plain * [math.sqrt(1 / 0.75), 2.0], rtol=1e-5)


def test_a_single_column_binary_target_always_takes_the_first_frequency():
    loss = FrequencyWeightedBinaryCrossEntropy([0.25, 0.75], reduction=NONE)
    y_true, y_pred = [[1.0], [0.0]], [[0.9], [0.2]]
    plain = tf.keras.losses.binary_crossentropy(y_true, y_pred).numpy()
    np.testing.assert_allclose(per_row(loss, y_true, y_pred), 2.0 * plain, rtol=1e-5)


@pytest.mark.parametrize("cls", LOSSES)
def test_an_int_multiplier_is_stored_and_configured_as_a_float(cls):
    loss = cls([0.5, 0.5], multiplier=3)
    assert loss.multiplier == 3.0 and type(loss.multiplier) is float
    assert type(loss.get_config()["multiplier"]) is float


def test_the_categorical_loss_takes_any_sequence_and_keeps_a_list_of_its_own():
    loss = FrequencyWeightedCategoricalCrossEntropy((0.5, 0.5))
    assert loss.frequencies == [0.5, 0.5] and type(loss.get_config()["frequencies"]) is list
    generated = FrequencyWeightedCategoricalCrossEntropy(f for f in [0.2, 0.8])
    np.testing.assert_allclose(generated.frequencies_tensor.numpy(), [0.2, 0.8])


def test_the_binary_loss_keeps_the_callers_list_but_not_its_later_changes_in_the_weights():
    frequencies = [0.5, 0.5]
    loss = FrequencyWeightedBinaryCrossEntropy(frequencies)
    frequencies.append(0.1)
    assert loss.frequencies is frequencies and loss.get_config()["frequencies"] == [0.5, 0.5, 0.1]
    assert loss.frequencies_tensor.shape == (2,)


@pytest.mark.parametrize(
    "cls, kwargs, argument",
    [
        (FrequencyWeightedBinaryCrossEntropy, {"frequencies": (0.5, 0.5)}, "frequencies"),
        (FrequencyWeightedBinaryCrossEntropy, {"frequencies": None}, "frequencies"),
        (FrequencyWeightedCategoricalCrossEntropy, {"frequencies": [1.0], "name": 3}, "name"),
        (FrequencyWeightedBinaryCrossEntropy, {"frequencies": [1.0], "name": type("S", (str,), {})("x")}, "name"),
        # The multiplier is converted first, before any other argument is looked at.
        (FrequencyWeightedBinaryCrossEntropy, {"frequencies": (1.0,), "multiplier": "x"}, None),
    ],
)
def test_arguments_of_the_wrong_type_are_refused(cls, kwargs, argument):
    with pytest.raises(TypeError) as raised:
        cls(**kwargs)
    if argument:
        assert str(raised.value).startswith(f"Argument '{argument}' has incorrect type")
    else:
        assert "must be real number" in str(raised.value)


@pytest.mark.parametrize("cls", LOSSES)
def test_from_config_rebuilds_the_loss(cls):
    loss = cls([0.1, 0.9], reduction=NONE, name="weighted", from_logits=True, multiplier=2.5)
    config = loss.get_config()
    assert list(config) == ["reduction", "name", "frequencies", "from_logits", "multiplier"]
    rebuilt = cls.from_config(dict(config, extra="ignored"))
    assert type(rebuilt) is cls and rebuilt.get_config() == config


def test_from_config_needs_the_name():
    config = {"reduction": "auto", "frequencies": [1.0], "from_logits": False, "multiplier": 1.0}
    with pytest.raises(KeyError, match="name"):
        FrequencyWeightedCategoricalCrossEntropy.from_config(config)


def test_the_continuous_loss_of_the_worked_example():
    loss = MeanSquaredError(reduction=NONE, multiplier=5.0)
    np.testing.assert_allclose(per_row(loss, [[1.0], [3.0]], [[2.0], [1.0]]), [5.0, 20.0])
    np.testing.assert_allclose(
        per_row(loss, [[1.0], [3.0]], [[2.0], [1.0]], sample_weight=tf.constant([1.0, 0.0])), [5.0, 0.0]
    )


def test_the_mean_squared_error_is_the_keras_one_times_the_multiplier():
    y_true, y_pred = [[1.0, 2.0], [0.0, 4.0]], [[1.5, 1.0], [1.0, 1.0]]
    np.testing.assert_allclose(per_row(MeanSquaredError(), y_true, y_pred),
                               per_row(tf.keras.losses.MeanSquaredError(), y_true, y_pred))
    np.testing.assert_allclose(per_row(MeanSquaredError(2.0, reduction=NONE), y_true, y_pred),
                               2 * per_row(tf.keras.losses.MeanSquaredError(reduction=NONE), y_true, y_pred))


def test_the_multiplier_is_not_configured():
    config = MeanSquaredError(5.0).get_config()
    assert "multiplier" not in config
    assert MeanSquaredError.from_config(config).multiplier == 1.0
