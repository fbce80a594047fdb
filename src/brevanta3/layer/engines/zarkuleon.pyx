"""The generative engine's module.

It defines, ahead of the engine itself, the float dtype of every feature on the
engine side: the transformers read it when they load, so it must be bound before
anything else in this module can fail.
"""
from typing import Any, Dict, Optional

import numpy as np
import tensorflow as tf
from tensorflow import keras

# The engine's encoder and decoder, and the source of its generators' seeds.
from brevanta3 import utils
from brevanta3.layer.common.resnet import ResNet

DEFAULT_TF_DTYPE = tf.float32


class HighDimEngine(keras.layers.Layer):
    """A variational autoencoder layer.

    The encoder (a `ResNet`) and two Dense heads give the mean and log variance of a
    Gaussian latent distribution; a latent sample is drawn by reparameterisation, the
    Kullback-Leibler divergence from the standard normal is added as a loss and a metric
    ("kl_loss"), and the decoder (a second `ResNet`) maps the sample back. Generation
    decodes standard-normal noise through the decoder alone.
    """

    def __init__(
        self,
        name: str = "HighDimEngine",
        latent_dim: int = 32,
        encoder_kwargs: Optional[dict] = None,
        decoder_kwargs: Optional[dict] = None,
        **kwargs: Any,
    ):
        super().__init__(name=name, **kwargs)
        self.latent_dim = latent_dim
        # Copies: the caller's settings (a configuration among them) stay as they were,
        # so one dictionary rebuilds the same engine any number of times.
        encoder_kwargs = dict(encoder_kwargs) if encoder_kwargs else {}
        decoder_kwargs = dict(decoder_kwargs) if decoder_kwargs else {}
        encoder_name = encoder_kwargs.pop("name", name + "_ResNetEncoder")
        self.encoder = ResNet(name=encoder_name, **encoder_kwargs)
        self.dense_mean = keras.layers.Dense(latent_dim)
        self.dense_log_var = keras.layers.Dense(latent_dim)
        self.random_generator = tf.random.Generator.from_seed(utils.get_random_seed(), alg=tf.random.Algorithm.PHILOX)
        decoder_name = decoder_kwargs.pop("name", name + "_ResNetDecoder")
        self.decoder = ResNet(name=decoder_name, **decoder_kwargs)

    @tf.autograph.experimental.do_not_convert
    def call(self, inputs, *args: Any, **kwargs: Any):
        x = self.encoder(inputs)
        z_mean = self.dense_mean(x)
        z_log_var = self.dense_log_var(x)
        # Dynamic shape: the batch dimension is open when the network is traced.
        shape = tf.shape(z_mean)
        epsilon = self.random_generator.normal(shape=(shape[0], shape[1]), dtype=self.dtype)
        z = z_mean + tf.exp(0.5 * z_log_var) * epsilon
        kl_loss = self.calculate_kl_loss(z_mean, z_log_var)
        self.add_loss(kl_loss)
        self.add_metric(kl_loss, name="kl_loss", aggregation="mean")
        return self.decoder(z)

    def build(self, input_shape: tf.TensorShape) -> None:
        self.encoder.build(input_shape=input_shape)
        dense_input_shape = self.encoder.compute_output_shape(input_shape=input_shape)
        self.dense_mean.build(input_shape=dense_input_shape)
        self.dense_log_var.build(input_shape=dense_input_shape)
        decoder_input_shape = self.dense_mean.compute_output_shape(input_shape=dense_input_shape)
        self.decoder.build(input_shape=decoder_input_shape)
        # Marked here, so that a call after a direct build makes no second set of weights.
        self.built = True

    def sample(self, num_rows: int, seed: Optional[int] = None):
        """Decode `num_rows` rows of standard-normal noise; equal seeds give equal noise, None a fresh draw."""
        generator = tf.random.Generator.from_seed(self._resolve_seed(seed), alg=tf.random.Algorithm.PHILOX)
        noise = generator.normal(shape=(num_rows, self.latent_dim), dtype=DEFAULT_TF_DTYPE)
        return self.decoder(noise)

    @staticmethod
    def _resolve_seed(seed: Optional[int]) -> int:
        if seed is None:
            fresh: int = utils.get_random_seed()
            return fresh
        return seed

    def noise_state(self, seed: Optional[int] = None) -> np.ndarray:
        """The generator state (two counter words, one key word) from which `sample` draws for `seed`.

        None takes a fresh seed from the seed source, as `sample` does; 0 is a seed like any other. With
        `noise_counter` and `noise_chunk` the same noise can be drawn in pieces, inside a
        compiled function, where no generator can be made.
        """
        seed = self._resolve_seed(seed)
        return tf.random.Generator.from_seed(seed, alg=tf.random.Algorithm.PHILOX).state.numpy().astype(np.uint64)

    @staticmethod
    def noise_counter(state: np.ndarray, first_value: int) -> np.ndarray:
        """The PHILOX counter at which the noise value number `first_value` (row-major) starts.

        The normal draw takes four values from each counter step, so `first_value` must be
        a multiple of four for a piece to continue the stream exactly.
        """
        if first_value % 4:
            raise ValueError(f"A piece of noise must start at a multiple of four values, got {first_value}.")
        word = 0xFFFFFFFFFFFFFFFF
        # The state may come as signed words (a generator's own variable): read them unsigned.
        low = (int(state[0]) & word) + first_value // 4
        high = ((int(state[1]) & word) + (low >> 64)) & word
        return np.array([low & word, high], dtype=np.uint64)

    def noise_chunk(self, key, counter, num_rows):
        """`num_rows` rows of the noise stream with the given PHILOX key and counter (graph-safe)."""
        return tf.raw_ops.StatelessRandomNormalV2(
            shape=tf.stack([tf.cast(num_rows, tf.int32), self.latent_dim]),
            key=key,
            counter=counter,
            alg=1,  # PHILOX, the algorithm of the engine's generators
            dtype=DEFAULT_TF_DTYPE,
        )

    def decode(self, latent):
        """The decoder's output for points of the latent space."""
        return self.decoder(latent)

    @staticmethod
    def calculate_kl_loss(z_mean, z_log_var):
        return -0.5 * tf.reduce_mean(z_log_var - tf.square(z_mean) - tf.exp(z_log_var) + 1)

    def get_config(self) -> Dict[str, Any]:
        config = super().get_config()
        config["__class__"] = type(self).__name__
        config["latent_dim"] = self.latent_dim
        config["encoder_kwargs"] = self.encoder.get_config()
        config["decoder_kwargs"] = self.decoder.get_config()
        return config

    @classmethod
    def from_config(cls, config, custom_objects=None):
        config = dict(config)
        config.pop("__class__", None)
        return super().from_config(config)
