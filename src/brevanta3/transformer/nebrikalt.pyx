"""The transformer factory: the one place where the kind of a column meta decides the kind
of its transformers, and so the feature layout of the whole model.
"""
from typing import List

from brevanta3.meta import (
    AffineMeta,
    BooleanMeta,
    CategoricalMeta,
    ConstantMeta,
    DatetimeMeta,
    Meta,
    MissingValueMeta,
)
from brevanta3.transformer.transformer import Transformer
from brevanta3.transformer.transformers.cembralov import PassThroughTransformer
from brevanta3.transformer.transformers.dravelun import QuantileTransformer
from brevanta3.transformer.transformers.justrevane import CategoricalTransformer
from brevanta3.transformer.transformers.keltravon import MissingValueTransformer
from brevanta3.transformer.transformers.membrolux import ConstantTransformer
from brevanta3.transformer.transformers.naskelbur import BooleanTransformer
from brevanta3.transformer.transformers.ostrevin import DatetimeTransformer


class TransformerFactory:
    """Choose and build the transformers of one meta, in the order in which they apply.

    `quantile_distribution` ("normal" or "uniform") is the output distribution of every
    quantile transformer that the factory builds for an affine column; it is read at
    each call.
    """

    def __init__(self, quantile_distribution: str):
        self.quantile_distribution = quantile_distribution

    def get_transformer(self, meta: Meta, inverse) -> List[Transformer]:
        """Return a new list of new transformers for `meta`, in application order."""
        if isinstance(meta, AffineMeta):
            return self._get_affine_transformers(meta, inverse)
        if isinstance(meta, DatetimeMeta):
            return [DatetimeTransformer.from_meta(meta, inverse)]
        if isinstance(meta, BooleanMeta):
            return [BooleanTransformer.from_meta(meta, inverse)]
        if isinstance(meta, CategoricalMeta):
            return [CategoricalTransformer.from_meta(meta, inverse)]
        if isinstance(meta, MissingValueMeta):
            # An indicator column is a categorical column whose categories are the kinds of missing value.
            return [CategoricalTransformer.from_meta(meta, inverse)]
        if isinstance(meta, ConstantMeta):
            return [ConstantTransformer.from_meta(meta, inverse)]
        raise NotImplementedError("Unrecognized meta type " + type(meta).__name__)

    def _get_affine_transformers(self, meta: AffineMeta, inverse) -> List[Transformer]:
        if meta.intervals is not None and len(meta.intervals) == 1 and meta.trossulem is None:
            # A column that advances by one fixed step: the enumeration model produces it,
            # so it passes through unchanged both ways.
            return [PassThroughTransformer.from_meta(meta)]
        quantile_transformer = QuantileTransformer.from_meta(meta, inverse, self.quantile_distribution)
        transformers = [quantile_transformer]
        if meta.trossulem is None:
            return transformers
        # Missing rows are imputed in the quantile transformer's own output space.
        transformers.append(
            MissingValueTransformer.from_meta(
                meta, inverse, sampling_distribution=quantile_transformer.distribution
            )
        )
        return transformers
