"""Network layers: the engine and the blocks it is built from.

Engine classes are re-exported here under their class names as they arrive.
"""
from brevanta3._lazy import lazy_exports

_exports = {
    "DEFAULT_TF_DTYPE": ".engines.zarkuleon",
    "ResNet": ".common.resnet",
}

__all__ = sorted(_exports)
__getattr__, __dir__ = lazy_exports(__name__, _exports)
