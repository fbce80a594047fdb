"""The pass-through transformer: a column that reaches the engine, and comes back, unchanged."""
from typing import Any, Dict, Sequence

import tensorflow as tf

from brevanta3.column_type import column_type_to_tf_type_map
from brevanta3.transformer.transformer import MetaT, Transformer


class PassThroughTransformer(Transformer):
    """Leave one column as it is, in both directions.

    Used for identifier-like integer columns, whose values the enumeration model
    produces itself: forward the batch tensor stays in the column's own dtype and
    shape, inverse the sampled tensor is the column's value. The transformer is
    always flagged forward.
    """

    def __init__(self, col: str, dtype):
        super().__init__(col=col, inverse=False, dtype=dtype)

    @property
    def columns(self) -> Sequence[str]:
        return [self._col]

    @property
    def features(self) -> Sequence[str]:
        return [self._col]

    @tf.autograph.experimental.do_not_convert
    def call(self, xs: dict, *args: Any, **kwargs: Any) -> Dict[str, tf.Tensor]:
        return xs

    @classmethod
    def from_dict(cls, d: dict, inverse=False) -> "PassThroughTransformer":
        # The direction is not read: a pass-through transformer is the same both ways.
        return cls(col=d["col"], dtype=d["dtype"])

    @classmethod
    def from_meta(cls, meta: MetaT, inverse=False) -> "PassThroughTransformer":
        dtype = column_type_to_tf_type_map[meta.observed_dtype]
        return cls(col=meta.name, dtype=dtype)
