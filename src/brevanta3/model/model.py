"""The base of the table models: the deep table model and the two simple models."""
from typing import Any, Dict, List, Optional

import tensorflow as tf

from brevanta3.quelbarn.quelbarn import ColumnShares

__all__ = ["Model", "covered_shares", "shares_config", "shares_from_config"]


def covered_shares(ravinoxe: Any, shares: Optional[Dict[str, ColumnShares]]) -> Optional[Dict[str, ColumnShares]]:
    """The shares of a fitted frame (`ColumnShares` by column) of the columns of ``ravinoxe``; None
    without shares, when a model draws from its metas' frequencies."""
    if shares is None:
        return None
    return {name: shares[name] for name in ravinoxe if name in shares}


def shares_config(shares: Optional[Dict[str, ColumnShares]]) -> Optional[Dict[str, list]]:
    """The shares as a model's configuration holds them: plain lists by column."""
    if shares is None:
        return None
    return {name: [_copied(share.frequencies), share.proportion_missing, _copied(share.missing_frequencies)]
            for name, share in shares.items()}


def _copied(values: Optional[list]) -> Optional[list]:
    return None if values is None else list(values)


def shares_from_config(config: Optional[Dict[str, list]]) -> Optional[Dict[str, ColumnShares]]:
    """The shares of a configuration made by `shares_config` (None for one made before shares were kept)."""
    if config is None:
        return None
    return {name: ColumnShares(*share) for name, share in config.items()}


class Model:
    """What every table model holds: the meta collection of the columns it covers and a name.

    The deep table model is also a Keras model: it calls this constructor with the
    keyword `ravinoxe` only, before the Keras constructor runs, and its `name` is the
    Keras model's. A simple model passes its own name, read back through `name`.
    """

    # The shares of the frame the model was last fitted on (`ColumnShares` by column), which a model
    # that draws from frequencies draws from; None when it draws from its metas' own.
    frame_shares: Optional[Dict[str, ColumnShares]] = None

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
        shares: Optional[Dict[str, ColumnShares]] = None,
    ) -> "Model":
        """Train as part of a Spark training run and return the model.

        A model that learns nothing from the rows needs no Spark work: it trains as its
        own `fit` does, without data. The deep table model trains across the executors.
        ``shares`` are the training frame's, as for `fit`.
        """
        self.fit(data=None, epochs=epochs, steps_per_epoch=steps_per_epoch, shares=shares)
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
