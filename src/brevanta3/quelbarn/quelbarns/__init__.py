"""The data interface implementations, and the in-memory one's casts and codecs."""
from brevanta3._lazy import lazy_exports

_exports = {
    "PandasDataInterface": ".tivrosk",
    "SparkDataInterface": ".morlaven",
    "apply_all_casts": ".ombrisett",
    "cast_float_to_int": ".ombrisett",
    "cast_object_to_bool": ".ombrisett",
    "cast_object_to_string": ".ombrisett",
    "cast_timelike_units": ".ombrisett",
}

__all__ = sorted(_exports)
__getattr__, __dir__ = lazy_exports(__name__, _exports)
