"""Column metadata: the meta classes, the meta factory and the meta collection."""
from brevanta3._lazy import lazy_exports

_exports = {
    "Meta": ".meta",
    "MetaFactory": ".brisolant",
    "MetaCollection": ".ravinoxe",
    "AffineMeta": ".metas.brutelsan",
    "BooleanMeta": ".metas.cuvenardo",
    "CategoricalMeta": ".metas.pirovanse",
    "ConstantMeta": ".metas.falmerund",
    "DatetimeMeta": ".metas.fendroval",
    "MissingValueMeta": ".metas.trossulem",
}

__all__ = sorted(_exports)
__getattr__, __dir__ = lazy_exports(__name__, _exports)
