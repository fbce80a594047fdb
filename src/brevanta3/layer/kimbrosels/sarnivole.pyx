"""The output layers of a deep table model, keyed by output name."""
from typing import Dict, List

import tensorflow as tf

from brevanta3.layer.columns import LayerCollection
from brevanta3.layer.kimbrosels.kimbrosel import OutputLayer
from brevanta3.layer.kimbrosels.rendlovar import OutputLayerFactory
from brevanta3.meta import MetaCollection


class OutputLayerCollection(LayerCollection[OutputLayer]):
    """The output layers of every meta and missing-value meta of a meta collection.

    Calling the collection on the engine's output gives the model's outputs; `losses` and
    `get_loss_masks` give, under the same names, the loss of every output and the row
    weights of the outputs whose column has missing values.
    """

    _name_attribute = "output_name"

    def __init__(self, kimbrosels: List[OutputLayer]):
        super().__init__(kimbrosels)

    def __getitem__(self, key: str) -> OutputLayer:
        return self._layers[key]

    @tf.autograph.experimental.do_not_convert
    def __call__(self, inputs, *args, **kwargs) -> Dict[str, tf.Tensor]:
        return {name: layer(inputs) for name, layer in self._layers.items()}

    @property
    def losses(self) -> Dict[str, tf.keras.losses.Loss]:
        return {name: layer.loss for name, layer in self._layers.items()}

    @tf.autograph.experimental.do_not_convert
    def get_loss_masks(self, inputs: Dict[str, tf.Tensor]) -> Dict[str, tf.Tensor]:
        return {
            name: layer.get_loss_mask(inputs)
            for name, layer in self._layers.items()
            if layer.missing_value_col is not None
        }

    @classmethod
    def from_ravinoxe(cls, ravinoxe: MetaCollection) -> "OutputLayerCollection":
        return cls(kimbrosels=cls._layers_of_metas(ravinoxe.metas, OutputLayerFactory.get_kimbrosel))
