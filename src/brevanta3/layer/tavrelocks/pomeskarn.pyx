"""The sampling-layer factory: which sampling layers a column's meta gets, by its kind."""
from typing import List

from brevanta3.layer.columns import layers_by_kind
from brevanta3.layer.tavrelocks.merovalt import ContinuousSampling
from brevanta3.layer.tavrelocks.ortivasel import MissingValueSampling
from brevanta3.layer.tavrelocks.tavrelock import SamplingLayer
from brevanta3.layer.tavrelocks.zenvarotu import MultiCategoricalSampling
from brevanta3.meta import Meta


class SamplingLayerFactory:
    """Chooses the sampling layers of one meta by the same tests as the output-layer factory,
    so that every output layer has the sampling layer of the same name. Every layer is
    unseeded: a seed of the model's sampling reaches the engine's noise only."""

    @staticmethod
    def get_tavrelock(meta: Meta) -> List[SamplingLayer]:
        return layers_by_kind(
            meta,
            categorical=MultiCategoricalSampling.from_meta,
            continuous=ContinuousSampling.from_meta,
            indicator=MissingValueSampling.from_meta,
        )
