"""The sampling layers: continuous, multi-categorical, missing-value and binary."""
import numpy as np
import pytest
import tensorflow as tf

from brevanta3.column_type import ColumnType
from brevanta3.layer.tavrelocks import (
    BinaryCategoricalSampling,
    ContinuousSampling,
    MissingValueSampling,
    MultiCategoricalSampling,
    SamplingLayer,
)

SEEDED = [MultiCategoricalSampling, MissingValueSampling, BinaryCategoricalSampling]


def draws(layer, rows, n=2000):
    return layer(tf.constant([rows[0]] * n if len(rows) == 1 else rows, tf.float32)).numpy()


def test_continuous_sampling_drops_the_last_axis_and_adds_nothing(make):
    layer = ContinuousSampling.from_meta(make.affine("p"))
    assert layer.sampling_name == "p" and layer.name == "p_SamplingLayer" and layer.dtype == "float32"
    x = tf.random.normal([5, 1])
    got = layer(x, training=True)
    assert got.shape == (5,) and got.dtype == tf.float32
    np.testing.assert_array_equal(got.numpy(), x.numpy()[:, 0])
    np.testing.assert_array_equal(layer(x).numpy(), got.numpy())
    with pytest.raises((ValueError, tf.errors.InvalidArgumentError)):
        layer(tf.ones([5, 2]))


def test_the_layer_dtype_is_the_given_one_and_other_keywords_are_dropped():
    assert ContinuousSampling(sampling_name="x", dtype=tf.float64).dtype == "float64"
    assert ContinuousSampling(sampling_name="x", trainable=False).trainable


@pytest.mark.parametrize("cls", [ContinuousSampling] + SEEDED)
def test_the_sampling_name_must_be_a_string(cls):
    with pytest.raises(TypeError, match="^Argument 'sampling_name' has incorrect type"):
        cls(sampling_name=3)


def test_the_contract_leaves_call_and_from_meta_open():
    with pytest.raises(NotImplementedError):
        SamplingLayer("x").call(tf.ones([1, 1]))
    with pytest.raises(NotImplementedError):
        SamplingLayer.from_meta(None)


@pytest.mark.parametrize("cls", SEEDED)
def test_a_seed_must_be_a_list_and_stays_the_callers_plain_list(cls, make):
    with pytest.raises(TypeError, match="^Argument 'seed' has incorrect type"):
        cls("x", seed=(1, 2))
    # Checked before the meta is read.
    with pytest.raises(TypeError, match="^Argument 'seed' has incorrect type"):
        cls.from_meta(None, seed=(1, 2))
    seed = [1, 2]
    layer = cls.from_meta(make.boolean("b"), seed=seed)
    layer(tf.fill([2, 3 if cls is not BinaryCategoricalSampling else 1], 0.5))
    assert layer.seed is seed
    # A seed read back from a layer can seed another.
    assert cls("y", seed=layer.seed).seed == [1, 2]
    assert cls.from_meta(make.boolean("b")).seed is None


@pytest.mark.parametrize(
    "row, allowed",
    [
        ([0.9, 0.1, 0.0], {1}),
        ([0.98, 0.01, 0.01], {1, 2}),
        ([0.0, 0.0, 1.0], {2}),
        # Nothing drawable: uniform over the categories, never past the last one.
        ([1.0, 0.0, 0.0], {1, 2}),
        ([1.0, 0.0, 0.0, 0.0], {1, 2, 3}),
    ],
)
def test_categories_are_drawn_from_slot_one_on(row, allowed):
    got = draws(MultiCategoricalSampling("c"), [row])
    assert set(np.unique(got)) == allowed and got.dtype == np.int32


def test_categories_follow_the_renormalised_probabilities():
    got = draws(MultiCategoricalSampling("c"), [[0.98, 0.01, 0.01]], n=4000)
    assert 0.45 < np.mean(got == 1) < 0.55


def test_a_row_with_nothing_drawable_does_not_disturb_the_others():
    rows = [[1.0, 0.0, 0.0], [0.0, 0.0, 1.0]] * 500
    got = draws(MultiCategoricalSampling("c", seed=[3, 4]), rows)
    assert set(got[0::2]) == {1, 2} and set(got[1::2]) == {2}


@pytest.mark.parametrize(
    "observed, dtype",
    [(ColumnType.LONG, tf.int64), (ColumnType.DATE, tf.int64), (ColumnType.INTEGER, tf.int32),
     (ColumnType.STRING, tf.int32), (ColumnType.BOOLEAN, tf.int32)],
)
def test_the_index_dtype_follows_the_column_type(make, observed, dtype):
    meta = make.categorical("c", [1, 2], observed_dtype=observed) if observed != ColumnType.BOOLEAN else make.boolean("c")
    layer = MultiCategoricalSampling.from_meta(meta)
    assert layer.dtype == dtype.name and layer.sampling_name == "c" and layer.seed is None
    assert layer(tf.constant([[0.2, 0.4, 0.4]])).dtype == dtype


@pytest.mark.parametrize("cls", SEEDED)
def test_seeded_layers_repeat_and_unseeded_ones_draw_afresh(cls):
    width = 1 if cls is BinaryCategoricalSampling else 3
    x = tf.fill([200, width], 1.0 / width if width > 1 else 0.5)
    one, other = cls("s", seed=[7, 8]), cls("t", seed=[7, 8])
    np.testing.assert_array_equal(one(x).numpy(), one(x).numpy())
    np.testing.assert_array_equal(one(x).numpy(), other(x).numpy())
    unseeded = cls("u")
    assert not np.array_equal(unseeded(x).numpy(), unseeded(x).numpy())


def test_an_empty_seed_selects_the_stateless_draw_and_fails_there():
    with pytest.raises((ValueError, tf.errors.InvalidArgumentError)):
        MultiCategoricalSampling("c", seed=[])(tf.constant([[0.2, 0.4, 0.4]]))


@pytest.mark.parametrize(
    "rows, expected", [([[1.0, 0.0, 0.0]], [0]), ([[0.0, 0.0, 1.0]], [2])]
)
def test_the_indicator_draws_among_all_its_slots(rows, expected):
    got = MissingValueSampling("m", dtype=tf.float64)(tf.constant(rows))
    assert got.dtype == tf.int32
    np.testing.assert_array_equal(got.numpy(), expected)


def test_the_indicator_follows_its_probabilities(make):
    layer = MissingValueSampling.from_meta(make.missing("age_missing_values"))
    assert layer.name == "age_missing_values_SamplingLayer" and layer.seed is None
    got = draws(layer, [[0.75, 0.25]], n=4000)
    assert set(np.unique(got)) == {0, 1} and 0.22 < np.mean(got) < 0.28


def test_the_binary_draw_gives_zero_with_the_probability_of_its_input(make):
    layer = BinaryCategoricalSampling.from_meta(make.boolean("flag"))
    assert layer.sampling_name == "flag" and layer.name == "flag_SamplingLayer" and layer.seed is None
    np.testing.assert_array_equal(layer(tf.constant([[1.0], [0.0]])).numpy(), [0.0, 1.0])
    got = draws(layer, [[0.8]], n=4000)
    assert got.dtype == np.float32 and set(np.unique(got)) == {0.0, 1.0}
    assert 0.77 < np.mean(got == 0.0) < 0.83
    assert layer(tf.constant([[0.3]])).shape == (1,)


def test_sampling_layers_run_inside_one_compiled_function():
    seeded = MultiCategoricalSampling("c", seed=[1, 2])
    layers = [seeded, MultiCategoricalSampling("d", dtype=tf.int64), MissingValueSampling("m"),
              BinaryCategoricalSampling("b"), ContinuousSampling("x")]

    @tf.function
    def sample(probabilities, single):
        return [layer(single if isinstance(layer, (BinaryCategoricalSampling, ContinuousSampling)) else probabilities)
                for layer in layers]

    x, single = tf.fill([50, 3], 1.0 / 3), tf.fill([50, 1], 0.5)
    first, second = sample(x, single), sample(x, single)
    assert sample.experimental_get_tracing_count() == 1
    assert [t.dtype for t in first] == [tf.int32, tf.int64, tf.int32, tf.float32, tf.float32]
    np.testing.assert_array_equal(first[0].numpy(), second[0].numpy())
    assert not np.array_equal(first[1].numpy(), second[1].numpy())
    np.testing.assert_array_equal(first[0].numpy(), seeded(x).numpy())
