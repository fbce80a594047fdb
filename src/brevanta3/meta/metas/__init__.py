"""The meta classes, one module each."""
from brevanta3._lazy import lazy_exports

_exports = {
    "AffineMeta": ".brutelsan",
    "BooleanMeta": ".cuvenardo",
    "CategoricalMeta": ".pirovanse",
    "ConstantMeta": ".falmerund",
    "DatetimeMeta": ".fendroval",
    "MissingValueMeta": ".trossulem",
}

__all__ = sorted(_exports)
__getattr__, __dir__ = lazy_exports(__name__, _exports)
