"""The dense block: a stack of equally wide Dense layers, the unit of the residual network."""
from typing import Any, Callable, Dict, Optional, Union

import tensorflow as tf
from tensorflow import keras

from brevanta3 import utils

_WRONG_TYPE = "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)"


class DenseBlock(keras.layers.Layer):
    """`n_layers` Dense layers of `units` units each, applied one after the other.

    Every Dense layer may be preceded by batch normalisation (`batch_norm`, which then
    makes the Dense bias redundant, so it is left out) and by dropout (`dropout_rate`,
    where any float, 0.0 included, adds a dropout layer and only None leaves it out).
    Every kernel starts from a Glorot-normal draw seeded by `utils.get_random_seed`, so a
    process-wide seed makes the initial weights repeatable.
    """

    def __init__(
        self,
        units: int,
        n_layers: int,
        activation: Union[str, Callable],
        name: Optional[str] = "DenseBlock",
        batch_norm: Optional[bool] = True,
        dropout_rate: Optional[float] = None,
        **kwargs: Any,
    ):
        # A float annotation would convert ints and numpy floats silently; the rate must be
        # a float itself, so it is tested here, after the compiled checks of the others.
        if dropout_rate is not None and type(dropout_rate) is not float:
            raise TypeError(_WRONG_TYPE % ("dropout_rate", "float", type(dropout_rate).__name__))
        super().__init__(name=name, **kwargs)
        self.units = units
        self.n_layers = n_layers
        self.activation = activation
        self.batch_norm = batch_norm
        self.dropout_rate = dropout_rate
        use_bias = not bool(self.batch_norm)
        layers = []
        for i in range(n_layers):
            if self.batch_norm:
                layers.append(keras.layers.BatchNormalization())
            if self.dropout_rate is not None:
                layers.append(keras.layers.Dropout(self.dropout_rate))
            dense_name = self.name + "_Dense_" + str(i)
            seed = utils.get_random_seed()
            layers.append(
                keras.layers.Dense(
                    units=self.units,
                    name=dense_name,
                    activation=self.activation,
                    use_bias=use_bias,
                    kernel_initializer=keras.initializers.glorot_normal(seed=seed),
                )
            )
        self.layers = layers

    @tf.autograph.experimental.do_not_convert
    def call(self, inputs, *args: Any, **kwargs: Any):
        # The training flag is not handed on: the sublayers read it from the call context
        # of the enclosing call, as Keras sets it.
        x = inputs
        for layer in self.layers:
            x = layer(x)
        return x

    def build(self, input_shape: tf.TensorShape) -> None:
        shape = input_shape
        for layer in self.layers:
            layer.build(input_shape=shape)
            shape = layer.compute_output_shape(input_shape=shape)
        # Marked here, so that a call after a direct build makes no second set of weights.
        self.built = True

    def get_config(self) -> Dict[str, Any]:
        config = super().get_config()
        config["units"] = self.units
        config["n_layers"] = self.n_layers
        config["activation"] = self.activation
        config["batch_norm"] = self.batch_norm
        config["dropout_rate"] = self.dropout_rate
        return config
