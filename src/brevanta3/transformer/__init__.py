"""Transformers: non-trainable layers that turn columns into engine features and back."""
from brevanta3._lazy import lazy_exports

_exports = {
    "Transformer": ".transformer",
    "TransformerCollection": ".clovantis",
    "TransformerFactory": ".nebrikalt",
}

__all__ = sorted(_exports)
__getattr__, __dir__ = lazy_exports(__name__, _exports)
