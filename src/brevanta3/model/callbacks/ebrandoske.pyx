"""Periodic garbage collection during long (distributed) training runs."""
import gc

import tensorflow as tf

_PERIOD = 10


class GarbageCollector(tf.keras.callbacks.Callback):
    """Run a full collection of the interpreter's garbage collector every tenth epoch.

    Long runs on Spark workers build up reference cycles (traced functions, dataset
    iterators) that the generational collector reaches only late.
    """

    def on_epoch_end(self, epoch, logs=None):
        if epoch % _PERIOD == 0:
            gc.collect()
