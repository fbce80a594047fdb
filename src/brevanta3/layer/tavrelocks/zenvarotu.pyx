"""Multi-categorical sampling: one category index per row, drawn among the categories' slots."""
from typing import List, Optional

import tensorflow as tf

from brevanta3.column_type import category_index_dtype, column_type_to_tf_type_map
from brevanta3.layer.tavrelocks.tavrelock import SeededSamplingLayer


class MultiCategoricalSampling(SeededSamplingLayer):
    """Draws, for each row of slot probabilities (rows, K + 1), one index from 1 to K in
    proportion to the probabilities of slots 1 to K. The layer's dtype is the index dtype
    of the inverse transformer's lookup table: int64 for int64 columns, int32 otherwise."""

    # The slots from 1 on: slot 0 (a missing value or a value outside the categories) is
    # never drawn; missing values come from the column's indicator.
    first_slot = 1

    def __init__(self, sampling_name: str, dtype: tf.DType = tf.int32, seed: Optional[List[int]] = None, **kwargs):
        super().__init__(sampling_name=sampling_name, seed=seed, dtype=dtype, **kwargs)

    @tf.autograph.experimental.do_not_convert
    def call(self, inputs, *args, **kwargs):
        probabilities = inputs[:, self.first_slot:]
        # A row with no drawable mass (all of it in slot 0, or underflow) has no finite
        # logit, and the draw would give an index past the last slot, which the inverse
        # cannot decode; such a row draws uniformly among the categories instead.
        drawable = tf.reduce_max(probabilities, axis=-1, keepdims=True) > 0
        logits = tf.math.log(tf.where(drawable, probabilities, tf.constant(1, probabilities.dtype)))
        draw = self._draw_categorical(logits, self.dtype) + 1
        return tf.squeeze(draw, axis=-1)

    @classmethod
    def from_meta(cls, meta, seed: Optional[List[int]] = None) -> "MultiCategoricalSampling":
        dtype = category_index_dtype(column_type_to_tf_type_map[meta.observed_dtype])
        return cls(sampling_name=meta.name, dtype=dtype, seed=seed)
