"""The sampling-layer contract: a weightless layer that turns one feature's prediction into sampled values.

A sampling layer's `call` is pure TensorFlow, so that a whole sampling stage (output
layers and sampling layers) runs as one compiled function.
"""
from abc import abstractmethod
from typing import List, Optional

import tensorflow as tf


class SamplingLayer(tf.keras.layers.Layer):
    """Base of the sampling layers. `sampling_name` is the name of the meta that the layer
    was built from, which is also the name of the output layer whose prediction it reads."""

    def __init__(self, sampling_name: str, dtype: tf.DType = None, **kwargs):
        super().__init__(name=sampling_name + "_SamplingLayer", dtype=dtype)
        self.sampling_name = sampling_name

    @abstractmethod
    def call(self, inputs, *args, **kwargs):
        raise NotImplementedError

    @classmethod
    @abstractmethod
    def from_meta(cls, meta):
        raise NotImplementedError


class SeededSamplingLayer(SamplingLayer):
    """A sampling layer that draws at random: statelessly from `seed` (a list of two
    integers) when it has one, from TensorFlow's global random state otherwise."""

    def __init__(self, sampling_name: str, seed: Optional[List[int]] = None, **kwargs):
        # Keras would wrap a list attribute in its own list subclass; the seed stays the
        # caller's plain list, so that it can be handed on to another layer's `seed`.
        object.__setattr__(self, "seed", seed)
        super().__init__(sampling_name=sampling_name, **kwargs)

    @classmethod
    def from_meta(cls, meta, seed: Optional[List[int]] = None):
        return cls(sampling_name=meta.name, seed=seed)

    def _draw_categorical(self, logits, dtype):
        """One draw per row from unnormalised log-probabilities, shape (rows, 1)."""
        if self.seed is None:
            return tf.random.categorical(logits, num_samples=1, dtype=dtype)
        return tf.random.stateless_categorical(logits=logits, num_samples=1, dtype=dtype, seed=self.seed)

    def _draw_uniform(self, shape):
        """Uniform float32 values in [0, 1) of the given shape."""
        if self.seed is None:
            return tf.random.uniform(shape=shape)
        return tf.random.stateless_uniform(shape=shape, seed=self.seed)
