"""The concrete transformers, one module each."""
from brevanta3._lazy import lazy_exports

_exports = {
    "BooleanTransformer": ".naskelbur",
    "CategoricalTransformer": ".justrevane",
    "ConstantTransformer": ".membrolux",
    "DatetimeTransformer": ".ostrevin",
    "MissingValueTransformer": ".keltravon",
    "PassThroughTransformer": ".cembralov",
    "QuantileTransformer": ".dravelun",
}

__all__ = sorted(_exports)
__getattr__, __dir__ = lazy_exports(__name__, _exports)
