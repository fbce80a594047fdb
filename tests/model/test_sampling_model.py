import numpy as np
import pytest
import tensorflow as tf

from brevanta3 import SamplingModel
from brevanta3.column_type import ColumnType
from brevanta3.quelbarn import ColumnShares

from .conftest import affine, boolean, categorical, collection


@pytest.mark.parametrize(
    "metas, message",
    [
        ((categorical("a"), categorical("b")), "SamplingModel can only be used with a single CategoricalMeta. Received 2 metas."),
        ((boolean("b"),), "SamplingModel can only be used with categorical meta. Received meta 'b' which is a BooleanMeta"),
        ((affine("a"),), "Received meta 'a' which is a AffineMeta"),
    ],
)
def test_only_one_categorical_meta_is_accepted(metas, message):
    with pytest.raises(ValueError, match=message):
        SamplingModel(collection(*metas))


@pytest.mark.parametrize("name, expected", [(None, "SamplingModel"), ("", "SamplingModel"), ("m", "m")])
def test_name(name, expected):
    assert SamplingModel(collection(categorical()), name=name).name == expected


@pytest.mark.parametrize(
    "call",
    [
        lambda meta: SamplingModel(collection(meta), name=5),
        lambda meta: SamplingModel(collection(meta)).fit(None, 1, 1).sample(np.int64(3)),
        lambda meta: SamplingModel(collection(meta)).fit(None, 1, 1).sample(3, seed=True),
    ],
)
def test_argument_types_are_exact(call):
    with pytest.raises(TypeError, match="has incorrect type"):
        call(categorical())


def test_cols_name_the_indicator_when_the_column_has_missing_values():
    assert SamplingModel(collection(categorical("c"))).cols == ["c"]
    assert SamplingModel(collection(categorical("c", proportion_missing=0.1))).cols == ["c", "c_missing_values"]


def test_sampling_before_fit_is_refused():
    with pytest.raises(ValueError, match=r"^SamplingModel 'SamplingModel' has not been fitted\. Please call `fit`"):
        SamplingModel(collection(categorical())).sample(3)


def test_fit_turns_the_frequencies_into_rows_of_probabilities():
    model = SamplingModel(collection(categorical(proportion_missing=0.1, missing_frequencies=(0.75, 0.25))))
    assert model.fit(data=None, epochs=1, steps_per_epoch=1) is model
    np.testing.assert_allclose(model.tf_frequencies.numpy(), [[0.5, 0.3, 0.2]])
    np.testing.assert_allclose(model.tf_missing_value_frequencies.numpy(), [[0.9, 0.075, 0.025]], rtol=1e-6)
    assert model.tf_missing_value_frequencies.dtype == tf.float32


def test_samples_follow_the_frequencies():
    model = SamplingModel(collection(categorical(frequencies=(0.5, 0.3, 0.2, 0.0), proportion_missing=0.2)))
    model.fit_spark(None, None, None, None, None, None, None)
    sampled = model.sample(4000)
    assert list(sampled) == ["c", "c_missing_values"]
    categories = sampled["c"].numpy()
    assert sampled["c"].dtype == tf.int32 and categories.shape == (4000,)
    # Index 0 (unknown) and a category of frequency 0 are never drawn.
    assert set(categories) == {1, 2, 3}
    np.testing.assert_allclose(np.bincount(categories, minlength=5)[1:4] / 4000, [0.5, 0.3, 0.2], atol=0.03)
    assert abs((sampled["c_missing_values"].numpy() > 0).mean() - 0.2) < 0.03


def test_seeded_samples_repeat_and_unseeded_ones_differ():
    model = SamplingModel(collection(categorical(frequencies=[0.1] * 10, proportion_missing=0.3))).fit(None, 1, 1)
    for seed in (0, 7):
        first, second = model.sample(500, seed), model.sample(500, seed=seed)
        for name in first:
            np.testing.assert_array_equal(first[name].numpy(), second[name].numpy())
    assert not np.array_equal(model.sample(500)["c"].numpy(), model.sample(500)["c"].numpy())


def test_seeded_missing_values_do_not_follow_the_categories():
    # One stateless stream for both draws would make a row missing exactly when its
    # category index is high; the indicator must be drawn apart from the category.
    model = SamplingModel(collection(categorical(frequencies=[0.1] * 10, proportion_missing=0.3))).fit(None, 1, 1)
    sampled = model.sample(5000, seed=11)
    categories = sampled["c"].numpy()
    missing = sampled["c_missing_values"].numpy() > 0
    assert abs(categories[missing].mean() - categories[~missing].mean()) < 0.3
    assert abs(np.corrcoef(categories, missing)[0, 1]) < 0.05


def test_configuration_round_trip_gives_an_unfitted_model():
    model = SamplingModel(collection(categorical(proportion_missing=0.1)), name="m").fit(None, 1, 1)
    config = model.get_config()
    assert config["name"] == "m" and config["__class__"] == "SamplingModel"
    assert config["ravinoxe"] == model.ravinoxe.get_config()
    rebuilt = SamplingModel.from_config(config)
    assert rebuilt.name == "m" and rebuilt.meta == model.meta
    assert rebuilt.tf_frequencies is None and rebuilt.tf_missing_value_frequencies is None
    with pytest.raises(ValueError, match="has not been fitted"):
        rebuilt.sample(2)


def test_configuration_of_another_class_is_refused():
    config = SamplingModel(collection(categorical())).get_config()
    config["__class__"] = "EnumerationModel"
    with pytest.raises(AssertionError, match="config for the EnumerationModel class"):
        SamplingModel.from_config(config)


def test_string_column_metas_keep_their_dtype():
    assert categorical().observed_dtype == ColumnType.STRING


@pytest.mark.parametrize(
    "observed_dtype, index_dtype",
    [(ColumnType.LONG, tf.int64), (ColumnType.INTEGER, tf.int32), (ColumnType.STRING, tf.int32)],
)
@pytest.mark.parametrize("seed", [None, 4])
def test_category_indices_take_the_dtype_of_the_inverse_lookup(observed_dtype, index_dtype, seed):
    meta = categorical(proportion_missing=0.2, observed_dtype=observed_dtype)
    sampled = SamplingModel(collection(meta)).fit(None, 1, 1).sample(50, seed)
    assert sampled["c"].dtype == index_dtype and set(sampled["c"].numpy()) <= {1, 2, 3}
    assert sampled["c_missing_values"].dtype == tf.int32


def test_a_constant_column_draws_only_its_missing_value_indicator(make):
    meta = make.constant("k", 1.0, ColumnType.DOUBLE, trossulem=make.missing("k_missing_values"))
    model = SamplingModel(collection(meta))
    assert model.cols == ["k", "k_missing_values"]
    with pytest.raises(ValueError, match="has not been fitted"):
        model.sample(3)
    sampled = model.fit(None, 1, 1).sample(4000, seed=2)
    assert list(sampled) == ["k_missing_values"]
    assert abs((sampled["k_missing_values"].numpy() > 0).mean() - 0.25) < 0.03
    assert SamplingModel(collection(make.constant("k", 1.0))).fit(None, 1, 1).sample(3) == {}


@pytest.mark.parametrize(
    "shares, categories, missing",
    [
        (None, {1, 2, 3}, True),
        # The frame fitted on holds only the second category, and no missing value.
        ({"c": ColumnShares([0.0, 1.0, 0.0], 0.0, None)}, {2}, False),
        # Shares of no column of the model leave the meta's frequencies.
        ({"other": ColumnShares([1.0], 0.5, [1.0])}, {1, 2, 3}, True),
    ],
)
def test_draws_follow_the_shares_of_the_frame_fitted_on_and_the_configuration_keeps_them(shares, categories, missing):
    model = SamplingModel(collection(categorical(proportion_missing=0.2))).fit(None, 1, 1, shares=shares)
    sampled = model.sample(3000, seed=2)
    assert set(sampled["c"].numpy()) == categories
    assert sampled["c_missing_values"].numpy().any() == missing
    rebuilt = SamplingModel.from_config(model.get_config())
    assert rebuilt.frame_shares == model.frame_shares
    assert model.frame_shares == (None if shares is None else {name: shares[name] for name in shares if name == "c"})
