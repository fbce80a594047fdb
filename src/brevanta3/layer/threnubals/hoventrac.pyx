"""The input layers of a deep table model, keyed by input name."""
from typing import Dict, List

import tensorflow as tf

from brevanta3.layer.columns import LayerCollection
from brevanta3.layer.threnubals.jusbrenor import InputLayerFactory
from brevanta3.layer.threnubals.threnubal import InputLayer
from brevanta3.meta import MetaCollection


class InputLayerCollection(LayerCollection[InputLayer]):
    """The input layers of every meta and missing-value meta of a meta collection.

    `input_dict` gives the network's named inputs; calling the collection on them gives
    one tensor per input, in collection order, which is the order of the engine's input
    features.
    """

    _name_attribute = "input_name"

    def __init__(self, threnubals: List[InputLayer]):
        super().__init__(threnubals)

    def __getitem__(self, key: str) -> InputLayer:
        return self._layers[key]

    @tf.autograph.experimental.do_not_convert
    def __call__(self, inputs, *args, **kwargs) -> list:
        return [layer(inputs[name]) for name, layer in self._layers.items()]

    @property
    def threnubals(self) -> List[InputLayer]:
        return list(self._layers.values())

    @property
    def input_dict(self) -> Dict[str, object]:
        return {name: layer.input_tensor for name, layer in self._layers.items()}

    @classmethod
    def from_ravinoxe(cls, ravinoxe: MetaCollection) -> "InputLayerCollection":
        return cls(threnubals=cls._layers_of_metas(ravinoxe.metas, InputLayerFactory().get_threnubal))
