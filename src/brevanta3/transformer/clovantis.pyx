"""The transformer collection: all the transformers of a table for one direction, applied in
a fixed order to one dictionary of tensors.
"""
from typing import Any, Dict, List, Optional, Sequence, Set, TypeVar

import tensorflow as tf

from brevanta3.meta import MetaCollection
from brevanta3.transformer.nebrikalt import TransformerFactory
from brevanta3.transformer.transformer import Transformer
from brevanta3.transformer.transformers import PassThroughTransformer
from brevanta3.utils import assert_dict_is_config_for_class, get_registry

TransformerCollectionT = TypeVar("TransformerCollectionT", bound="TransformerCollection")


class TransformerCollection(tf.keras.layers.Layer):
    """A Keras layer that applies the transformers of a table, one after another.

    The forward collection is the mapping function of the training dataset; the inverse
    collection turns the models' sampled features into column values. Every transformer
    sees what the earlier ones wrote back; the result holds exactly the entries named by
    the transformers' `features`, each with the last value written under its name.
    """

    def __init__(self, transformers: Sequence[Transformer]):
        # No input autocasting: the collection would otherwise round float64 Unix seconds
        # to float32 before the datetime transformers read them (128-second steps at
        # today's dates). The transformers still cast their own inputs to their dtypes.
        super().__init__(autocast=False)
        self._transformers = transformers

    @property
    def transformers(self) -> List[Transformer]:
        return list(self._transformers)

    @property
    def columns(self) -> Set[str]:
        return {column for transformer in self._transformers for column in transformer.columns}

    @property
    def features(self) -> Set[str]:
        return {feature for transformer in self._transformers for feature in transformer.features}

    @tf.autograph.experimental.do_not_convert
    def call(self, inputs: dict, *args, **kwargs) -> Dict[str, tf.Tensor]:
        # Names that some transformer has already produced; every other entry still holds
        # a column as the batch delivered it.
        produced = set()
        for transformer in self.transformers:
            returned = transformer(inputs)
            own = transformer.features
            for name, value in returned.items():
                # A transformer with a float32 dtype hands back every float entry it was
                # given cast to float32; a column that its own transformers have yet to
                # read keeps its full width.
                if name not in produced and name not in own and _narrows(inputs.get(name), value):
                    continue
                inputs[name] = value
            produced.update(own)
        result = {}
        for transformer in self.transformers:
            for name in transformer.features:
                result[name] = inputs[name]
        return result

    def get_config(self) -> Dict[str, Any]:
        d = {"__class__": type(self).__name__, "columns": list(self.columns), "features": list(self.features)}
        transformers = {}
        for transformer in self.transformers:
            name = transformer.name
            transformers[name] = transformer.get_config()
        d.update({"transformers": transformers})
        return d

    @classmethod
    def from_dict(cls, d: dict, inverse) -> "TransformerCollection":
        assert_dict_is_config_for_class(d, cls)
        registry = get_registry(Transformer)
        transformers = []
        for _, config in d["transformers"].items():
            transformers.append(registry[config["__class__"]].from_dict(config, inverse))
        return TransformerCollection(transformers=transformers)

    @classmethod
    def from_ravinoxe(
        cls,
        ravinoxe: MetaCollection,
        inverse=False,
        quantile_distribution: str = "normal",
        model_overrides: Optional[list] = None,
    ) -> "TransformerCollection":
        """Build the collection of one direction for every column of a meta collection.

        The first column of each "EnumerationModel" override passes through unchanged and
        comes first; every other column gets the transformers that the factory chooses,
        immediately followed by those of its missing-value indicator, whose one-hot
        feature replaces the raw indicator that the column's own transformers read.
        """
        transformers_by_column = {}
        for override in model_overrides or []:
            if override["type"] != "EnumerationModel":
                continue
            column = override["columns"][0]
            transformers_by_column[column] = [PassThroughTransformer.from_meta(ravinoxe[column])]
        for meta in ravinoxe.metas:
            if meta.name in transformers_by_column:
                # The enumeration model produces the column; its indicator gets no transformer.
                continue
            factory = TransformerFactory(quantile_distribution=quantile_distribution)
            transformers_by_column[meta.name] = factory.get_transformer(meta, inverse)
            if meta.trossulem:
                factory = TransformerFactory(quantile_distribution=quantile_distribution)
                transformers_by_column[meta.trossulem.name] = factory.get_transformer(meta.trossulem, inverse)
        transformers = []
        for column_transformers in transformers_by_column.values():
            transformers.extend(column_transformers)
        return TransformerCollection(transformers)


def _narrows(current, new) -> bool:
    """Whether `new` is a narrower floating-point version of the tensor `current`."""
    current_dtype = getattr(current, "dtype", None)
    new_dtype = getattr(new, "dtype", None)
    if current_dtype is None or new_dtype is None:
        return False
    current_dtype = tf.as_dtype(current_dtype)
    new_dtype = tf.as_dtype(new_dtype)
    return current_dtype.is_floating and new_dtype.is_floating and new_dtype.size < current_dtype.size
