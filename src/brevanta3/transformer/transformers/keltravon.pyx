"""The missing-value transformer: fresh draws for the rows of a continuous feature that the
column's indicator flags as missing.
"""
from typing import Dict, Sequence

import tensorflow as tf
import tensorflow_probability as tfp

from brevanta3.column_type import column_type_to_tf_type_map
from brevanta3.meta import MissingValueMeta
from brevanta3.transformer.transformer import Transformer
from brevanta3.utils import assert_dict_is_config_for_class

# Two distinct standard normal distributions, each shared by every transformer that
# relies on it: the constructor's default and `from_meta`'s default.
_CONSTRUCTOR_DISTRIBUTION = tfp.distributions.Normal(loc=0, scale=1)
_FROM_META_DISTRIBUTION = tfp.distributions.Normal(loc=0.0, scale=1.0)


class MissingValueTransformer(Transformer):
    """Replace the flagged rows of a column with draws of a distribution.

    Forward, it runs right after the column's quantile transformer and draws from that
    transformer's output distribution, so imputed rows look like present ones to the
    engine; it must run before the indicator's own transformer replaces the integer
    indicator by its one-hot feature. Inverse, it does nothing: missing values come back
    through the sampled indicator.
    """

    def __init__(
        self,
        col: str,
        missing_value_col: str,
        dtype,
        inverse=False,
        sub_transformers=None,
        sampling_distribution=_CONSTRUCTOR_DISTRIBUTION,
    ):
        self._sampling_distribution = sampling_distribution
        self._missing_value_col = missing_value_col
        self.col = col
        super().__init__(col=col, dtype=dtype, inverse=inverse, sub_transformers=sub_transformers)

    @property
    def sampling_distribution(self):
        return self._sampling_distribution

    @property
    def missing_value_col(self) -> str:
        return self._missing_value_col

    @property
    def columns(self) -> Sequence[str]:
        return [self._col, self._missing_value_col]

    @property
    def features(self) -> Sequence[str]:
        return [self._col, self._missing_value_col]

    @tf.autograph.experimental.do_not_convert
    def call(self, xs: dict, *args, **kwargs) -> Dict[str, tf.Tensor]:
        if self.inverse:
            return xs
        data = xs[self.col]
        indicator = xs[self._missing_value_col]
        # Every kind of missing value (1, 2, ...) is imputed alike; 0 marks a present value.
        positions = tf.where(tf.greater(indicator, 0))[:, 0]
        flagged = tf.gather(data, positions)
        draws = self._sampling_distribution.sample(sample_shape=tf.shape(flagged))
        draws = tf.cast(draws, data.dtype)
        xs[self.col] = tf.tensor_scatter_nd_update(data, tf.expand_dims(positions, axis=1), draws)
        return xs

    def get_config(self) -> dict:
        d = super().get_config()
        # The distribution object itself: such a configuration lives in memory only.
        d.update({"missing_value_col": self._missing_value_col, "sampling_distribution": self._sampling_distribution})
        return d

    @classmethod
    def from_meta(cls, meta, inverse, sampling_distribution=_FROM_META_DISTRIBUTION) -> "MissingValueTransformer":
        name = meta.name
        dtype = column_type_to_tf_type_map[meta.observed_dtype]
        if meta.trossulem is None or not isinstance(meta.trossulem, MissingValueMeta):
            raise AttributeError(f"No valid missing value meta found for column {name}")
        return cls(
            col=name,
            missing_value_col=meta.trossulem.name,
            inverse=inverse,
            dtype=dtype,
            sampling_distribution=sampling_distribution,
        )

    @classmethod
    def from_dict(cls, d: dict, inverse=False) -> "MissingValueTransformer":
        assert_dict_is_config_for_class(d, cls)
        sub_transformers = cls._get_sub_transformers(d=d["sub_transformers"], inverse=inverse)
        return cls(
            col=d["col"],
            missing_value_col=d["missing_value_col"],
            inverse=inverse,
            dtype=d["dtype"],
            sub_transformers=sub_transformers,
            sampling_distribution=d["sampling_distribution"],
        )
