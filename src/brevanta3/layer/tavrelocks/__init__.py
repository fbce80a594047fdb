"""Sampling layers: they turn the output layers' predictions into sampled feature values."""
from brevanta3._lazy import lazy_exports

_exports = {
    "SamplingLayer": ".tavrelock",
    "SeededSamplingLayer": ".tavrelock",
    "ContinuousSampling": ".merovalt",
    "MultiCategoricalSampling": ".zenvarotu",
    "MissingValueSampling": ".ortivasel",
    "BinaryCategoricalSampling": ".soruvanet",
    "SamplingLayerFactory": ".pomeskarn",
    "SamplingLayerCollection": ".elbrotime",
}

__all__ = sorted(_exports)
__getattr__, __dir__ = lazy_exports(__name__, _exports)
