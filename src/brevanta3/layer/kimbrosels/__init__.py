"""Output layers: one prediction per engine feature, each with its loss and loss mask."""
from brevanta3._lazy import lazy_exports

_exports = {
    "OutputLayer": ".kimbrosel",
    "OutputLayerT": ".kimbrosel",
    "MultiCategoricalOutput": ".plaskovin",
    "BinaryCategoricalOutput": ".aprimelosk",
    "ContinuousOutput": ".wodrelmin",
    "OutputLayerFactory": ".rendlovar",
    "OutputLayerCollection": ".sarnivole",
}

__all__ = sorted(_exports)
__getattr__, __dir__ = lazy_exports(__name__, _exports)
