"""The model collection: every model of a synthesizer, trained and sampled as one."""
from typing import Dict, Iterator, List, Mapping, Optional, Sequence, Tuple

import tensorflow as tf

from brevanta3.meta import MetaCollection
from brevanta3.model.callbacks import ProgressManager
from brevanta3.model.model import Model
from brevanta3.quelbarn import ColumnShares, DataInterface
from brevanta3.transformer import TransformerCollection
from brevanta3.utils import mixed_seed


class ModelCollection(Mapping[Tuple[str, ...], Model]):
    """The models of a table, each keyed by the tuple of the features it covers.

    Models train one after another, in the order they were given, and their samples are
    merged into one dictionary, a later model winning on a shared name. The collection
    holds the models themselves; training changes them in place.
    """

    def __init__(self, models: Sequence[Model]):
        _models = {}
        for model in models:
            _models[tuple(model.cols)] = model
        self._models = _models

    def __getitem__(self, key: tuple) -> Model:
        return self._models[key]

    def __iter__(self) -> Iterator[Tuple[str, ...]]:
        return iter(self._models)

    def __len__(self) -> int:
        return len(self._models)

    @property
    def models(self) -> List[Model]:
        return list(self._models.values())

    def fit(
        self,
        data: tf.data.Dataset,
        epochs: int,
        steps_per_epoch: int,
        callbacks: Optional[list] = None,
        verbose: int = 1,
        shares: Optional[Dict[str, ColumnShares]] = None,
    ) -> "ModelCollection":
        """Train every model on ``data``, an endless dataset of feature batches.

        Without callbacks one progress printer reports for all models, and the models'
        own training output is off; with callbacks, ``verbose`` goes to each model.
        ``shares`` are the shares of the frame the batches come from, by column (what
        `DataInterface.check_matches_metas` gives): the models draw in them. Without them
        they draw in their metas' frequencies.
        """
        if callbacks is None:
            callbacks = [ProgressManager(monitor="loss", verbose=verbose)]
            verbose = 0
        for model in self.models:
            log_callbacks = callbacks + model.get_callbacks(distributed=False)
            model.fit(
                data,
                epochs=epochs,
                steps_per_epoch=steps_per_epoch,
                callbacks=log_callbacks,
                verbose=verbose,
                shares=shares,
            )
        return self

    def fit_spark(
        self,
        quelbarn: DataInterface,
        clovantis: TransformerCollection,
        ravinoxe: MetaCollection,
        batch_size: int,
        epochs: int,
        steps_per_epoch: int,
        num_workers: int,
        callbacks: Optional[list] = None,
        verbose: int = 1,
        shares: Optional[Dict[str, ColumnShares]] = None,
    ) -> "ModelCollection":
        """Send every model to its distributed training; the models' own output is always off.

        ``shares`` as for `fit`: the driver calibrates the draws to them.
        """
        if callbacks is None:
            callbacks = [ProgressManager(monitor="loss", verbose=verbose)]
        for model in self.models:
            log_callbacks = callbacks + model.get_callbacks(distributed=True)
            model.fit_spark(
                quelbarn=quelbarn,
                clovantis=clovantis,
                ravinoxe=ravinoxe,
                batch_size=batch_size,
                epochs=epochs,
                steps_per_epoch=steps_per_epoch,
                num_workers=num_workers,
                callbacks=log_callbacks,
                verbose=0,
                shares=shares,
            )
        return self

    def sample(self, num_rows: int, seed: Optional[int] = None, first_row: int = 0) -> Dict[str, tf.Tensor]:
        """Merge the samples of every model: ``num_rows`` rows of each model's features.

        A sample drawn in pieces gives each piece a seed of its own and its ``first_row``
        in the whole sample, from which a sequence (an enumeration) continues.
        """
        sampled_data = {}
        for model in self.models:
            sampled_data.update(model.sample_rows(num_rows, _model_seed(seed, model), first_row))
        return sampled_data


def _model_seed(seed: Optional[int], model: Model) -> Optional[int]:
    """The seed of one model's draws: the sample's seed mixed with the model's columns.

    With the sample's seed itself every model would draw from the same stream, and
    columns drawn independently would come out locked together. None (a fresh draw)
    is passed on as it is; every integer, 0 and negative ones included, is a seed.
    """
    if seed is None:
        return seed
    return mixed_seed(seed, tuple(model.cols))
