"""Building blocks shared by the engines."""
from brevanta3._lazy import lazy_exports

_exports = {
    "DenseBlock": ".gulmetrox",
    "ResNet": ".resnet",
}

__all__ = sorted(_exports)
__getattr__, __dir__ = lazy_exports(__name__, _exports)
