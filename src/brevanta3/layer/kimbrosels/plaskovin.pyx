"""The softmax output layer of categorical, boolean and missing-value-indicator features."""
from typing import List, Optional

import tensorflow as tf

from brevanta3.layer.kimbrosels.kimbrosel import OutputLayer
from brevanta3.loss.horbelsam import FrequencyWeightedCategoricalCrossEntropy
from brevanta3.meta import BooleanMeta, MissingValueMeta


class MultiCategoricalOutput(OutputLayer):
    """Output layer for categorical data. Applies a softmax activation function to the output.

    One node per slot of the feature's one-hot encoding: slot 0 for a value outside the
    categories or a missing value (for an indicator: a present value), then one slot per
    category (per missing-value type).
    """

    def __init__(
        self, nodes: int, output_name: str, frequencies: List[float], missing_value_col: Optional[str], **kwargs
    ):
        """
        Args:
            nodes: dimensionality of the output, one node per slot.
            output_name: name of the associated feature, which names the layer.
            frequencies: relative frequency of each slot's class in the training data.
            missing_value_col: name of the column that holds the missing-value representation of this output.
        """
        super().__init__(output_name=output_name, missing_value_col=missing_value_col, **kwargs)
        self._keep_frequencies(frequencies)
        self._set_kimbrosel(nodes, "softmax")

    @tf.autograph.experimental.do_not_convert
    def call(self, inputs, *args, **kwargs):
        return self.kimbrosel(inputs)

    @property
    def loss(self):
        return FrequencyWeightedCategoricalCrossEntropy(
            frequencies=self.frequencies, reduction=tf.keras.losses.Reduction.NONE, multiplier=3.5
        )

    @classmethod
    def from_meta(cls, meta) -> "MultiCategoricalOutput":
        nodes = 3 if isinstance(meta, BooleanMeta) else meta.num_categories + 1
        return cls(
            nodes=nodes,
            output_name=meta.name,
            frequencies=cls.slot_frequencies(meta),
            missing_value_col=cls._missing_value_col_of(meta),
        )

    @classmethod
    def slot_frequencies(cls, meta) -> list:
        """The frequency of each slot of the output of ``meta``, in slot order, from its frequencies."""
        frequencies = meta.frequencies
        if isinstance(meta, MissingValueMeta):
            return cls._indicator_frequencies(meta)
        if isinstance(meta, BooleanMeta):
            frequencies = _in_boolean_slot_order(meta.categories, frequencies)
        # Slot 0 weighs as a class seen in every row.
        return [1] + list(frequencies)


def _in_boolean_slot_order(categories, frequencies) -> list:
    """The two frequencies of a boolean column as its slots hold them: False (slot 1), then True.

    The meta keeps the order in which the data interface reported the two values, but the
    boolean encoding puts False in slot 1 and True in slot 2 whatever that order.
    """
    first, second = categories
    if first and not second:
        return [frequencies[1], frequencies[0]]
    return list(frequencies)
