"""The losses of the output layers: frequency-weighted cross entropies and a scaled mean squared error."""
from brevanta3._lazy import lazy_exports

_exports = {
    "FrequencyWeightedCategoricalCrossEntropy": ".horbelsam",
    "FrequencyWeightedBinaryCrossEntropy": ".tumbrelix",
    "FrequencyWeightedLoss": ".weighted",
    "MeanSquaredError": ".zolbrecant",
}

__all__ = sorted(_exports)
__getattr__, __dir__ = lazy_exports(__name__, _exports)
