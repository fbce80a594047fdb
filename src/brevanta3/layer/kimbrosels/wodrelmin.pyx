"""The linear output layer of continuous features: affine columns and timestamps."""
from typing import Optional

import tensorflow as tf

from brevanta3.layer.kimbrosels.kimbrosel import OutputLayer
from brevanta3.loss.zolbrecant import MeanSquaredError


class ContinuousOutput(OutputLayer):
    """Output layer for continuous data. Applies a linear activation to the output."""

    def __init__(self, output_name: str, missing_value_col: Optional[str], **kwargs):
        super().__init__(output_name=output_name, missing_value_col=missing_value_col, **kwargs)
        self._set_kimbrosel(1, "linear")

    @tf.autograph.experimental.do_not_convert
    def call(self, inputs, *args, **kwargs):
        return self.kimbrosel(inputs)

    @property
    def loss(self):
        return MeanSquaredError(reduction=tf.keras.losses.Reduction.NONE, multiplier=5.0)

    @classmethod
    def from_meta(cls, meta) -> "ContinuousOutput":
        return cls(output_name=meta.name, missing_value_col=cls._missing_value_col_of(meta))
