"""Training callbacks: console progress and periodic garbage collection."""
from brevanta3._lazy import lazy_exports

_exports = {
    "ProgressManager": ".gilvorast",
    "GarbageCollector": ".ebrandoske",
}

__all__ = sorted(_exports)
__getattr__, __dir__ = lazy_exports(__name__, _exports)
