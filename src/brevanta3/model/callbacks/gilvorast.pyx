"""Console progress of a training run."""
import tensorflow as tf

# Braille spinner, one glyph per optimiser step.
_SPINNER = "\u280f\u281b\u2839\u283c\u2836\u2827"


class ProgressManager(tf.keras.callbacks.Callback):
    """Write the monitored metric of a training run to the console.

    `verbose` 1 writes one line per epoch, 2 or more one line per batch, each line
    overwriting the last (a carriage return and no line feed); anything above 0 ends
    with "Training Complete.". `verbose` is read at every hook, so a trainer may silence
    the callback after construction.
    """

    def __init__(self, monitor: str = "loss", verbose: int = 1):
        super().__init__()
        self.monitor = monitor
        self._epoch = 0
        self.verbose = verbose

    def _metric_text(self, logs) -> str:
        return f"{self.monitor}={logs[self.monitor]:<4.2f}"

    def _epoch_text(self) -> str:
        return f"epoch {self._epoch + 1:2d}"

    def on_epoch_begin(self, epoch, logs=None):
        self._epoch = epoch

    def on_train_batch_end(self, batch, logs=None):
        if self.verbose > 1:
            training_graphic = _SPINNER[int(self.model.optimizer.iterations) % len(_SPINNER)]
            loss = self._metric_text(logs)
            epoch_string = self._epoch_text()
            print("\r" + training_graphic + " Training " + epoch_string + " " + loss + "  ", sep="", end="")

    def on_epoch_end(self, epoch, logs=None):
        if self.verbose == 1:
            loss = self._metric_text(logs)
            epoch_string = self._epoch_text()
            print("\rTraining " + epoch_string + " " + loss + "  ", sep="", end="")

    def on_train_end(self, logs=None):
        super().on_train_end(logs=logs)
        if self.verbose > 0:
            print("\nTraining Complete.")
