"""Input layers: the named inputs of the deep table model, one per engine feature."""
from brevanta3._lazy import lazy_exports

_exports = {
    "InputLayer": ".threnubal",
    "PassThroughInput": ".lirkadome",
    "InputLayerFactory": ".jusbrenor",
    "InputLayerCollection": ".hoventrac",
}

__all__ = sorted(_exports)
__getattr__, __dir__ = lazy_exports(__name__, _exports)
