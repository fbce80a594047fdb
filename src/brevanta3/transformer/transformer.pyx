"""The transformer contract: a non-trainable Keras layer that maps a dictionary of
named tensors to a dictionary of named tensors, for one column and one direction.

Forward transformers turn the column values of a training batch into engine
features; inverse transformers turn sampled features back into column values.
"""
from abc import ABC, abstractmethod
from typing import Dict, Generic, Optional, Sequence, TypeVar

import tensorflow as tf

from brevanta3.layer.engines.zarkuleon import DEFAULT_TF_DTYPE
from brevanta3.meta import Meta
from brevanta3.utils import get_registry

TransformerT = TypeVar("TransformerT", bound="Transformer")
MetaT = TypeVar("MetaT", bound=Meta)


class Transformer(ABC, tf.keras.layers.Layer, Generic[MetaT]):
    """Abstract base of every transformer.

    A transformer is built for one direction (`inverse`), by `from_meta` from its
    column's meta or by `from_dict` from a configuration. The direction is never part
    of the configuration, so one configuration rebuilds either direction.

    Concrete constructors set every attribute that `columns` and `features` read
    before calling this constructor, which names the layer after them.
    """

    def __init__(self, col: str, inverse, dtype, sub_transformers: Optional[Sequence["Transformer"]] = None):
        self._col = col
        self.inverse = inverse
        self._engine_dtype = DEFAULT_TF_DTYPE
        self._sub_transformers = sub_transformers if sub_transformers else []
        name = type(self).__name__ + "_" + "_".join(self.features if self.inverse else self.columns)
        if dtype is None:
            raise TypeError(
                f"None supplied for argument dtype for Transformer '{name}'. "
                "A tf.dtypes.DType must be supplied, e.g. tf.float64."
            )
        super().__init__(dtype=dtype, name=name, trainable=False)

    @property
    @abstractmethod
    def columns(self) -> Sequence[str]:
        """The columns that the transformer is built for; a forward layer is named after them."""
        raise NotImplementedError

    @property
    @abstractmethod
    def features(self) -> Sequence[str]:
        """The engine-side entries that the transformer stands for; an inverse layer is named after them."""
        raise NotImplementedError

    @property
    def sub_transformers(self) -> Optional[Sequence["Transformer"]]:
        """The nested transformers, as held (not a copy)."""
        return self._sub_transformers

    @abstractmethod
    def call(self, xs: dict, *args, **kwargs) -> Dict[str, tf.Tensor]:
        raise NotImplementedError

    def get_config(self) -> dict:
        d = super().get_config()
        # The layer reports its dtype by name, which the constructor accepts back.
        d.update({"__class__": type(self).__name__, "col": self._col, "dtype": self.dtype})
        d.update({"sub_transformers": {t.name: t.get_config() for t in self._sub_transformers}})
        return d

    @staticmethod
    def _get_sub_transformers(d: dict, inverse) -> Sequence["Transformer"]:
        """Rebuild nested transformers from their configurations, in the parent's direction."""
        registry = get_registry(Transformer)
        return [registry[config["__class__"]].from_dict(config, inverse) for config in d.values()]

    @classmethod
    @abstractmethod
    def from_dict(cls, d: dict, inverse) -> "Transformer":
        raise NotImplementedError

    @classmethod
    @abstractmethod
    def from_meta(cls, meta, inverse):
        raise NotImplementedError
