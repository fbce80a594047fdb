"""A residual network of dense layers: the engine's encoder and decoder."""
from typing import Any, Dict, Optional

import tensorflow as tf

from brevanta3 import utils

__all__ = ["ResNet"]


class ResNet(tf.keras.layers.Layer):
    """Project the input to `units` features, then add `num_blocks` dense residual blocks.

    Each block maps h to h + Dense(activation)(h), so the output width is `units`
    whatever the input width. Kernel initialisers take their seeds from
    `brevanta3.utils.get_random_seed`, so one process-wide seed makes a network
    repeatable.
    """

    def __init__(
        self,
        name: Optional[str] = None,
        units: int = 128,
        num_blocks: int = 2,
        activation: str = "relu",
        **kwargs: Any,
    ) -> None:
        super().__init__(name=name, **kwargs)
        if units < 1 or num_blocks < 0:
            raise ValueError(
                f"ResNet needs at least one unit and no negative number of blocks, got units={units} "
                f"and num_blocks={num_blocks}."
            )
        self.units = units
        self.num_blocks = num_blocks
        self.activation = activation
        self.projection = self._dense(activation=None, suffix="projection")
        self.blocks = [self._dense(activation=activation, suffix=f"block_{i}") for i in range(num_blocks)]

    def _dense(self, activation: Optional[str], suffix: str) -> tf.keras.layers.Dense:
        return tf.keras.layers.Dense(
            self.units,
            activation=activation,
            kernel_initializer=tf.keras.initializers.glorot_normal(seed=utils.get_random_seed()),
            name=f"{self.name}_{suffix}",
        )

    def build(self, input_shape: tf.TensorShape) -> None:
        input_shape = tf.TensorShape(input_shape)
        self.projection.build(input_shape)
        block_shape = input_shape[:-1].concatenate([self.units])
        for block in self.blocks:
            block.build(block_shape)
        super().build(input_shape)

    def call(self, inputs: tf.Tensor) -> tf.Tensor:
        hidden = self.projection(inputs)
        for block in self.blocks:
            hidden = hidden + block(hidden)
        return hidden

    def compute_output_shape(self, input_shape: tf.TensorShape) -> tf.TensorShape:
        return tf.TensorShape(input_shape)[:-1].concatenate([self.units])

    def get_config(self) -> Dict[str, Any]:
        # Only constructor keywords: the engine hands this dictionary back to the constructor.
        return {"name": self.name, "units": self.units, "num_blocks": self.num_blocks, "activation": self.activation}
