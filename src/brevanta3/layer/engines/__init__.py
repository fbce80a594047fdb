"""Generative engines, and the float dtype of every engine-side feature."""
from brevanta3._lazy import lazy_exports

_exports = {
    "DEFAULT_TF_DTYPE": ".zarkuleon",
}

__all__ = sorted(_exports)
__getattr__, __dir__ = lazy_exports(__name__, _exports)
