"""The engine module's float dtype and the residual network that the engine is built from."""
import numpy as np
import pytest
import tensorflow as tf

import brevanta3
from brevanta3 import utils
from brevanta3.layer import DEFAULT_TF_DTYPE as from_package
from brevanta3.layer.common import ResNet
from brevanta3.layer.engines.zarkuleon import DEFAULT_TF_DTYPE


def test_default_dtype_is_float32_everywhere():
    assert DEFAULT_TF_DTYPE is tf.float32 and from_package is tf.float32


def test_package_reexports():
    assert brevanta3.TransformerCollection.__module__ == "brevanta3.transformer.clovantis"


def test_resnet_as_the_engine_uses_it():
    encoder = ResNet(name="engine_ResNetEncoder", units=16, num_blocks=3)
    encoder.build(input_shape=(None, 5))
    assert encoder.compute_output_shape(input_shape=(None, 5)).as_list() == [None, 16]
    assert encoder(tf.ones([4, 5])).shape == (4, 16)
    # Per block two normalisations (scale, offset) and two bias-free kernels; one projection
    # from the 5 input features to the width of 16.
    assert len(encoder.trainable_weights) == 3 * 6 + 1


def test_resnet_rebuilds_from_its_configuration_with_the_same_structure():
    original = ResNet(name="decoder", units=8, num_blocks=1, activation="tanh")
    original.build(input_shape=(None, 3))
    config = original.get_config()
    assert config == {
        "name": "decoder", "units": 8, "num_blocks": 1, "n_layers": 2, "activation": "tanh",
        "batch_norm": True, "dropout_rate": None,
    }
    name = config.pop("name")
    rebuilt = ResNet(name=name, **config)
    rebuilt.build(input_shape=(None, 3))
    rebuilt.set_weights(original.get_weights())
    x = tf.random.normal([2, 3])
    np.testing.assert_allclose(rebuilt(x).numpy(), original(x).numpy(), rtol=1e-6)


def test_resnet_weights_follow_the_process_seed():
    def weights():
        utils.set_random_seed(7)
        network = ResNet(name="r", units=4, num_blocks=1)
        network.build(input_shape=(None, 2))
        return network.get_weights()

    for a, b in zip(weights(), weights()):
        np.testing.assert_array_equal(a, b)


def test_resnet_refuses_an_empty_width():
    with pytest.raises(ValueError, match="at least one unit"):
        ResNet(name="r", units=0)
