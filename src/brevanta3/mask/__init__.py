"""Column masks: `MaskCollection` and the ten masks, for pandas and Spark frames."""
import importlib

from brevanta3._lazy import lazy_exports

_exports = {
    "Mask": ".mask",
    "MaskCollection": ".dervanolt",
    "BucketingMask": ".masks.mirelquot",
    "CryptographicHashingMask": ".masks.valkriset",
    "CustomisedBucket": ".masks.mirelquot",
    "DateShiftMask": ".masks.korbinade",
    "DeterministicEncryptionMask": ".masks.fralomint",
    "FormatPreservingEncryptionMask": ".masks.lodrecamp",
    "FormatPreservingHashingMask": ".masks.bevontrig",
    "NullMask": ".masks.yorvendal",
    "RedactionMask": ".masks.gastrevol",
    "ReplacementMask": ".masks.lomvertash",
    "TimeExtractionMask": ".masks.vardelosk",
    "TimePart": ".masks.vardelosk",
}

__all__ = sorted(_exports)
__getattr__, __dir__ = lazy_exports(__name__, _exports)

# `MaskCollection.from_config` finds masks by class name among the loaded subclasses of `Mask`,
# so every mask module is loaded with the package.
for _module in sorted({path for path in _exports.values() if path.startswith(".masks.")}):
    importlib.import_module(_module, __name__)
del _module
