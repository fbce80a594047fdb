"""The sampling layers of a deep table model, keyed by sampling name."""
from typing import Dict, List

import tensorflow as tf

from brevanta3.layer.columns import LayerCollection
from brevanta3.layer.tavrelocks.pomeskarn import SamplingLayerFactory
from brevanta3.layer.tavrelocks.tavrelock import SamplingLayer
from brevanta3.meta import MetaCollection


class SamplingLayerCollection(LayerCollection[SamplingLayer]):
    """The sampling layers of every meta and missing-value meta of a meta collection.

    Called on the output layers' predictions, it gives one sampled tensor per layer, in
    collection order: the model's `SampleTensors`.
    """

    _name_attribute = "sampling_name"

    def __init__(self, tavrelocks: List[SamplingLayer]):
        super().__init__(tavrelocks)

    def __getitem__(self, key: str) -> SamplingLayer:
        return self._layers[key]

    @tf.autograph.experimental.do_not_convert
    def __call__(self, inputs, *args, **kwargs) -> Dict[str, tf.Tensor]:
        return {name: layer(inputs[name]) for name, layer in self._layers.items()}

    @classmethod
    def from_ravinoxe(cls, ravinoxe: MetaCollection) -> "SamplingLayerCollection":
        return cls(tavrelocks=cls._layers_of_metas(ravinoxe.metas, SamplingLayerFactory.get_tavrelock))
