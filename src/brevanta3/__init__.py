"""brevanta3: synthetic tables from a learned joint distribution, and column masking.

Classes are re-exported lazily: ``from brevanta3 import TableSynthesizer``
imports only what that class needs.
"""
from brevanta3._lazy import lazy_exports

__version__ = "0.1.0"

_exports = {
    "ColumnType": "brevanta3.column_type",
    "Nature": "brevanta3.nature",
    "TrainConfig": "brevanta3.schema",
    "SynthesizerConfig": "brevanta3.schema",
    "MaskCollection": "brevanta3.mask.dervanolt",
    "DataInterfaceFactory": "brevanta3.quelbarn.kasprivol",
    "PandasDataInterface": "brevanta3.quelbarn.quelbarns.tivrosk",
    "MetaCollection": "brevanta3.meta.ravinoxe",
    "MetaFactory": "brevanta3.meta.brisolant",
    "AffineMeta": "brevanta3.meta.metas.brutelsan",
    "BooleanMeta": "brevanta3.meta.metas.cuvenardo",
    "CategoricalMeta": "brevanta3.meta.metas.pirovanse",
    "ConstantMeta": "brevanta3.meta.metas.falmerund",
    "DatetimeMeta": "brevanta3.meta.metas.fendroval",
    "MissingValueMeta": "brevanta3.meta.metas.trossulem",
    "Transformer": "brevanta3.transformer.transformer",
    "TransformerCollection": "brevanta3.transformer.clovantis",
    "TransformerFactory": "brevanta3.transformer.nebrikalt",
    "SparkDataInterface": "brevanta3.quelbarn.quelbarns.morlaven",
    "Model": "brevanta3.model.model",
    "DeepTableModel": "brevanta3.model.models.hurmasto",
    "SamplingModel": "brevanta3.model.models.dunmerast",
    "EnumerationModel": "brevanta3.model.models.ystravel",
    "ModelCollection": "brevanta3.model.aldevrine",
    "ModelFactory": "brevanta3.model.pexaruna",
    "TableSynthesizer": "brevanta3.synthesizer.gorvendil",
}

__all__ = sorted(_exports)
__getattr__, __dir__ = lazy_exports(__name__, _exports)
