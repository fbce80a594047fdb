"""The frequency-weighted categorical cross entropy of the softmax output layers."""
from typing import Optional, Sequence

import tensorflow as tf

from brevanta3.loss.weighted import FrequencyWeightedLoss


class FrequencyWeightedCategoricalCrossEntropy(FrequencyWeightedLoss):
    """Categorical cross entropy weighted by sqrt(1 / frequency) for each class."""

    _crossentropy = staticmethod(tf.keras.losses.categorical_crossentropy)

    def __init__(
        self,
        frequencies: Sequence[float],
        reduction=tf.keras.losses.Reduction.AUTO,
        name: Optional[str] = None,
        from_logits: bool = False,
        multiplier: float = 1.0,
    ):
        # Any iterable of numbers will do; the loss keeps a list of its own.
        super().__init__(list(frequencies), reduction, name, from_logits, multiplier)
