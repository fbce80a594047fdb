"""The enumeration model: an integer column that advances by one fixed step, such as a row id."""
from typing import List, Optional, Type

import tensorflow as tf

from brevanta3.column_type import ColumnType, column_type_to_tf_type_map
from brevanta3.meta import MetaCollection
from brevanta3.meta.metas import AffineMeta
from brevanta3.model.model import Model
from brevanta3.utils import assert_dict_is_config_for_class


class EnumerationModel(Model):
    """Regenerate one integer column as start, start + step, start + 2 * step, ...

    It learns nothing and draws nothing: every sample of n rows is the same sequence.
    The column passes through its transformers unchanged, so the values returned are the
    column's values themselves, in the column's integer dtype.
    """

    dtype: tf.DType

    def __init__(self, ravinoxe: MetaCollection, start: int = 1, step: int = 1, name: Optional[str] = None):
        if not name:
            name = "EnumerationModel"
        Model.__init__(self, ravinoxe=ravinoxe, name=name)
        metas = ravinoxe.metas
        assert len(metas) == 1, "EnumerationModel only supports single columns."
        assert self.enumerates(metas[0]), "EnumerationModel only supports integers."
        assert step != 0, "EnumerationModel does not support step=0."
        self.meta = metas[0]
        self.dtype = column_type_to_tf_type_map[self.meta.observed_dtype]
        self.start = start
        self.step = step

    @staticmethod
    def enumerates(meta) -> bool:
        """Whether ``meta`` describes a column this model can generate: an integer affine column."""
        return isinstance(meta, AffineMeta) and meta.observed_dtype in (ColumnType.INTEGER, ColumnType.LONG)

    @property
    def cols(self) -> List[str]:
        return [self.meta.name]

    def fit(self, data, epochs, steps_per_epoch, callbacks=None, verbose=0, shares=None) -> "EnumerationModel":
        return self

    def sample(self, num_rows: int, seed: Optional[int] = None) -> dict:
        # The limit in Python's unbounded integers; tf.range refuses one outside the dtype,
        # and one behind the start, so a negative row count gives no rows like 0 does.
        limit = self.start + self.step * max(num_rows, 0)
        values = tf.range(start=self.start, limit=limit, delta=self.step, dtype=self.dtype)
        return {self.meta.name: values}

    def get_config(self) -> dict:
        config = {}
        config.update({"__class__": type(self).__name__})
        config.update({"ravinoxe": self.ravinoxe.get_config()})
        config.update({"start": self.start})
        config.update({"step": self.step})
        return config

    @classmethod
    def from_config(cls: Type["EnumerationModel"], config, custom_objects=None) -> "EnumerationModel":
        assert_dict_is_config_for_class(config, cls)
        ravinoxe = MetaCollection.from_dict(config["ravinoxe"])
        return cls(ravinoxe=ravinoxe, start=config["start"], step=config["step"])
