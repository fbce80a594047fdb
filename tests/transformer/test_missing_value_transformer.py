"""The missing-value transformer: imputation of the rows that the indicator flags."""
import numpy as np
import pytest
import tensorflow as tf
import tensorflow_probability as tfp

from brevanta3.transformer.transformers import MissingValueTransformer


def test_names_and_direction_independent_layer_name():
    forward = MissingValueTransformer("x", "m", tf.float32)
    inverse = MissingValueTransformer("x", "m", tf.float32, inverse=True)
    assert forward.columns == forward.features == ["x", "m"]
    assert forward.name == inverse.name == "MissingValueTransformer_x_m"


@pytest.mark.parametrize("indicator", [[0, 0, 0, 0], [1, 2, 1, 1], [0, 1, 2, 0]])
def test_only_flagged_rows_change(indicator):
    t = MissingValueTransformer("x", "m", tf.float64)
    data = tf.constant([10.0, 20.0, 30.0, 40.0], tf.float64)
    xs = {"x": data, "m": tf.constant(indicator)}
    out = t.call(xs)
    assert out is xs and out["m"].numpy().tolist() == indicator
    flagged = np.array(indicator) > 0
    values = out["x"].numpy()
    assert out["x"].dtype == tf.float64 and out["x"].shape == (4,)
    np.testing.assert_array_equal(values[~flagged], data.numpy()[~flagged])
    assert not np.isin(values[flagged], data.numpy()).any()


def test_every_call_draws_anew():
    t = MissingValueTransformer("x", "m", tf.float32)
    xs = lambda: {"x": tf.zeros([50]), "m": tf.ones([50], tf.int32)}  # noqa: E731
    assert not np.array_equal(t.call(xs())["x"].numpy(), t.call(xs())["x"].numpy())


def test_integer_columns_receive_draws_truncated_toward_zero():
    uniform = tfp.distributions.Uniform(2.0, 2.9)
    t = MissingValueTransformer("x", "m", tf.int32, sampling_distribution=uniform)
    out = t.call({"x": tf.constant([7, 7]), "m": tf.constant([1, 0])})["x"]
    assert out.dtype == tf.int32 and out.numpy().tolist() == [2, 7]


def test_inverse_returns_its_argument_without_reading_it():
    t = MissingValueTransformer("x", "m", tf.float32, inverse=True)
    xs = {"other": tf.constant([1])}
    assert t.call(xs) is xs


def test_default_distributions_are_shared_objects(make):
    a, b = MissingValueTransformer("x", "m", tf.float32), MissingValueTransformer("y", "n", tf.float32)
    meta = make.affine("x", trossulem=make.missing("x_missing_values"))
    from_meta = MissingValueTransformer.from_meta(meta, False)
    assert a.sampling_distribution is b.sampling_distribution
    assert from_meta.sampling_distribution is not a.sampling_distribution
    assert isinstance(from_meta.sampling_distribution, tfp.distributions.Normal)
    assert (from_meta.col, from_meta.missing_value_col, from_meta.dtype) == ("x", "x_missing_values", "float64")


def test_configuration_round_trip_shares_the_distribution():
    distribution = tfp.distributions.Uniform(0.0, 1.0)
    t = MissingValueTransformer("x", "m", tf.float32, inverse=True, sampling_distribution=distribution)
    config = t.get_config()
    assert list(config)[-2:] == ["missing_value_col", "sampling_distribution"]
    forward = MissingValueTransformer.from_dict(config)
    assert (forward.inverse, forward.name, forward.sampling_distribution) == (False, t.name, distribution)
    assert MissingValueTransformer.from_dict(config, True).inverse is True
    with pytest.raises(KeyError, match="sampling_distribution"):
        MissingValueTransformer.from_dict({k: v for k, v in config.items() if k != "sampling_distribution"})


def test_from_meta_needs_a_missing_value_meta(make):
    with pytest.raises(AttributeError, match="^No valid missing value meta found for column x$"):
        MissingValueTransformer.from_meta(make.affine("x"), False)


@pytest.mark.parametrize("kwargs", [{"col": None}, {"missing_value_col": None}])
def test_constructor_type_tests(kwargs):
    arguments = {"col": "x", "missing_value_col": "m", "dtype": tf.float32, **kwargs}
    with pytest.raises(TypeError, match="Argument '%s' has incorrect type" % next(iter(kwargs))):
        MissingValueTransformer(**arguments)


def test_missing_keys_leave_the_dictionary_unchanged():
    xs = {"x": tf.constant([1.0])}
    with pytest.raises(KeyError):
        MissingValueTransformer("x", "m", tf.float32).call(xs)
    assert list(xs) == ["x"]
