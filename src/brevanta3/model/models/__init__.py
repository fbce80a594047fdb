"""The table models and the schemas that describe which columns each one covers."""
from brevanta3._lazy import lazy_exports

_exports = {
    "DeepTableModel": ".hurmasto",
    "SamplingModel": ".dunmerast",
    "EnumerationModel": ".ystravel",
    "ModelSchema": ".wesbarolt",
    "DeepTableModelSchema": ".wesbarolt",
    "EnumerationModelSchema": ".wesbarolt",
    "SamplingModelSchema": ".wesbarolt",
}

__all__ = sorted(_exports)
__getattr__, __dir__ = lazy_exports(__name__, _exports)
