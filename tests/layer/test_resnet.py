"""The residual network of dense blocks that forms the engine's encoder and decoder."""
import numpy as np
import pytest
import tensorflow as tf

from brevanta3.layer.common import DenseBlock, ResNet


def built(network, width):
    network.build(input_shape=tf.TensorShape([None, width]))
    return network


def test_units_are_dense_blocks_with_projections_only_where_the_width_changes():
    network = built(ResNet(name="r", units=[8, 8, 4], n_layers=1, batch_norm=False), 3)
    assert all(isinstance(block, DenseBlock) for block in network.blocks)
    kinds = [type(shortcut).__name__ for shortcut in network.shortcuts]
    assert kinds == ["Dense", "Identity", "Dense"]
    assert [s.kernel.shape.as_list() for s in network.shortcuts if hasattr(s, "kernel")] == [[3, 8], [8, 4]]
    assert network(tf.ones([2, 3])).shape == (2, 4)
    assert network.compute_output_shape(input_shape=(None, 3)).as_list() == [None, 4]


def test_each_unit_adds_its_block_to_its_shortcut():
    network = built(ResNet(name="r", units=4, num_blocks=1, n_layers=1, batch_norm=False), 4)
    x = tf.random.normal([5, 4])
    block = network.blocks[0]
    np.testing.assert_allclose(network(x).numpy(), (x + block(x)).numpy(), rtol=1e-6)


@pytest.mark.parametrize(
    "options",
    [
        {},
        {"units": [16, 8], "n_layers": 1, "activation": "tanh", "batch_norm": False, "dropout_rate": 0.1},
    ],
)
def test_every_option_is_in_the_configuration_and_rebuilds_the_same_network(options):
    original = built(ResNet(name="net", **options), 6)
    config = original.get_config()
    assert set(config) == {"name", "units", "num_blocks", "n_layers", "activation", "batch_norm", "dropout_rate"}
    assert type(config["units"]) in (int, list)
    rebuilt = built(ResNet(**config), 6)
    assert [w.shape for w in rebuilt.weights] == [w.shape for w in original.weights]
    rebuilt.set_weights(original.get_weights())
    x = tf.random.normal([3, 6])
    np.testing.assert_allclose(rebuilt(x).numpy(), original(x).numpy(), rtol=1e-5)


def test_defaults():
    config = ResNet(name="d").get_config()
    assert config == {
        "name": "d", "units": 128, "num_blocks": 2, "n_layers": 2, "activation": "tanh",
        "batch_norm": True, "dropout_rate": None,
    }


@pytest.mark.parametrize("options", [{"units": []}, {"units": [4, 0]}, {"num_blocks": 0}, {"n_layers": 0}])
def test_empty_networks_are_refused(options):
    with pytest.raises(ValueError, match="at least one"):
        ResNet(name="r", **options)
