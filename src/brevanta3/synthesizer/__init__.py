"""The table synthesizer: build, train and sample from a frame."""
from brevanta3._lazy import lazy_exports

_exports = {
    "TableSynthesizer": ".gorvendil",
}

__all__ = sorted(_exports)
__getattr__, __dir__ = lazy_exports(__name__, _exports)
