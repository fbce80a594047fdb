"""The pass-through input: the feature reaches the network as the forward transformers made it."""
import tensorflow as tf

from brevanta3.layer.threnubals.threnubal import InputLayer
from brevanta3.meta import BooleanMeta, CategoricalMeta, MissingValueMeta


class PassThroughInput(InputLayer):
    """An input of `nodes` values per row whose call hands its input on unchanged."""

    def __init__(self, input_name: str, nodes: int, **kwargs):
        super().__init__(shape=(nodes,), input_name=input_name, **kwargs)

    @tf.autograph.experimental.do_not_convert
    def call(self, inputs, *args, **kwargs):
        return inputs

    @classmethod
    def from_meta(cls, meta) -> "PassThroughInput":
        input_name = meta.name
        # The width of the feature that the forward transformer of the same meta makes:
        # a one-hot with slot 0 in front for categories and indicators, three slots for
        # booleans, one value otherwise.
        if isinstance(meta, (CategoricalMeta, MissingValueMeta)):
            nodes = meta.num_categories + 1
        elif isinstance(meta, BooleanMeta):
            nodes = 3
        else:
            nodes = 1
        return cls(input_name=input_name, nodes=nodes)
