"""The input-layer contract: one named input of the network, and the first layer its feature meets."""
from abc import abstractmethod

from tensorflow import keras


class InputLayer(keras.layers.Layer):
    """One input of the network: it owns the Keras input of its feature, made once at
    construction, so that every read of `input_tensor` gives the tensor that the network
    was built from.

    Attributes:
        input_name: the feature's name, the Keras input's name and the collection's key.
        shape: the shape of one row of the feature, without the batch dimension.
    """

    def __init__(self, shape: tuple, input_name: str, **kwargs):
        super().__init__(name=input_name + "_InputLayer")
        self.shape = shape
        self._input_tensor = keras.Input(shape=shape, name=input_name)
        self.input_name = input_name

    @property
    def input_tensor(self):
        return self._input_tensor

    @abstractmethod
    def call(self, inputs, *args, **kwargs):
        raise NotImplementedError

    @classmethod
    @abstractmethod
    def from_meta(cls, meta) -> "InputLayer":
        raise NotImplementedError

    def get_config(self) -> dict:
        config = super().get_config()
        config.update({"input_name": self.input_name})
        config.update({"shape": self.shape})
        return config
