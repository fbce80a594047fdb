"""The scaled mean squared error of the continuous output layer."""
import tensorflow as tf


class MeanSquaredError(tf.keras.losses.MeanSquaredError):
    """The Keras mean squared error times a constant `multiplier`.

    The multiplier is not part of the configuration: a loss rebuilt from it has the
    multiplier 1.0.
    """

    def __init__(self, multiplier=1.0, **kwargs):
        super().__init__(**kwargs)
        self.multiplier = multiplier

    @tf.autograph.experimental.do_not_convert
    def call(self, y_true, y_pred):
        return super().call(y_true=y_true, y_pred=y_pred) * self.multiplier
