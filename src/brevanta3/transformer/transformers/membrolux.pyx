"""The constant transformer: a single-valued column travels as zeros and comes back as its value."""
from typing import Any, Dict, Optional, Sequence

import tensorflow as tf

from brevanta3.column_type import column_type_to_tf_type_map
from brevanta3.meta import ConstantMeta
from brevanta3.transformer.transformer import Transformer
from brevanta3.utils import assert_dict_is_config_for_class


class ConstantTransformer(Transformer):
    """Carry a column that holds one value.

    Forward, the column's values are replaced by a float32 placeholder of zeros, which
    the network's input for the column receives. Inverse, no model samples the column:
    the transformer adds it, the constant repeated as many times as the first entry of
    the dictionary has rows.
    """

    def __init__(
        self,
        col: str,
        inverse,
        dtype,
        constant: Any,
        sub_transformers: Optional[Sequence[Transformer]] = None,
    ):
        super().__init__(col=col, inverse=inverse, dtype=dtype, sub_transformers=sub_transformers)
        self.default_value = 0.0
        self.constant = constant

    @property
    def columns(self) -> Sequence[str]:
        return [self._col]

    @property
    def features(self) -> Sequence[str]:
        return [self._col]

    @tf.autograph.experimental.do_not_convert
    def call(self, xs: dict, *args: Any, **kwargs: Any) -> Dict[str, tf.Tensor]:
        if not self.inverse:
            n = tf.shape(xs[self._col])[0]
            placeholder = tf.repeat(self.default_value, n)
            xs.update({self._col: placeholder})
        else:
            if not xs:
                # A table of constant columns only gives the models nothing to sample, so
                # nothing tells how many rows to write.
                raise IndexError(
                    f"{self.name} takes its number of rows from the first entry of the sampled tensors, "
                    "but it was given none."
                )
            n = tf.shape(list(xs.values())[0])[0]
            value = tf.fill([n], tf.constant(self.constant, dtype=self.dtype))
            xs.update({self._col: value})
        return xs

    def get_config(self) -> dict:
        d = super().get_config()
        d.update({"constant": self.constant})
        return d

    @classmethod
    def from_dict(cls, d: dict, inverse=False) -> "ConstantTransformer":
        assert_dict_is_config_for_class(d, cls)
        sub_transformers = cls._get_sub_transformers(d["sub_transformers"], inverse)
        constant = d["constant"]
        return cls(col=d["col"], dtype=d["dtype"], inverse=inverse, constant=constant, sub_transformers=sub_transformers)

    @classmethod
    def from_meta(cls, meta: ConstantMeta, inverse) -> "ConstantTransformer":
        dtype = column_type_to_tf_type_map[meta.observed_dtype]
        constant = meta.categories[0]
        return cls(col=meta.name, dtype=dtype, inverse=inverse, constant=constant)
