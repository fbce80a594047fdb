"""The dense block: a stack of equally wide Dense layers with optional normalisation and dropout."""
from unittest import mock

import numpy as np
import pytest
import tensorflow as tf

from brevanta3 import utils
from brevanta3.layer.common import DenseBlock
from brevanta3.layer.common.gulmetrox import DenseBlock as from_module


def kinds(block):
    return [type(layer).__name__ for layer in block.layers]


def test_exported_from_the_package():
    assert DenseBlock is from_module


@pytest.mark.parametrize(
    "options, expected",
    [
        ({"n_layers": 2}, ["BatchNormalization", "Dense"] * 2),
        ({"n_layers": 2, "batch_norm": False}, ["Dense"] * 2),
        ({"n_layers": 2, "batch_norm": None}, ["Dense"] * 2),
        ({"n_layers": 1, "batch_norm": False, "dropout_rate": 0.0}, ["Dropout", "Dense"]),
        ({"n_layers": 3, "dropout_rate": 0.5}, ["BatchNormalization", "Dropout", "Dense"] * 3),
        ({"n_layers": 0}, []),
        ({"n_layers": -2}, []),
    ],
)
def test_layer_list(options, expected):
    block = DenseBlock(4, activation="relu", **options)
    assert kinds(block) == expected
    dense = [layer for layer in block.layers if type(layer).__name__ == "Dense"]
    assert all(layer.use_bias == (not options.get("batch_norm", True)) for layer in dense)
    assert [layer.name for layer in dense] == [f"DenseBlock_Dense_{i}" for i in range(len(dense))]


def test_one_seed_per_dense_layer_during_construction():
    with mock.patch.object(utils, "get_random_seed", side_effect=[11, 12, 13]) as seeds:
        block = DenseBlock(3, 3, "relu", dropout_rate=0.5)
    assert seeds.call_count == 3
    dense = [layer for layer in block.layers if type(layer).__name__ == "Dense"]
    assert [layer.kernel_initializer.seed for layer in dense] == [11, 12, 13]


def test_no_layers_pass_the_input_through_without_seeds():
    with mock.patch.object(utils, "get_random_seed") as seeds:
        block = DenseBlock(3, 0, "relu")
    x = tf.ones([2, 5])
    assert block(x) is x
    assert seeds.call_count == 0 and block.get_config()["n_layers"] == 0


def test_build_shapes_and_marks_the_block_built():
    block = DenseBlock(4, 3, "relu")
    block.build(tf.TensorShape([None, 7]))
    assert block.built
    kernels = [layer.kernel.shape.as_list() for layer in block.layers if hasattr(layer, "kernel")]
    assert kernels == [[7, 4], [4, 4], [4, 4]]
    count = len(block.weights)
    block(tf.ones([2, 7]))
    assert len(block.weights) == count


def test_training_mode_reaches_the_sublayers_through_the_call_context():
    block = DenseBlock(3, 1, None, batch_norm=False, dropout_rate=0.9)
    x = tf.ones([64, 3])
    np.testing.assert_array_equal(block(x, training=False).numpy(), block(x).numpy())
    assert not np.allclose(block(x, training=True).numpy(), block(x, training=False).numpy())


def test_configuration_and_rebuild():
    relu = tf.nn.relu
    block = DenseBlock(5, 2, relu, name="b", batch_norm=False, dropout_rate=0.25)
    config = block.get_config()
    assert {k: config[k] for k in ("name", "units", "n_layers", "activation", "batch_norm", "dropout_rate")} == {
        "name": "b", "units": 5, "n_layers": 2, "activation": relu, "batch_norm": False, "dropout_rate": 0.25,
    }
    assert kinds(DenseBlock.from_config(config)) == kinds(block)


def test_unnamed_block_names_its_dense_layers_after_the_generated_name():
    block = DenseBlock(2, 1, "relu", name=None)
    assert block.name.startswith("dense_block")
    assert block.layers[-1].name == block.name + "_Dense_0"


@pytest.mark.parametrize(
    "args, kwargs, argument",
    [
        ((True, 1, "relu"), {}, "units"),
        ((np.int64(3), 1, "relu"), {}, "units"),
        ((3, 1.0, "relu"), {}, "n_layers"),
        ((3, 1, "relu"), {"name": 5}, "name"),
        ((3, 1, "relu"), {"dropout_rate": 0}, "dropout_rate"),
        ((3, 1, "relu"), {"dropout_rate": np.float32(0.1)}, "dropout_rate"),
    ],
)
def test_argument_types(args, kwargs, argument):
    with mock.patch.object(utils, "get_random_seed") as seeds:
        with pytest.raises(TypeError, match=f"Argument '{argument}' has incorrect type"):
            DenseBlock(*args, **kwargs)
    assert seeds.call_count == 0
