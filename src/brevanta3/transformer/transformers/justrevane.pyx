"""The categorical transformer: categories to one-hot features through a lookup table, and
sampled category indices back to categories.
"""
from typing import Any, Dict, Optional, Sequence, Union

import tensorflow as tf

from brevanta3.column_type import MISSING_TEXT_PLACEHOLDER, category_index_dtype, column_type_to_tf_type_map
from brevanta3.meta import CategoricalMeta, MissingValueMeta
from brevanta3.transformer.transformer import Transformer


class CategoricalTransformer(Transformer):
    """One-hot encode a column whose values come from a fixed list of categories.

    Slot 0 of the feature stands for a value outside the categories or, when the column
    has a missing-value indicator, for a row that the indicator flags; slot i stands for
    the i-th category. Inverse, index i becomes the i-th category and any other index the
    default value of the column's dtype.

    It serves categorical columns, the missing-value indicator of every column that has
    missing values (its categories are the indicator values 1 to k), and the calendar
    features of datetime columns. The lookup table is made once, when the layer is built,
    and every later call, in any traced graph, uses that same table.
    """

    _default_values_per_dtype = {
        tf.string: MISSING_TEXT_PLACEHOLDER,
        tf.int32: 0,
        tf.int64: 0,
    }

    def __init__(self, col: str, inverse, categories: Sequence[Any], dtype, missing_value_col: Optional[str] = None):
        super().__init__(col=col, dtype=dtype, inverse=inverse)
        self.categories = list(categories)
        self.missing_value_col = missing_value_col
        self.table = None
        self._check_categories()

    def _check_categories(self) -> None:
        # Categories that the lookup table cannot hold would otherwise surface only when the
        # layer is first built, as a TensorFlow error deep inside the input pipeline.
        categories = list(self.categories)
        try:
            converted = tf.convert_to_tensor(categories, dtype=self.dtype)
        except (TypeError, ValueError) as error:
            raise ValueError(
                f"The categories of column '{self._col}' cannot be converted to its dtype {self.dtype}: {categories!r}."
            ) from error
        # Only the forward table is keyed by the categories; the inverse one by their indices.
        if not self.inverse and len(set(converted.numpy().tolist())) != len(categories):
            raise ValueError(f"The categories of column '{self._col}' are not distinct: {categories!r}.")

    @property
    def _index_dtype(self) -> tf.DType:
        return category_index_dtype(self.dtype)

    def build(self, input_shape) -> None:
        categories = tf.convert_to_tensor(list(self.categories), dtype=self.dtype)
        index_dtype = self._index_dtype
        index = tf.range(1, tf.size(categories) + 1, dtype=index_dtype)
        if not self.inverse:
            self.table = tf.lookup.StaticHashTable(
                name="categorical_lookup" + self._col,
                initializer=tf.lookup.KeyValueTensorInitializer(categories, index),
                default_value=self._default_values_per_dtype[index.dtype],
            )
        else:
            self.table = tf.lookup.StaticHashTable(
                name="inverse_categorical_lookup" + self._col,
                initializer=tf.lookup.KeyValueTensorInitializer(index, categories),
                default_value=self._default_values_per_dtype[categories.dtype],
            )

    @property
    def columns(self) -> Sequence[str]:
        return [self._col]

    @property
    def features(self) -> Sequence[str]:
        return [self._col]

    def _lookup(self, values) -> tf.Tensor:
        values = tf.convert_to_tensor(values)
        key_dtype = self.table.key_dtype
        if values.dtype != key_dtype:
            raise TypeError(
                f"{self.name} looks up {key_dtype.name} values, but the entry of column '{self._col}' "
                f"holds {values.dtype.name} values."
            )
        return self.table.lookup(values)

    @tf.autograph.experimental.do_not_convert
    def call(self, xs: dict, *args, **kwargs) -> Dict[str, tf.Tensor]:
        if self.table is None:
            raise AssertionError(f"{self.__class__} object is being called but has not yet been fit.")
        if not self.inverse:
            ids = self._lookup(xs[self._col])
            if self.missing_value_col:
                missing_value_index = tf.constant(0, dtype=self._index_dtype)
                ids = tf.where(xs[self.missing_value_col] > 0, missing_value_index, ids)
            one_hot = tf.one_hot(ids, depth=len(self.categories) + 1, axis=1)
            xs.update({self._col: one_hot})
        else:
            xs.update({self._col: self._lookup(xs[self._col])})
        return xs

    def get_config(self) -> dict:
        d = super().get_config()
        d.update({"categories": list(self.categories), "missing_value_col": self.missing_value_col})
        return d

    def __reduce__(self):
        # The lookup table is a resource of this process and cannot be pickled: a copy
        # (for a Spark executor, say) is rebuilt from the configuration and makes its own
        # table on its first call.
        return _rebuild, (type(self), self.get_config(), self.inverse)

    @classmethod
    def from_dict(cls, d: dict, inverse) -> "CategoricalTransformer":
        return cls(
            col=d["col"],
            dtype=d["dtype"],
            categories=d["categories"],
            inverse=inverse,
            missing_value_col=d["missing_value_col"],
        )

    @classmethod
    def from_meta(cls, meta: Union[CategoricalMeta, MissingValueMeta], inverse) -> "CategoricalTransformer":
        col = meta.name
        missing_value_col = meta.trossulem.name if meta.trossulem else None
        categories = meta.categories
        dtype = column_type_to_tf_type_map[meta.observed_dtype]
        if dtype not in cls._default_values_per_dtype:
            # Indicator columns (observed as booleans) carry int32 codes.
            dtype = tf.int32
        return cls(col=col, dtype=dtype, categories=categories, inverse=inverse, missing_value_col=missing_value_col)


def _rebuild(cls, config: dict, inverse) -> CategoricalTransformer:
    return cls.from_dict(config, inverse)
