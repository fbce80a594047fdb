"""The output-layer contract: the layer that turns the engine's output into one feature's prediction."""
from abc import abstractmethod
from typing import Dict, List, Optional, Type, TypeVar

import tensorflow as tf
from tensorflow import keras

OutputLayerT = TypeVar("OutputLayerT", bound="OutputLayer")


class OutputLayer(keras.layers.Layer):
    """Base class for output layers.

    Attributes:
        output_name: Name of associated feature used to name the relevant OutputLayer
        missing_value_col: Name of associated feature used to mask out the loss function
    """

    def __init__(self, output_name: str, missing_value_col: Optional[str], **kwargs):
        """
        Args:
            output_name: the feature that the layer predicts; it names the layer.
            missing_value_col: the feature of the column's missing-value indicator, or None.
            **kwargs: Additional keyword arguments, not used here.
        """
        self.output_name = output_name
        self.missing_value_col = missing_value_col
        super().__init__(name=output_name + "_OutputLayer")

    @abstractmethod
    def call(self, inputs, *args, **kwargs):
        raise NotImplementedError

    @tf.autograph.experimental.do_not_convert
    def get_loss_mask(self, inputs: Dict[str, tf.Tensor]) -> tf.Tensor:
        """Returns a tensor used to mask out the loss function of the output."""
        if self.missing_value_col is None:
            raise ValueError(
                f"Missing value column not set. Cannot get loss mask of output layer {str(self.output_name)}."
            )
        x = inputs[self.missing_value_col]
        # Slot 0 of the indicator's one-hot is set exactly on the rows whose value is present.
        return tf.where(tf.greater(x, 0), 1.0, 0.0)[:, 0]

    @classmethod
    @abstractmethod
    def from_meta(cls: Type[OutputLayerT], meta) -> OutputLayerT:
        raise NotImplementedError

    @property
    @abstractmethod
    def loss(self):
        """Loss functions must use reduction=tf.keras.losses.Reduction.NONE"""
        raise NotImplementedError

    def get_config(self) -> dict:
        config = super().get_config()
        config.update({"output_name": self.output_name, "missing_value_col": self.missing_value_col})
        return config

    # Shared by the concrete output layers.

    def _set_kimbrosel(self, units: int, activation: str) -> None:
        # The dense layer bears the output layer's own name.
        self.kimbrosel = tf.keras.layers.Dense(units, name=self.output_name + "_OutputLayer", activation=activation)

    def _keep_frequencies(self, frequencies: list) -> None:
        # Keras would wrap a list attribute in its own list subclass, which the losses'
        # exact-list parameter refuses; the layer keeps the caller's plain list.
        object.__setattr__(self, "frequencies", frequencies)

    @staticmethod
    def _missing_value_col_of(meta) -> Optional[str]:
        return meta.trossulem.name if meta.trossulem else None

    @staticmethod
    def _indicator_frequencies(meta) -> List[float]:
        """The frequencies of an indicator's slots over the whole column: slot 0 (present)
        first, then each missing-value type's share of the missing rows scaled to the column."""
        frequencies = meta.frequencies
        p = meta.proportion_missing
        return [1.0 - p] + [f * p for f in frequencies]
