"""The common body of the two frequency-weighted cross entropies.

Each loss scales the cross entropy of a row by the square root of the inverse
training frequency of the row's true class, so that rare classes weigh more.
The two losses differ only in how they take their frequencies and in the cross
entropy they weight; their own modules say which.
"""
from typing import Any, Dict, List

import tensorflow as tf

__all__ = ["FrequencyWeightedLoss"]

# Bounds a class's weight at 1000, so that a class never seen in training still has a finite loss.
_FREQUENCY_FLOOR = 1e-06


class FrequencyWeightedLoss(tf.keras.losses.Loss):
    """Cross entropy weighted by sqrt(1 / frequency) of each row's true class.

    Subclasses set `_crossentropy` to the Keras cross entropy they weight and check
    their own arguments before calling this constructor.
    """

    _crossentropy = None

    def __init__(self, frequencies: List[float], reduction, name, from_logits, multiplier: float):
        super().__init__(reduction, name)
        self.frequencies = frequencies
        # Made once: a call creates no constants, so the training step traces cheaply.
        self.frequencies_tensor = tf.constant(frequencies, dtype=tf.float32)
        self.from_logits = from_logits
        self.multiplier = multiplier

    def call(self, y_true, y_pred):
        index = tf.argmax(y_true, axis=-1)
        frequency = tf.gather(self.frequencies_tensor, index)
        weight = tf.sqrt(1.0 / tf.maximum(frequency, _FREQUENCY_FLOOR))
        crossentropy = self._crossentropy(y_true=y_true, y_pred=y_pred, from_logits=self.from_logits)
        return crossentropy * weight * self.multiplier

    def get_config(self) -> Dict[str, Any]:
        config = super().get_config()
        config.update({"frequencies": self.frequencies, "from_logits": self.from_logits, "multiplier": self.multiplier})
        return config

    @classmethod
    def from_config(cls, config):
        return cls(
            name=config["name"],
            reduction=config["reduction"],
            frequencies=config["frequencies"],
            from_logits=config["from_logits"],
            multiplier=config["multiplier"],
        )
