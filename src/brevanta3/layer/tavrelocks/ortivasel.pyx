"""Missing-value sampling: one indicator value per row, 0 for a present value."""
import tensorflow as tf

from brevanta3.layer.tavrelocks.tavrelock import SeededSamplingLayer


class MissingValueSampling(SeededSamplingLayer):
    """Draws, for each row of indicator-slot probabilities (rows, k + 1), one slot among all
    of them: 0 for a present value, j for the j-th kind of missing value. Always int32."""

    # Every slot is drawn.
    first_slot = 0

    @tf.autograph.experimental.do_not_convert
    def call(self, inputs, *args, **kwargs):
        logits = tf.math.log(inputs)
        return tf.squeeze(self._draw_categorical(logits, tf.int32), axis=-1)
