"""Network layers: the engines, the blocks they are built from and the per-column layer collections.

Every engine class is exported here under its class name.
"""
from brevanta3._lazy import lazy_exports

_exports = {
    "DEFAULT_TF_DTYPE": ".engines.zarkuleon",
    "HighDimEngine": ".engines.zarkuleon",
    "DenseBlock": ".common.gulmetrox",
    "ResNet": ".common.resnet",
    "InputLayerCollection": ".threnubals.hoventrac",
    "OutputLayerCollection": ".kimbrosels.sarnivole",
    "SamplingLayerCollection": ".tavrelocks.elbrotime",
}

__all__ = sorted(_exports)
__getattr__, __dir__ = lazy_exports(__name__, _exports)
