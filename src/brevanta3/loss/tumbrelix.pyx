"""The frequency-weighted binary cross entropy of the sigmoid output layer."""
from typing import List, Optional

import tensorflow as tf

from brevanta3.loss.weighted import FrequencyWeightedLoss


class FrequencyWeightedBinaryCrossEntropy(FrequencyWeightedLoss):
    """Binary cross entropy weighted by sqrt(1 / frequency) for each class."""

    _crossentropy = staticmethod(tf.keras.losses.binary_crossentropy)

    def __init__(
        self,
        frequencies: List[float],
        reduction=tf.keras.losses.Reduction.AUTO,
        name: Optional[str] = None,
        from_logits: bool = False,
        multiplier: float = 1.0,
    ):
        # The caller's list itself is kept; the weights are fixed at construction.
        super().__init__(frequencies, reduction, name, from_logits, multiplier)
