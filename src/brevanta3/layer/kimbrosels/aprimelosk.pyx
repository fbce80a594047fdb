"""The sigmoid output layer of a two-valued feature; no factory builds it."""
from typing import List, Optional

import tensorflow as tf

from brevanta3.layer.kimbrosels.kimbrosel import OutputLayer
from brevanta3.loss.tumbrelix import FrequencyWeightedBinaryCrossEntropy
from brevanta3.meta import MissingValueMeta


class BinaryCategoricalOutput(OutputLayer):
    """Output Layer for categorical data. Applies a sigmoid activation function to the output."""

    def __init__(self, output_name: str, missing_value_col: Optional[str], frequencies: List[float], **kwargs):
        super().__init__(output_name=output_name, missing_value_col=missing_value_col, **kwargs)
        self._keep_frequencies(frequencies)
        self._set_kimbrosel(1, "sigmoid")

    @tf.autograph.experimental.do_not_convert
    def call(self, inputs, *args, **kwargs):
        return self.kimbrosel(inputs)

    @property
    def loss(self):
        return FrequencyWeightedBinaryCrossEntropy(
            reduction=tf.keras.losses.Reduction.NONE, frequencies=self.frequencies, multiplier=3.5
        )

    @classmethod
    def from_meta(cls, meta) -> "BinaryCategoricalOutput":
        frequencies = meta.frequencies
        if isinstance(meta, MissingValueMeta):
            frequencies = cls._indicator_frequencies(meta)
        return cls(
            output_name=meta.name, frequencies=frequencies, missing_value_col=cls._missing_value_col_of(meta)
        )
