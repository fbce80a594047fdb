"""The quantile transformer, its interpolation and its rounding."""
import numpy as np
import pytest
import tensorflow as tf
import tensorflow_probability as tfp
from hypothesis import given, settings
from hypothesis import strategies as st

from brevanta3.column_type import ColumnType
from brevanta3.transformer.transformers import BooleanTransformer, QuantileTransformer
from brevanta3.transformer.transformers.dravelun import interp_1d_tf, round_and_cast


def quantile(q, r=None, inverse=False, dtype=tf.float64, distribution="uniform"):
    q = np.array(q, dtype=float)
    r = np.linspace(0, 1, len(q)) if r is None else np.array(r, dtype=float)
    return QuantileTransformer("x", inverse, q, r, dtype, output_distribution=distribution)


def apply(transformer, values, dtype=tf.float64):
    return transformer({"x": tf.constant(values, dtype)})["x"].numpy()


@pytest.mark.parametrize(
    "q, inverse, values, expected",
    [
        ([0, 10], False, [5, 2.5, 0, -3, 10, 12], [0.5, 0.25, 0, 0, 1, 1]),
        ([0, 10], True, [0.5, 0.25, 0, 1.2], [5, 2.5, 0, 10]),
        ([0, 5, 5, 10], False, [5, 4, 6], [0.5, 4 / 15, 11 / 15]),
        ([0, 5, 5, 10], True, [0.5, 0.9], [5, 8.5]),
    ],
)
def test_uniform_worked_examples(q, inverse, values, expected):
    t = quantile(q, inverse=inverse)
    np.testing.assert_allclose(apply(t, values, tf.float32 if inverse else tf.float64), expected, rtol=1e-6, atol=1e-6)


def test_normal_worked_examples():
    forward, inverse = quantile([0, 10], distribution="normal"), quantile([0, 10], inverse=True, distribution="normal")
    out = apply(forward, [5, 1e-6, -1])
    assert out.dtype == np.float32
    np.testing.assert_allclose(out, [0, forward.output_clip_min.numpy(), forward.output_clip_min.numpy()], atol=1e-6)
    np.testing.assert_allclose(apply(inverse, [0, -6], tf.float32), [5, 0], atol=1e-5)


def test_forward_output_ranges_and_dtype():
    for distribution, low, high in (("uniform", 0, 1), ("normal", -4.76, 4.76)):
        t = quantile([0, 1, 3, 3, 9], distribution=distribution)
        out = apply(t, np.linspace(-5, 15, 101))
        assert out.dtype == np.float32 and low <= out.min() and out.max() <= high


def test_inverse_stays_within_the_quantiles_and_rounds_integers_half_to_even():
    t = quantile([0, 10], inverse=True)
    assert apply(t, [-2.0, 3.0], tf.float32).tolist() == [0, 10]
    integer = QuantileTransformer("x", True, np.array([0.0, 8.0]), np.array([0.0, 1.0]), tf.int32, "uniform")
    # 2.5 and 3.5 before rounding.
    assert apply(integer, [0.3125, 0.4375], tf.float32).tolist() == [2, 4]


def test_the_result_holds_the_column_alone_and_the_argument_is_unchanged():
    t = quantile([0, 10])
    xs = {"x": tf.constant([5.0], tf.float64), "other": tf.constant([1])}
    out = t.call(xs)
    assert list(out) == ["x"] and xs["x"].numpy().tolist() == [5.0]


def test_from_meta_builds_evenly_spaced_references(make):
    t = QuantileTransformer.from_meta(make.affine("x", quantiles=[0.0, 1.0, 2.0, 3.0, 4.0]), False)
    assert t.references.numpy().tolist() == [0, 0.25, 0.5, 0.75, 1]
    assert t.name == "QuantileTransformer_x" and t.columns == t.features == ["x"]


@pytest.mark.parametrize(
    "observed_dtype, tensor_dtype, threshold",
    # A millionth of the quantiles' span of 2.
    [(ColumnType.FLOAT, tf.float32, np.float32(1e-6) * np.float32(2)), (ColumnType.DOUBLE, tf.float64, 2e-6),
     (ColumnType.LONG, tf.float64, 2e-6)],
)
def test_tensor_dtypes_follow_the_column(make, observed_dtype, tensor_dtype, threshold):
    t = QuantileTransformer.from_meta(make.affine("x", observed_dtype, quantiles=[1.0, 2.5, 3.0]), False)
    assert t.quantiles.dtype == t.references.dtype == t.bounds_threshold.dtype == tensor_dtype
    assert t.bounds_threshold.numpy() == threshold
    assert t.quantiles.numpy().tolist() == [1.0, 2.5, 3.0]
    assert t.domain_min.numpy() == pytest.approx(1.0 + threshold)
    assert not hasattr(t, "image_min")


@pytest.mark.parametrize("scale", [1e-6, 1e-9, 1e-12, 1e-200, 1e200])
def test_the_scale_of_a_column_changes_neither_its_scores_nor_its_round_trip(scale):
    values = np.random.default_rng(0).lognormal(size=400)
    q = np.quantile(values, np.linspace(0, 1, 100))
    scores = apply(quantile(q, distribution="normal"), values)
    scaled_scores = apply(quantile(q * scale, distribution="normal"), values * scale)
    np.testing.assert_allclose(scaled_scores, scores, atol=1e-5)
    back = apply(quantile(q, inverse=True, distribution="normal"), scores, tf.float32)
    scaled_back = apply(quantile(q * scale, inverse=True, distribution="normal"), scaled_scores, tf.float32)
    np.testing.assert_allclose(scaled_back / scale, back, rtol=1e-6)


def test_integer_quantile_arrays_move_no_bound():
    forward = QuantileTransformer("x", False, np.array([1, 9]), np.array([0.0, 1.0]), tf.int32)
    inverse = QuantileTransformer("x", True, np.array([1, 9]), np.array([0.0, 1.0]), tf.int32)
    assert (forward.bounds_threshold.dtype, forward.domain_min.numpy(), forward.domain_max.numpy()) == (tf.int64, 1, 9)
    assert inverse.bounds_threshold.numpy() == pytest.approx(1e-6) and not hasattr(inverse, "domain_min")


def test_distributions():
    uniform, normal = quantile([0, 1]), quantile([0, 1], distribution="normal")
    assert isinstance(uniform.distribution, tfp.distributions.Uniform)
    assert uniform.distribution.low.dtype == tf.float32 and uniform.output_clip_min is None
    assert normal.output_clip_min.dtype == tf.float32
    assert normal.output_clip_min.numpy() == pytest.approx(-4.75, abs=5e-3)
    assert normal.output_clip_max.numpy() == pytest.approx(4.75, abs=5e-3)
    with pytest.raises(NotImplementedError, match="^Normal not recognised. Only uniform and normal"):
        quantile([0, 1], distribution="Normal")


@pytest.mark.parametrize("shape", [(4, 1), (1, 4)])
def test_column_and_row_vectors_are_squeezed(shape):
    q = np.arange(4.0).reshape(shape)
    assert QuantileTransformer("x", False, q, np.linspace(0, 1, 4).reshape(shape), tf.float64).quantiles.shape == (4,)


def test_a_single_quantile_is_refused_clearly():
    with pytest.raises(ValueError, match="column 'x' needs at least two quantiles"):
        quantile([3.0])


@pytest.mark.parametrize("inverse", [False, True])
def test_configuration_round_trip(inverse):
    t = QuantileTransformer.from_dict(quantile([0, 2, 7], distribution="normal").get_config(), inverse)
    config = t.get_config()
    assert list(config)[-3:] == ["quantiles", "references", "output_distribution"]
    rebuilt = QuantileTransformer.from_dict(config, inverse)
    assert rebuilt.inverse == inverse and rebuilt.quantiles.dtype == t.quantiles.dtype
    np.testing.assert_array_equal(rebuilt.quantiles.numpy(), [0, 2, 7])
    with pytest.raises(AssertionError):
        QuantileTransformer.from_dict(BooleanTransformer("x", False, tf.bool).get_config(), inverse)


def test_type_tests(make):
    with pytest.raises(TypeError, match="Argument 'output_distribution'"):
        QuantileTransformer.from_meta(make.affine("x"), False, None)
    with pytest.raises(TypeError, match="Argument 'xs'"):
        quantile([0, 1]).call(None)


@pytest.mark.parametrize(
    "x, xp, yp, expected",
    [
        ([-5, 15, 5], [0, 10], [0, 1], [0, 1.5, 0.5]),
        ([15], [0, 10, 10], [0, 0.5, 1], [1]),
        ([5], [0, 5, 5, 10], [0, 1 / 3, 2 / 3, 1], [1 / 3]),
        ([-1, 3], [2], [0.7], [0.7, 0.7]),
    ],
)
def test_interp_1d_examples(x, xp, yp, expected):
    out = interp_1d_tf(tf.constant(x, tf.float32), tf.constant(xp, tf.float32), tf.constant(yp, tf.float64))
    assert out.dtype == tf.float64
    np.testing.assert_allclose(out.numpy(), expected, rtol=1e-7)


@settings(max_examples=50, deadline=None)
@given(
    xp=st.lists(st.integers(-4000, 4000), min_size=2, max_size=8, unique=True).map(lambda v: sorted(i / 4 for i in v)),
    x=st.lists(st.floats(-1e3, 1e3), min_size=1, max_size=8),
)
def test_interp_1d_equals_numpy_inside_the_points(xp, x):
    yp = np.cumsum(np.arange(1.0, len(xp) + 1))
    x = np.clip(x, xp[0], xp[-1])
    np.testing.assert_allclose(interp_1d_tf(x, np.array(xp), yp).numpy(), np.interp(x, xp, yp), rtol=1e-9, atol=1e-9)


@pytest.mark.parametrize(
    "dtype, expected", [(tf.int32, [0, 2, 2, -2, 1, 2, 2]), (tf.float32, [0.5, 1.5, 2.5, -1.5, 1.1, 1.8, 2.2])]
)
def test_round_and_cast(dtype, expected):
    out = round_and_cast(tf.constant([0.5, 1.5, 2.5, -1.5, 1.1, 1.8, 2.2]), dtype)
    assert out.dtype == dtype
    np.testing.assert_allclose(out.numpy(), expected, rtol=1e-6)


INT64 = np.iinfo(np.int64)


@pytest.mark.parametrize(
    "values, x_dtype, dtype, expected",
    [
        # float64 holds neither end of int64 exactly: 2**63 - 1 rounds to 2**63, past the top.
        ([1e19, 2.0**63, -(2.0**63), -1e30], tf.float64, tf.int64, [2**63 - 1024, 2**63 - 1024, -(2**63), -(2**63)]),
        ([3e9, -3e9, np.inf, -np.inf], tf.float64, tf.int32, [2**31 - 1, -(2**31), 2**31 - 1, -(2**31)]),
        ([3e9, 2.0**31], tf.float32, tf.int32, [2**31 - 128, 2**31 - 128]),
        ([300.0, -4.0], tf.float64, tf.uint8, [255, 0]),
    ],
)
def test_round_and_cast_holds_floats_beyond_the_integer_range_at_its_ends(values, x_dtype, dtype, expected):
    out = round_and_cast(tf.constant(values, x_dtype), dtype)
    assert out.dtype == dtype and out.numpy().tolist() == expected


@pytest.mark.parametrize(
    "q, observed",
    [
        # Ten and more integers near the top of int64 share the float 2**63, which int64 cannot hold.
        ([float(INT64.max - 19), float(INT64.max - 5), float(INT64.max)], (INT64.max - 19, INT64.max)),
        ([float(INT64.min), float(INT64.min + 11)], (INT64.min, INT64.min + 11)),
    ],
)
def test_inverse_of_an_integer_column_stays_within_its_observed_range(q, observed):
    t = quantile(q, inverse=True, dtype=tf.int64)
    out = apply(t, [-1.0, 0.0, 0.3, 0.5, 1.0, 2.0], tf.float32)
    assert out.dtype == np.int64
    assert all(observed[0] <= value <= observed[1] for value in out.tolist())


@settings(max_examples=30, deadline=None)
@given(st.lists(st.floats(-1e6, 1e6), min_size=1, max_size=20))
def test_forward_then_inverse_gives_the_value_back_inside_the_quantiles(values):
    q = np.linspace(-1e6, 1e6, 101)
    forward, inverse = (QuantileTransformer("x", i, q, np.linspace(0, 1, 101), tf.float64) for i in (False, True))
    scores = forward({"x": tf.constant(values, tf.float64)})["x"]
    back = inverse({"x": scores})["x"].numpy()
    # float32 scores carry about seven significant digits of the probability.
    np.testing.assert_allclose(back, values, atol=2e6 * 1e-6)


@settings(max_examples=40, deadline=None)
@given(
    q=st.lists(st.integers(-50, 50), min_size=2, max_size=12).map(lambda v: sorted(i / 8 for i in v)),
    x=st.lists(st.integers(-80, 80), min_size=1, max_size=10).map(lambda v: [i / 8 for i in v]),
)
def test_interpolation_equals_interp_1d_bit_for_bit(q, x):
    q, r = np.array(q), np.linspace(0, 1, len(q))
    x = tf.constant(x, tf.float64)
    forward = QuantileTransformer("x", False, q, r, tf.float64)
    expected = 0.5 * (interp_1d_tf(x, q, r) - interp_1d_tf(-x, -q[::-1], -r[::-1]))
    np.testing.assert_array_equal(forward._interpolate(x).numpy(), expected.numpy())
    inverse = QuantileTransformer("x", True, q, r, tf.float64)
    p = tf.constant(np.linspace(-0.1, 1.1, 13))
    np.testing.assert_array_equal(inverse._interpolate(p).numpy(), interp_1d_tf(p, r, q).numpy())


def test_the_inverse_moves_values_onto_the_grid_of_a_duration(make):
    # Minutes from an origin of 30 s: 0.5 of the way from 30 to 630 is 330, on the grid; 0.41 is 276, moved to 270.
    meta = make.affine("x", ColumnType.LONG, quantiles=[30.0, 630.0])
    meta.grid_step, meta.grid_origin = 60.0, 30.0
    gridded = QuantileTransformer.from_meta(meta, True, "uniform")
    assert apply(gridded, [0.5, 0.41, 0.0, 1.0, 0.999]).tolist() == [330, 270, 30, 630, 630]
    meta.grid_step = meta.grid_origin = None
    assert apply(QuantileTransformer.from_meta(meta, True, "uniform"), [0.41]).tolist() == [276]
    # The forward direction never reads the grid.
    np.testing.assert_array_equal(
        apply(QuantileTransformer.from_dict(gridded.get_config(), False), [276.0]), apply(quantile([30, 630]), [276.0])
    )


@pytest.mark.parametrize("inverse", [False, True])
def test_a_configuration_without_a_grid_loads(inverse):
    config = quantile([0, 60, 120], dtype=tf.int64).get_config()
    config["grid_step"], config["grid_origin"] = 60.0, 0.0
    assert QuantileTransformer.from_dict(config, inverse).grid_step == 60.0
    del config["grid_step"], config["grid_origin"]
    rebuilt = QuantileTransformer.from_dict(config, inverse)
    assert rebuilt.grid_step is None and rebuilt.grid_origin is None
