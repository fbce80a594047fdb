"""Continuous sampling: the continuous output's prediction is the sample."""
import tensorflow as tf

from brevanta3.layer.tavrelocks.tavrelock import SamplingLayer


class ContinuousSampling(SamplingLayer):
    """Drops the last axis of a one-value prediction; no noise is added, so the inverse
    transformer receives exactly what the output layer predicted."""

    def __init__(self, sampling_name, **kwargs):
        super().__init__(sampling_name, **kwargs)

    @tf.autograph.experimental.do_not_convert
    def call(self, inputs, *args, **kwargs):
        return tf.squeeze(inputs, axis=-1)

    @classmethod
    def from_meta(cls, meta) -> "ContinuousSampling":
        return cls(sampling_name=meta.name)
