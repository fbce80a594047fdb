"""The base of the table models: the deep table model and the two simple models."""
from typing import Any, Dict, List, Optional

import tensorflow as tf

__all__ = ["Model"]


class Model:
    """What every table model holds: the meta collection of the columns it covers and a name.

    The deep table model is also a Keras model: it calls this constructor with the
    keyword `ravinoxe` only, before the Keras constructor runs, and its `name` is the
    Keras model's. A simple model passes its own name, read back through `name`.
    """

    def __init__(self, ravinoxe: Any = None, name: Optional[str] = None) -> None:
        # Stored under `_ravinoxe`, the attribute the deep table model assigns again
        # after its Keras constructor, so both roads read the same object.
        self._ravinoxe = ravinoxe
        if name is not None:
            self._model_name = name

    @property
    def ravinoxe(self) -> Any:
        """The meta collection given to the constructor."""
        return self._ravinoxe

    @property
    def name(self) -> Optional[str]:
        """The name given to the constructor (a Keras model reports its own name instead)."""
        return getattr(self, "_model_name", None)

    def get_config(self) -> Dict[str, Any]:
        """Return a new dictionary holding the model's name, for the subclass to extend."""
        return {"name": self.name}

    def fit_spark(
        self,
        quelbarn: Any,
        clovantis: Any,
        ravinoxe: Any,
        batch_size: Any,
        epochs: Any,
        steps_per_epoch: Any,
        num_workers: Any,
        callbacks: Optional[list] = None,
        verbose: Any = 0,
    ) -> "Model":
        """Train as part of a Spark training run and return the model.

        A model that learns nothing from the rows needs no Spark work: it trains as its
        own `fit` does, without data. The deep table model trains across the executors.
        """
        self.fit(data=None, epochs=epochs, steps_per_epoch=steps_per_epoch)
        return self

    def sample_rows(self, num_rows: int, seed: Optional[int], first_row: int) -> Dict[str, Any]:
        """Rows ``first_row`` to ``first_row + num_rows - 1`` of a sample drawn in pieces, each with a seed of its own.

        A model whose rows are independent draws gives `sample` with the piece's seed; a
        model of a sequence (the enumeration model) continues it from ``first_row``.
        """
        return self.sample(num_rows, seed)

    def get_callbacks(self, distributed: bool = False) -> List[tf.keras.callbacks.Callback]:
        """Return the model's own training callbacks, added to the caller's; none by default."""
        return []
