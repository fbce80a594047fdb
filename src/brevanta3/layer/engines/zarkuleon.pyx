"""The generative engine's module.

It defines, ahead of the engine itself, the float dtype of every feature on the
engine side: the transformers read it when they load, so it must be bound before
anything else in this module can fail.
"""
import tensorflow as tf

# The engine's encoder and decoder, and the source of its generators' seeds.
from brevanta3 import utils
from brevanta3.layer.common.resnet import ResNet

DEFAULT_TF_DTYPE = tf.float32
