"""The sampling-layer factory and the sampling-layer collection."""
import numpy as np
import pytest
import tensorflow as tf

from brevanta3.layer.tavrelocks import (
    BinaryCategoricalSampling,
    ContinuousSampling,
    MissingValueSampling,
    MultiCategoricalSampling,
    SamplingLayerCollection,
    SamplingLayerFactory,
)
from brevanta3.meta import Meta


@pytest.mark.parametrize(
    "kind, cls, name",
    [
        ("boolean", MultiCategoricalSampling, "flag"),
        ("categorical", MultiCategoricalSampling, "colour"),
        ("datetime", ContinuousSampling, "when"),
        ("affine", ContinuousSampling, "age"),
        ("missing", MissingValueSampling, "age_missing_values"),
    ],
)
def test_the_factory_gives_one_unseeded_layer_by_the_kind_of_meta(make, kind, cls, name):
    meta = {
        "boolean": make.boolean("flag"),
        "categorical": make.categorical("colour", ["r", "g"]),
        "datetime": make.datetime("when"),
        "affine": make.affine("age", trossulem=make.missing("age_missing_values")),
        "missing": make.missing("age_missing_values"),
    }[kind]
    first, second = SamplingLayerFactory.get_tavrelock(meta), SamplingLayerFactory.get_tavrelock(meta=meta)
    assert len(first) == 1 and type(first[0]) is cls and first[0].sampling_name == name
    assert first[0] is not second[0] and getattr(first[0], "seed", None) is None


def test_a_constant_column_gets_no_sampling_layer(make):
    assert SamplingLayerFactory.get_tavrelock(make.constant("k", 1, trossulem=make.missing("k_missing_values"))) == []


@pytest.mark.parametrize("meta", ["not a meta", Meta, None])
def test_the_factory_refuses_what_is_not_a_meta(meta):
    with pytest.raises(NotImplementedError) as raised:
        SamplingLayerFactory.get_tavrelock(meta)
    assert str(raised.value) == "Unrecognized meta type " + str(meta)


def test_no_meta_gives_a_binary_sampling(make):
    for meta in (make.boolean("b"), make.categorical("c", ["x", "y"]), make.missing("m"), make.affine("a")):
        assert not isinstance(SamplingLayerFactory.get_tavrelock(meta)[0], BinaryCategoricalSampling)


@pytest.fixture
def collection(make):
    return SamplingLayerCollection.from_ravinoxe(make.collection([
        make.categorical("a", ["x", "y", "z"], trossulem=make.missing("a_missing_values", k=2)),
        make.constant("b", 1),
        make.affine("c"),
        make.constant("d", 1, trossulem=make.missing("d_missing_values")),
        make.datetime("t", trossulem=make.missing("t_missing_values")),
    ]))


def predictions(rows=400):
    return {
        "a": tf.fill([rows, 4], 0.25),
        "a_missing_values": tf.fill([rows, 3], 1.0 / 3),
        "c": tf.random.normal([rows, 1]),
        "d_missing_values": tf.fill([rows, 2], 0.5),
        "t": tf.random.normal([rows, 1]),
        "t_missing_values": tf.fill([rows, 2], 0.5),
        "unused": tf.zeros([rows, 1]),
    }


def test_the_collection_follows_the_columns_with_each_indicator_behind(collection):
    assert type(collection) is SamplingLayerCollection
    assert list(collection) == ["a", "a_missing_values", "c", "d_missing_values", "t", "t_missing_values"]


def test_the_samples_are_keyed_typed_and_shaped_as_the_inverse_reads_them(collection):
    inputs = predictions()
    samples = collection(inputs, True, training=True)
    assert type(samples) is dict and list(samples) == list(collection)
    assert {name: tensor.dtype for name, tensor in samples.items()} == {
        "a": tf.int32, "a_missing_values": tf.int32, "c": tf.float32, "d_missing_values": tf.int32,
        "t": tf.float32, "t_missing_values": tf.int32,
    }
    assert all(tensor.shape == (400,) for tensor in samples.values())
    assert set(np.unique(samples["a"])) == {1, 2, 3} and set(np.unique(samples["a_missing_values"])) == {0, 1, 2}
    again = collection(inputs)
    np.testing.assert_array_equal(again["c"].numpy(), samples["c"].numpy())
    assert not np.array_equal(again["a"].numpy(), samples["a"].numpy())


def test_a_missing_prediction_fails_the_call(collection):
    inputs = predictions()
    del inputs["t_missing_values"]
    with pytest.raises(KeyError, match="t_missing_values"):
        collection(inputs)


def test_an_all_constant_table_gives_an_empty_collection(make):
    empty = SamplingLayerCollection.from_ravinoxe(make.collection([make.constant("k", 1)]))
    assert len(empty) == 0 and list(empty) == [] and empty({"k": tf.ones([1, 1])}) == {}


def test_repeated_names_and_argument_checks():
    p, q, p2 = ContinuousSampling("p"), ContinuousSampling("q"), ContinuousSampling("p")
    collection = SamplingLayerCollection(tavrelocks=[p, q, p2])
    assert len(collection) == 2 and list(collection.items()) == [("p", p2), ("q", q)]
    with pytest.raises(TypeError, match="Argument 'tavrelocks' has incorrect type"):
        SamplingLayerCollection((p,))
    with pytest.raises(TypeError, match="Argument 'key' has incorrect type"):
        collection.get(None)
    with pytest.raises(KeyError, match="r"):
        collection["r"]
