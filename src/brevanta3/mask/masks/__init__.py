"""The ten column masks, one module each."""
from brevanta3._lazy import lazy_exports

_exports = {
    "BucketingMask": ".mirelquot",
    "CryptographicHashingMask": ".valkriset",
    "CustomisedBucket": ".mirelquot",
    "DateShiftMask": ".korbinade",
    "DeterministicEncryptionMask": ".fralomint",
    "FormatPreservingEncryptionMask": ".lodrecamp",
    "FormatPreservingHashingMask": ".bevontrig",
    "NullMask": ".yorvendal",
    "RedactionMask": ".gastrevol",
    "ReplacementMask": ".lomvertash",
    "TimeExtractionMask": ".vardelosk",
    "TimePart": ".vardelosk",
}

__all__ = sorted(_exports)
__getattr__, __dir__ = lazy_exports(__name__, _exports)
