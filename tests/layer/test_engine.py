"""The variational engine: encoding, reparameterised sampling, KL loss, decoding and configuration."""
import copy
from unittest import mock

import numpy as np
import pytest
import tensorflow as tf

import brevanta3.layer as layer_package
from brevanta3 import utils
from brevanta3.layer import engines
from brevanta3.layer.engines import HighDimEngine

SMALL = {"units": 8, "num_blocks": 1, "n_layers": 1}


def small_engine(**kwargs):
    return HighDimEngine(latent_dim=4, encoder_kwargs=dict(SMALL), decoder_kwargs=dict(SMALL), **kwargs)


def test_exported_under_its_class_name():
    assert layer_package.HighDimEngine is HighDimEngine is engines.HighDimEngine


def test_defaults():
    engine = HighDimEngine()
    assert engine.name == "HighDimEngine" and engine.latent_dim == 32
    assert engine.encoder.name == "HighDimEngine_ResNetEncoder"
    assert engine.decoder.name == "HighDimEngine_ResNetDecoder"
    assert engine.random_generator.algorithm == tf.random.Algorithm.PHILOX.value


def test_names_and_settings_do_not_consume_the_callers_dictionaries():
    encoder_kwargs = {"name": "enc", "units": 8}
    engine = HighDimEngine("E", 4, encoder_kwargs, {})
    assert engine.encoder.name == "enc" and engine.encoder.units == 8
    assert engine.decoder.name == "E_ResNetDecoder"
    assert encoder_kwargs == {"name": "enc", "units": 8}


class DictSubclass(dict):
    pass


@pytest.mark.parametrize(
    "kwargs, argument",
    [
        ({"name": 3}, "name"),
        ({"latent_dim": True}, "latent_dim"),
        ({"latent_dim": 8.0}, "latent_dim"),
        ({"latent_dim": np.int64(8)}, "latent_dim"),
        ({"encoder_kwargs": DictSubclass()}, "encoder_kwargs"),
        ({"decoder_kwargs": [("units", 3)]}, "decoder_kwargs"),
    ],
)
def test_argument_types(kwargs, argument):
    with pytest.raises(TypeError, match=f"Argument '{argument}' has incorrect type"):
        HighDimEngine(**kwargs)


def test_forward_pass_registers_the_kl_loss_and_draws_fresh_noise():
    engine = small_engine()
    x = tf.random.normal([16, 5])
    first, second = engine(x), engine(x, training=False)
    assert first.shape == (16, 8)
    assert not np.allclose(first.numpy(), second.numpy())
    assert len(engine.losses) == 1 and engine.losses[0].shape == ()


def test_build_builds_every_part_from_the_input_shape():
    engine = small_engine()
    engine.build(tf.TensorShape([None, 5]))
    assert engine.dense_mean.kernel.shape == (8, 4)
    assert engine.decoder.built and engine.encoder.built
    count = len(engine.weights)
    engine(tf.ones([2, 5]))
    assert len(engine.weights) == count


@pytest.mark.parametrize(
    "z_mean, z_log_var, expected",
    [
        (np.zeros([3, 4]), np.zeros([3, 4]), 0.0),
        (np.ones([2, 5]), np.zeros([2, 5]), 0.5),
        (np.array([[1.0, 0.0]]), np.zeros([1, 2]), 0.25),
    ],
)
def test_kl_divergence(z_mean, z_log_var, expected):
    value = HighDimEngine.calculate_kl_loss(tf.constant(z_mean, tf.float32), tf.constant(z_log_var, tf.float32))
    assert float(value) == pytest.approx(expected)


def test_seeded_sampling_repeats_and_leaves_the_generator_alone():
    engine = small_engine()
    engine.build(tf.TensorShape([None, 5]))
    state = engine.random_generator.state.numpy().copy()
    np.testing.assert_array_equal(engine.sample(3, 5).numpy(), engine.sample(3, 5).numpy())
    np.testing.assert_array_equal(engine.random_generator.state.numpy(), state)
    assert not np.allclose(engine.sample(3, 5).numpy(), engine.sample(3, 6).numpy())


def test_no_seed_takes_a_fresh_one():
    engine = small_engine()
    engine.build(tf.TensorShape([None, 5]))
    with mock.patch.object(utils, "get_random_seed", return_value=9) as source:
        drawn = engine.sample(4, None)
    assert source.call_count == 1
    np.testing.assert_array_equal(drawn.numpy(), engine.sample(4, 9).numpy())


@pytest.mark.parametrize("seed", [0, -3])
def test_zero_and_negative_seeds_are_seeds_like_any_other(seed):
    engine = small_engine()
    engine.build(tf.TensorShape([None, 5]))
    with mock.patch.object(utils, "get_random_seed", return_value=9) as source:
        first = engine.sample(4, seed).numpy()
        np.testing.assert_array_equal(first, engine.sample(4, seed).numpy())
        np.testing.assert_array_equal(engine.noise_state(seed), engine.noise_state(seed))
    assert source.call_count == 0
    assert not np.allclose(first, engine.sample(4, 9).numpy())


@pytest.mark.parametrize("value", [True, np.int64(3), 2.0])
def test_a_seed_source_must_give_an_int(value):
    engine = small_engine()
    with mock.patch.object(utils, "get_random_seed", return_value=value):
        with pytest.raises(TypeError, match="Expected int, got"):
            engine.sample(2)


@pytest.mark.parametrize("kwargs, argument", [({"num_rows": True}, "num_rows"), ({"num_rows": 2, "seed": 1.0}, "seed")])
def test_sample_argument_types(kwargs, argument):
    with pytest.raises(TypeError, match=f"Argument '{argument}' has incorrect type"):
        small_engine().sample(**kwargs)


def test_sample_noise_is_float32_for_a_float64_engine():
    engine = HighDimEngine(latent_dim=4, encoder_kwargs=dict(SMALL), decoder_kwargs=dict(SMALL), dtype="float64")
    engine.build(tf.TensorShape([None, 5]))
    with mock.patch.object(engine, "decoder", side_effect=lambda noise: noise):
        assert engine.sample(2, 3).dtype == tf.float32


@pytest.mark.parametrize("seed", [5, 2**63 + 11])
def test_noise_drawn_in_pieces_continues_the_sampling_stream(seed):
    engine = small_engine()
    state = tf.random.Generator.from_seed(seed, alg=tf.random.Algorithm.PHILOX).state.numpy()
    whole = tf.random.Generator.from_seed(seed, alg=tf.random.Algorithm.PHILOX).normal((37, 4))
    key = tf.constant(state[2:], tf.uint64)
    pieces = [
        engine.noise_chunk(key, tf.constant(engine.noise_counter(state, start * 4), tf.uint64), rows)
        for start, rows in [(0, 8), (8, 20), (28, 9)]
    ]
    np.testing.assert_array_equal(tf.concat(pieces, 0).numpy(), whole.numpy())
    with pytest.raises(ValueError, match="multiple of four"):
        engine.noise_counter(state, 6)


def test_configuration_round_trip_without_consuming_it():
    engine = small_engine(name="E")
    engine.build(tf.TensorShape([None, 5]))
    config = engine.get_config()
    assert config["__class__"] == "HighDimEngine" and config["latent_dim"] == 4
    assert config["encoder_kwargs"]["name"] == "E_ResNetEncoder"
    kept = copy.deepcopy(config)
    first, second = HighDimEngine.from_config(config), HighDimEngine.from_config(config)
    assert config == kept
    for rebuilt in (first, second):
        assert (rebuilt.name, rebuilt.latent_dim) == ("E", 4)
        assert (rebuilt.encoder.name, rebuilt.decoder.name) == ("E_ResNetEncoder", "E_ResNetDecoder")
        rebuilt.build(tf.TensorShape([None, 5]))
        assert [w.shape for w in rebuilt.weights] == [w.shape for w in engine.weights]
    del config["__class__"]
    assert HighDimEngine.from_config(config).name == "E"


@pytest.mark.parametrize("name", ["HighDimEngine"])
def test_engine_lookup_finds_engine_classes(name):
    assert engines.get_engine_class(name) is HighDimEngine


@pytest.mark.parametrize("name", ["DEFAULT_TF_DTYPE", "get_engine_class", "Dense", "os", None, "Nope"])
def test_engine_lookup_refuses_everything_else(name):
    with pytest.raises(AttributeError, match="is not an engine"):
        engines.get_engine_class(name)
