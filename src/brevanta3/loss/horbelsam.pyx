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

    def unweight(self, probabilities: tf.Tensor) -> tf.Tensor:
        """Turn probabilities predicted under this loss back into the data's own shares.

        A softmax trained with class weights w settles where each class's probability is
        proportional to its true probability times w, so a sampler that drew from it would
        favour the rare classes (a 20% class drawn near 33%). Dividing by w and renormalising
        undoes that. A class of frequency 0 gets no share at all: a softmax never settles
        at exactly 0, and the few rows it would leave would be values that never occur
        (made-up values of a column missing in every row). A row of zeros stays zeros,
        for the sampler's own rule.
        """
        weights, present = self._unweighting_factors()
        adjusted = probabilities / weights * tf.cast(present, probabilities.dtype)
        return tf.math.divide_no_nan(adjusted, tf.reduce_sum(adjusted, axis=-1, keepdims=True))

    def _unweighting_factors(self):
        """The class weights and the classes of non-zero frequency, as arrays worked out once.

        Computed by TensorFlow's own operations, eagerly, so they hold the very values
        that the same operations would give inside the sampling function, which then
        traces two constants per column instead of the operations that make them.
        """
        factors = getattr(self, "_unweighting", None)
        if factors is None:
            with tf.init_scope():
                factors = (self.class_weights().numpy(), tf.cast(self.frequencies_tensor > 0, tf.float32).numpy())
            self._unweighting = factors
        return factors
