"""Binary categorical sampling: 0 or 1 per row from one probability; no factory builds it."""
import tensorflow as tf

from brevanta3.layer.engines.zarkuleon import DEFAULT_TF_DTYPE
from brevanta3.layer.tavrelocks.tavrelock import SeededSamplingLayer


class BinaryCategoricalSampling(SeededSamplingLayer):
    """Turns each probability p of a (rows, 1) input into 0.0 with probability p and 1.0
    otherwise: the input is the probability of 0."""

    @tf.autograph.experimental.do_not_convert
    def call(self, inputs, *args, **kwargs):
        draw = self._draw_uniform(tf.shape(inputs))
        result = tf.where(
            tf.greater(inputs, draw), tf.constant(0, dtype=DEFAULT_TF_DTYPE), tf.constant(1, dtype=DEFAULT_TF_DTYPE)
        )
        return tf.squeeze(result, axis=-1)
