"""The enumeration model: an integer column that advances by one fixed step, such as a row id."""
from typing import List, Optional, Type

import numpy as np
import tensorflow as tf

from brevanta3.column_type import ColumnType, column_type_to_tf_type_map
from brevanta3.meta import MetaCollection
from brevanta3.meta.metas import AffineMeta
from brevanta3.model.model import Model
from brevanta3.quelbarn import DataInterface
from brevanta3.utils import assert_dict_is_config_for_class


class EnumerationModel(Model):
    """Regenerate one integer column as start, start + step, start + 2 * step, ...

    It learns nothing and draws nothing: every sample of n rows is the same sequence.
    The column passes through its transformers unchanged, so the values returned are the
    column's values themselves, in the column's integer dtype; a sequence that runs past
    what the dtype holds is refused (the synthesizer refuses it first, by the caller's
    column and type, through `DataInterface.check_sampled_range`).
    """

    dtype: tf.DType

    def __init__(self, ravinoxe: MetaCollection, start: int = 1, step: int = 1, name: Optional[str] = None):
        if not name:
            name = "EnumerationModel"
        Model.__init__(self, ravinoxe=ravinoxe, name=name)
        metas = ravinoxe.metas
        if len(metas) != 1:
            raise AssertionError("EnumerationModel only supports single columns.")
        if not self.enumerates(metas[0]):
            raise AssertionError("EnumerationModel only supports integers.")
        if step == 0:
            raise AssertionError("EnumerationModel does not support step=0.")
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

    def value_range(self, num_rows: int, first_row: int = 0) -> tuple:
        """The smallest and largest of ``num_rows`` values from row ``first_row`` on (Python's
        unbounded integers, which may lie beyond the dtype); None for no rows."""
        if num_rows < 1:
            return None
        first = self.start + self.step * first_row
        last = first + self.step * (num_rows - 1)
        return min(first, last), max(first, last)

    def sample(self, num_rows: int, seed: Optional[int] = None) -> dict:
        return self.sample_rows(num_rows, seed, 0)

    def sample_rows(self, num_rows: int, seed: Optional[int], first_row: int) -> dict:
        """Rows ``first_row`` to ``first_row + num_rows - 1`` of the sequence: row i of the whole
        sequence is start + i * step, whichever piece of a sample drawn in pieces it falls in."""
        num_rows = max(num_rows, 0)
        value_range = self.value_range(num_rows, first_row)
        if value_range is not None:
            DataInterface._refuse_sampled_range(
                self.meta.name, *value_range, self.dtype.name, self.dtype.min, self.dtype.max
            )
        # start + step * i in 64-bit arithmetic modulo 2**64: exact for every value that fits
        # the dtype (checked above), even where step * i alone would not.
        first = self.start + self.step * first_row
        offsets = np.arange(num_rows, dtype=np.uint64) * np.uint64(self.step % 2**64)
        values = (offsets + np.uint64(first % 2**64)).view(np.int64)
        return {self.meta.name: tf.constant(values.astype(self.dtype.as_numpy_dtype), dtype=self.dtype)}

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
