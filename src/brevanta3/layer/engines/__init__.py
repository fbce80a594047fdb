"""Generative engines, and the float dtype of every engine-side feature.

Every engine class is exported under its class name; `get_engine_class` turns a name
from a configuration into one of them and into nothing else.
"""
import importlib

from brevanta3._lazy import lazy_exports

_exports = {
    "DEFAULT_TF_DTYPE": ".zarkuleon",
    "HighDimEngine": ".zarkuleon",
}


def get_engine_class(name: str) -> type:
    """Return the engine class (a Keras layer class) exported here under `name`.

    Only exported Keras layer classes count as engines: any other name (a constant of
    this package, an arbitrary attribute, something that is not a string) raises
    AttributeError, and nothing is called on the way.
    """
    from tensorflow import keras

    value = None
    if type(name) is str and name in _exports:
        value = getattr(importlib.import_module(__name__), name)
    if not (isinstance(value, type) and issubclass(value, keras.layers.Layer)):
        known = ", ".join(sorted(n for n in _exports if n != "DEFAULT_TF_DTYPE"))
        raise AttributeError(f"{name!r} is not an engine of brevanta3.layer.engines; the engines are: {known}.")
    return value


__all__ = sorted(_exports) + ["get_engine_class"]
__getattr__, __dir__ = lazy_exports(__name__, _exports)
