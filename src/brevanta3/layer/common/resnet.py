"""A residual network of dense blocks: the engine's encoder and decoder."""
from typing import Any, Dict, List, Optional, Sequence, Union

import tensorflow as tf

from brevanta3 import utils
from brevanta3.layer.common.gulmetrox import DenseBlock

__all__ = ["ResNet"]


class ResNet(tf.keras.layers.Layer):
    """A stack of residual units, each one `DenseBlock` whose output is added to its input.

    Unit i has width `units[i]` (or `units` for every unit when one number is given,
    `num_blocks` times). Its shortcut is the unit's input itself when the widths agree,
    else a linear projection (a Dense layer without activation or bias) to the unit's
    width, so the input may have any width and the widths may change from unit to unit.
    The output width is the last unit's width.

    Defaults, chosen for tables: two units of width 128, each two Dense layers with tanh
    activation and batch normalisation, no dropout. Batch normalisation keeps the mix of
    one-hot and normal-score features on one scale; the sums of the residual units let
    gradients reach the first layers unweakened; tanh keeps every unit's contribution
    bounded, so the sums stay on the scale the output layers start from (on mixed tables it
    reached a lower loss than ReLU, GELU, one layer per unit or width 256).

    Every constructor option is in `get_config`, and `ResNet(**get_config())` rebuilds the
    same structure, whose weights, built on the same input width, come in the same order.
    """

    def __init__(
        self,
        name: Optional[str] = None,
        units: Union[int, Sequence[int]] = 128,
        num_blocks: int = 2,
        n_layers: int = 2,
        activation: Any = "tanh",
        batch_norm: bool = True,
        dropout_rate: Optional[float] = None,
        **kwargs: Any,
    ) -> None:
        super().__init__(name=name, **kwargs)
        widths = self._widths(units, num_blocks)
        if n_layers < 1:
            raise ValueError(f"ResNet needs at least one Dense layer per block, got n_layers={n_layers}.")
        if dropout_rate is not None:
            dropout_rate = float(dropout_rate)
        # Kept as given (a number or a list), so that the configuration reads as it was written.
        self.units = list(units) if isinstance(units, (list, tuple)) else int(units)
        self.num_blocks = len(widths)
        self.n_layers = n_layers
        self.activation = activation
        self.batch_norm = batch_norm
        self.dropout_rate = dropout_rate
        self.widths = widths
        self.blocks = [
            DenseBlock(
                width,
                n_layers,
                activation,
                name=f"{self.name}_DenseBlock_{i}",
                batch_norm=bool(batch_norm),
                dropout_rate=dropout_rate,
            )
            for i, width in enumerate(widths)
        ]

    @staticmethod
    def _widths(units: Union[int, Sequence[int]], num_blocks: int) -> List[int]:
        if isinstance(units, (list, tuple)):
            widths = [int(width) for width in units]
        else:
            if num_blocks < 1:
                raise ValueError(f"ResNet needs at least one block, got num_blocks={num_blocks}.")
            widths = [int(units)] * num_blocks
        if not widths or min(widths) < 1:
            raise ValueError(f"ResNet needs at least one unit in every block, got units={units!r}.")
        return widths

    def build(self, input_shape: tf.TensorShape) -> None:
        shape = tf.TensorShape(input_shape)
        # A projection wherever a unit changes the width, decided on the real input width.
        shortcuts = []
        for i, (block, width) in enumerate(zip(self.blocks, self.widths)):
            block.build(input_shape=shape)
            if shape[-1] == width:
                shortcuts.append(tf.keras.layers.Identity(name=f"{self.name}_Identity_{i}"))
            else:
                projection = tf.keras.layers.Dense(
                    width,
                    use_bias=False,
                    kernel_initializer=tf.keras.initializers.glorot_normal(seed=utils.get_random_seed()),
                    name=f"{self.name}_Projection_{i}",
                )
                projection.build(input_shape=shape)
                shortcuts.append(projection)
            shape = shape[:-1].concatenate([width])
        self.shortcuts = shortcuts
        self.built = True

    def call(self, inputs: tf.Tensor, *args: Any, **kwargs: Any) -> tf.Tensor:
        hidden = inputs
        for block, shortcut in zip(self.blocks, self.shortcuts):
            hidden = shortcut(hidden) + block(hidden)
        return hidden

    def compute_output_shape(self, input_shape: tf.TensorShape) -> tf.TensorShape:
        return tf.TensorShape(input_shape)[:-1].concatenate([self.widths[-1]])

    def get_config(self) -> Dict[str, Any]:
        # Only constructor keywords: the engine hands this dictionary back to the constructor.
        return {
            "name": self.name,
            # Keras wraps list attributes in its own list type; the configuration holds a plain list.
            "units": self.units if isinstance(self.units, int) else list(self.units),
            "num_blocks": self.num_blocks,
            "n_layers": self.n_layers,
            "activation": self.activation,
            "batch_norm": self.batch_norm,
            "dropout_rate": self.dropout_rate,
        }
