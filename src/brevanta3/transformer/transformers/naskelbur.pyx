"""The boolean transformer: booleans to three-slot one-hot features, and sampled slots back."""
from typing import Dict, Optional, Sequence

import tensorflow as tf

from brevanta3.column_type import column_type_to_tf_type_map
from brevanta3.meta import BooleanMeta
from brevanta3.transformer.transformer import Transformer
from brevanta3.utils import assert_dict_is_config_for_class


class BooleanTransformer(Transformer[BooleanMeta]):
    """One-hot encode a boolean column in three slots: 0 missing, 1 False, 2 True.

    Missing values come back through the column's indicator, never through slot 0,
    which the sampling never draws.
    """

    def __init__(
        self,
        col: str,
        inverse,
        dtype,
        sub_transformers: Optional[Sequence[Transformer]] = None,
        missing_value_col: Optional[str] = None,
    ):
        super().__init__(col=col, dtype=dtype, inverse=inverse, sub_transformers=sub_transformers)
        self.missing_value_col = missing_value_col

    @property
    def columns(self) -> Sequence[str]:
        return [self._col]

    @property
    def features(self) -> Sequence[str]:
        return [self._col]

    @tf.autograph.experimental.do_not_convert
    def call(self, xs: dict, *args, **kwargs) -> Dict[str, tf.Tensor]:
        if not self.inverse:
            ids = tf.cast(xs[self._col], tf.dtypes.int32) + 1
            if self.missing_value_col:
                ids = tf.where(xs[self.missing_value_col] > 0, 0, ids)
            one_hot = tf.one_hot(ids, depth=3, axis=1)
            xs.update({self._col: one_hot})
        else:
            # Only index 1 (False) casts to False.
            xs.update({self._col: tf.cast(xs[self._col] - 1, tf.dtypes.bool)})
        return xs

    def get_config(self) -> dict:
        d = super().get_config()
        d.update({"missing_value_col": self.missing_value_col})
        return d

    @classmethod
    def from_dict(cls, d: dict, inverse) -> "BooleanTransformer":
        assert_dict_is_config_for_class(d, cls)
        sub_transformers = cls._get_sub_transformers(d["sub_transformers"], inverse)
        return cls(
            col=d["col"],
            dtype=d["dtype"],
            inverse=inverse,
            sub_transformers=sub_transformers,
            missing_value_col=d["missing_value_col"],
        )

    @classmethod
    def from_meta(cls, meta: BooleanMeta, inverse) -> "BooleanTransformer":
        col = meta.name
        dtype = column_type_to_tf_type_map[meta.observed_dtype]
        missing_value_col = meta.trossulem.name if meta.trossulem else None
        return cls(col=col, dtype=dtype, inverse=inverse, missing_value_col=missing_value_col)
