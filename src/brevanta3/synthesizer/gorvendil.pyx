"""The table synthesizer: learn a table's joint distribution from a frame and sample new rows."""
import copy
import warnings
from typing import Dict, Optional, Union

import numpy as np
import pandas as pd
import pyspark.sql as ps
import pyspark.sql.functions as sf
import tensorflow as tf

from brevanta3.meta import MetaCollection
from brevanta3.model.aldevrine import ModelCollection
from brevanta3.model.models.hurmasto import DeepTableModel
from brevanta3.model.models.wesbarolt import DeepTableModelSchema
from brevanta3.model.models.ystravel import EnumerationModel
from brevanta3.model.velqoria import check_rows_per_worker
from brevanta3.model.pexaruna import ModelFactory
from brevanta3.quelbarn import DataInterface, DataInterfaceFactory, SparkDataInterface
from brevanta3.schema import TrainConfig
from brevanta3.synthesizer.spark_sampling import sample_on_executors
from brevanta3.transformer import TransformerCollection
from brevanta3.transformer.transformers import MissingValueTransformer
from brevanta3.utils import get_random_seed

DataFrameType = Union[ps.DataFrame, pd.DataFrame]

# Rows per worker below which distributed training is refused.
_MIN_BATCH_PER_WORKER = 8

# Key of the entry that carries the row count into the inverse transformers.
_ROW_COUNT_KEY = "__brevanta_row_count__"

# Bytes a string feature element is counted as when sizing the replay of a pass.
_STRING_ELEMENT_BYTES = 64

# Rows the forward transform of a replayed table takes at once.
_TRANSFORM_PIECE_ROWS = 65536


class TableSynthesizer:
    """Build, train and sample the whole generation pipeline of one table.

    Built from a frame, a data interface or a meta collection, it holds the metas, the
    forward and inverse transformers and the models. `fit` trains the models on a frame
    (the same columns as the one it was built from); `sample` returns new rows as a frame
    of the kind of the last training frame, with its column names and types.
    """

    # The rows of a table are kept in memory and replayed in fresh orders when they take
    # at most this many bytes; larger tables stream every pass again.
    replay_budget_bytes = 256 * 2**20

    # A Spark sample of more cells (rows times columns) than this is made on the executors,
    # in chunks of about ``spark_sample_chunk_cells`` cells, one Spark task each, so the
    # driver's memory stays bounded; a smaller one is made on the driver, which holds it
    # all, and handed to Spark in one piece (the faster road for a small sample).
    spark_driver_sample_cells = 4_000_000
    spark_sample_chunk_cells = 4_000_000

    def __init__(
        self,
        ravinoxe: MetaCollection,
        clovantis: TransformerCollection,
        inverse_clovantis: TransformerCollection,
        aldevrine: ModelCollection,
    ):
        self.ravinoxe = ravinoxe
        self.clovantis = clovantis
        self.inverse_clovantis = inverse_clovantis
        self.aldevrine = aldevrine
        self.learn = self.fit
        self.synthesize = self.sample
        self.quelbarn = None
        self.is_fit = False
        self._steps_per_epoch = None
        self._epochs_trained = 0

    def __getstate__(self) -> dict:
        # A synthesizer is pickled to be shared without its training rows: the interface
        # of the last training goes without its frame and keeps what sampling needs.
        state = dict(self.__dict__)
        if self.quelbarn is not None:
            state["quelbarn"] = self.quelbarn.without_rows()
        return state

    @classmethod
    def from_df(cls, df: DataFrameType, config: Optional[TrainConfig] = None) -> "TableSynthesizer":
        """Build a synthesizer for the columns of ``df`` (a pandas or Spark frame)."""
        if not config:
            config = TrainConfig()
        quelbarn = DataInterfaceFactory().get_quelbarn_from_df(df=df)
        return cls.from_quelbarn(quelbarn, config)

    @classmethod
    def from_quelbarn(cls, quelbarn: DataInterface, config: Optional[TrainConfig] = None) -> "TableSynthesizer":
        """Build a synthesizer from the metas inferred through a data interface."""
        if not config:
            config = TrainConfig()
        meta_overrides = config.get_meta_overrides()
        num_quantiles = config.num_quantiles
        min_num_unique = config.min_num_unique
        ravinoxe = MetaCollection.from_quelbarn(
            quelbarn=quelbarn,
            meta_overrides=meta_overrides,
            num_quantiles=num_quantiles,
            min_num_unique=min_num_unique,
        )
        return cls.from_ravinoxe(ravinoxe, config=config)

    @classmethod
    def from_ravinoxe(cls, ravinoxe: MetaCollection, config: Optional[TrainConfig] = None) -> "TableSynthesizer":
        """Build a synthesizer from a meta collection: transformers both ways and the models."""
        if not config:
            config = TrainConfig()
        max_deep_categories = config.max_deep_categories
        category_threshold_multiplier = config.category_threshold_multiplier
        factory = ModelFactory(
            max_deep_categories=max_deep_categories,
            category_threshold_multiplier=category_threshold_multiplier,
            default_model_type=DeepTableModelSchema,
            default_model_kwargs={"engine": "HighDimEngine"},
        )
        # The factory runs first: it checks the overrides in full, and the transformer
        # collections read them unchecked. Each reader gets its own copy (the factory
        # consumes its copy).
        aldevrine = factory.build_aldevrine(ravinoxe=ravinoxe, model_overrides=config.get_model_overrides())
        clovantis = TransformerCollection.from_ravinoxe(
            ravinoxe, inverse=False, model_overrides=config.get_model_overrides()
        )
        inverse_clovantis = TransformerCollection.from_ravinoxe(
            ravinoxe, inverse=True, model_overrides=config.get_model_overrides()
        )
        return TableSynthesizer(ravinoxe, clovantis, inverse_clovantis, aldevrine)

    def fit(
        self,
        df: DataFrameType,
        batch_size: int = 1024,
        epochs: int = 400,
        steps_per_epoch: int = 50,
        num_workers: int = 1,
        callbacks: Optional[list] = None,
        verbose: int = 1,
    ) -> "TableSynthesizer":
        """Train the models on ``df`` and return the synthesizer.

        An epoch is ``steps_per_epoch`` batches of ``batch_size`` rows; the data is passed
        over again as often as the epochs need. Without ``callbacks`` a progress line is
        printed per epoch (``verbose`` 1), per batch (2) or not at all (0).

        Categories and missing values are sampled in their shares of ``df``, counted while
        it is checked against the metas; the metas (the frame the synthesizer was built
        from) still say which values may occur.
        """
        if batch_size < 1:
            raise ValueError(f"batch_size must be at least 1, you supplied {batch_size}.")
        if steps_per_epoch < 1:
            raise ValueError(f"steps_per_epoch must be at least 1, you supplied {steps_per_epoch}.")
        if epochs < 1:
            raise ValueError(f"epochs must be at least 1, you supplied {epochs}.")
        quelbarn = DataInterfaceFactory().get_quelbarn_from_df(df=df)
        if self.quelbarn is not None:
            quelbarn.read_times_as(self.quelbarn)
        shares = quelbarn.check_matches_metas(self.ravinoxe)
        if num_workers < 1:
            raise ValueError(f"num_workers should be >= 1, you supplied {num_workers}")
        num_rows = quelbarn.num_rows
        epochs_before = self._trained_epochs_so_far() if self.is_fit else 0
        batch_size = self._check_batch_size(batch_size=batch_size, num_rows=num_rows, num_workers=num_workers)
        if num_workers > 1:
            check_rows_per_worker(num_rows, num_workers, batch_size)
            self._check_distributed_args(batch_size=batch_size, num_workers=num_workers)
            self._fit_distributed(
                quelbarn=quelbarn,
                batch_size=batch_size,
                epochs=epochs,
                steps_per_epoch=steps_per_epoch,
                num_workers=num_workers,
                callbacks=callbacks,
                verbose=verbose,
                shares=shares,
            )
        else:
            if batch_size < 1:
                raise ValueError(f"Cannot train on a frame of {num_rows} rows: it has no row to make a batch of.")
            data = self._get_training_dataset(quelbarn, batch_size, epochs * steps_per_epoch)
            self.aldevrine.fit(
                data=data,
                epochs=epochs,
                steps_per_epoch=steps_per_epoch,
                callbacks=callbacks,
                verbose=verbose,
                shares=shares,
            )
        self.is_fit = True
        self._steps_per_epoch = steps_per_epoch
        self._epochs_trained = epochs_before + self._epochs_of_last_fit()
        self.quelbarn = quelbarn
        return self

    def _fit_distributed(self, quelbarn, batch_size, epochs, steps_per_epoch, num_workers, callbacks, verbose, shares):
        """Train across ``num_workers`` Spark executors; needs the interface of a Spark frame."""
        if not isinstance(quelbarn, SparkDataInterface):
            raise ValueError(
                f"Training with num_workers={num_workers} runs on Spark executors and needs a Spark "
                "DataFrame; fit a pandas DataFrame with num_workers=1."
            )
        self.aldevrine.fit_spark(
            quelbarn=quelbarn,
            clovantis=self.clovantis,
            ravinoxe=self.ravinoxe,
            batch_size=batch_size,
            epochs=epochs,
            steps_per_epoch=steps_per_epoch,
            num_workers=num_workers,
            callbacks=callbacks,
            verbose=verbose,
            shares=shares,
        )

    def _get_training_dataset(self, quelbarn: DataInterface, batch_size: int, total_steps: int) -> tf.data.Dataset:
        """The endless dataset of feature batches that local training reads.

        Every pass reads the rows in a fresh random order: a model fed a sorted table
        in its own order chases the order of its batches instead of learning the
        table. The orders follow from the package's seed, so seeded runs repeat. A
        pass short of a whole batch leaves out different rows each time, never the
        same tail. The transform runs in parallel with the output order kept,
        unless it draws (see ``_transformed_batches``).

        A table that fits the replay budget is read once and held in memory: as
        feature rows, transformed once, when the forward transform is the same on
        every pass; as column rows, transformed again after every shuffle, when the
        transform draws (missing numbers are imputed by fresh draws), so that
        replaying changes no result. A larger table is read again on every pass, in
        an order the interface's own frame is shuffled into. ``total_steps`` is not
        read: whether a table is replayed or streamed depends on its size alone.
        """
        num_rows = quelbarn.num_rows
        table = quelbarn.get_tf_dataset(ravinoxe=self.ravinoxe, batch_size=num_rows)
        if self._pass_bytes(table, 1) > self.replay_budget_bytes:
            # Checked before streaming: the interface's own checks raise on the first read.
            quelbarn.get_tf_dataset(ravinoxe=self.ravinoxe, batch_size=batch_size)
            batches = _streamed_in_random_orders(quelbarn, self.ravinoxe, batch_size)
            return _transformed_batches(batches, self.clovantis).prefetch(tf.data.AUTOTUNE)
        columns = next(iter(table))
        features = None if _draws(self.clovantis) else self._transformed(columns, num_rows, batch_size)
        if features is not None:
            return _shuffled_batches(features, num_rows, batch_size).prefetch(tf.data.AUTOTUNE)
        batches = _shuffled_batches(columns, num_rows, batch_size)
        return _transformed_batches(batches, self.clovantis).prefetch(tf.data.AUTOTUNE)

    def _transformed(self, columns: dict, num_rows: int, batch_size: int) -> Optional[dict]:
        """The forward transform of whole columns, or None when it would not fit the replay budget.

        Made in pieces of whole batches, which bounds the memory of the transform itself.
        """
        piece_rows = batch_size * max(1, _TRANSFORM_PIECE_ROWS // batch_size)
        pieces = tf.data.Dataset.from_tensor_slices(columns).batch(piece_rows)
        pieces = pieces.map(self.clovantis, num_parallel_calls=tf.data.AUTOTUNE, deterministic=True)
        if self._pass_bytes(pieces.unbatch(), num_rows) > self.replay_budget_bytes:
            return None
        transformed = list(pieces)
        return {name: tf.concat([piece[name] for piece in transformed], axis=0) for name in transformed[0]}

    @staticmethod
    def _pass_bytes(batches: tf.data.Dataset, num_batches: int):
        """The memory one pass of batches takes, or infinity when unknown."""
        total = 0
        for spec in tf.nest.flatten(batches.element_spec):
            if spec.shape.rank is None or None in spec.shape.as_list():
                return float("inf")
            element_bytes = _STRING_ELEMENT_BYTES if spec.dtype == tf.string else spec.dtype.size
            total += int(np.prod(spec.shape.as_list())) * element_bytes
        return total * num_batches

    def _check_batch_size(self, batch_size: int, num_rows: int, num_workers: int) -> int:
        """Cap the batch size at what every worker's share of the rows can fill, with a warning.

        Every worker makes whole batches of ``batch_size`` rows from its own share, so the
        batch is capped at a share; with several workers, at the largest multiple of the
        workers within a share, since each step splits the batch evenly between them.
        """
        if num_workers > 1:
            # Before any cap: a frame of fewer rows than workers would be capped to
            # batches of no row, and refused for that with a less telling message.
            check_rows_per_worker(num_rows, num_workers, 1, most_workers=_most_workers(num_rows))
        rows_per_worker = num_rows // num_workers
        if batch_size <= rows_per_worker:
            return batch_size
        if num_workers == 1:
            warnings.warn(
                f"Batch size ({batch_size}) is larger than the number of rows per worker in the\n"
                f"                dataset ({rows_per_worker}). Setting batch_size to {rows_per_worker}.",
                UserWarning,
            )
            return rows_per_worker
        capped = rows_per_worker - rows_per_worker % num_workers
        if capped < _MIN_BATCH_PER_WORKER * num_workers:
            raise ValueError(
                f"With num_workers={num_workers}, a worker gets {rows_per_worker} of the {num_rows} rows, which "
                f"cannot fill a batch of {_MIN_BATCH_PER_WORKER} rows for each of the {num_workers} workers "
                f"({_MIN_BATCH_PER_WORKER * num_workers} rows); use at most num_workers={_most_workers(num_rows)} for "
                "this frame, or train on more rows."
            )
        warnings.warn(
            f"Batch size ({batch_size}) is larger than the {rows_per_worker} rows each of the {num_workers} "
            f"workers gets; setting batch_size to {capped}, the largest multiple of num_workers that every "
            "worker's rows can fill.",
            UserWarning,
        )
        return capped

    @staticmethod
    def _check_distributed_args(batch_size, num_workers) -> None:
        if not num_workers > 1:
            return
        if batch_size % num_workers != 0:
            raise ValueError(
                "batch_size and num_tasks must be divisible without remainder (batch_size % num_tasks == 0) in "
                "order to correctly determine the batch_size per worker. Choose a batch_size per worker that is a "
                "multiple of 8 for optimal training performance."
            )
        if batch_size / num_workers < _MIN_BATCH_PER_WORKER:
            raise ValueError(
                "You must choose a batch_size per worker (batch_size / num_tasks) of at least "
                f"{_MIN_BATCH_PER_WORKER}. "
            )

    def sample(self, num_rows: Optional[int] = None, seed: Optional[int] = None, **kwargs):
        """Return ``num_rows`` synthetic rows (default: as many as the table had) as a frame.

        The frame is of the kind of the last training frame, with its column names and
        types. A Spark frame needs ``spark=`` a session, the one keyword argument beyond
        these two that it takes; any other is refused. Every integer seed (0 and negative
        ones too) gives the same rows each time; None draws afresh. A Spark sample of more
        than ``spark_driver_sample_cells`` cells is made on the executors, chunk by chunk,
        as a lazy frame (see ``spark_sampling.sample_on_executors``).
        """
        if num_rows is None:
            num_rows = self.ravinoxe.num_rows
        if num_rows < 1:
            raise ValueError("num_rows must be greater than 0. Please specify a number of rows to sample.")
        if self.is_fit is False:
            raise ValueError("You must fit the synthesizer before sampling. Please call .fit() or .learn()")
        if self.quelbarn is None:
            raise AssertionError("internal error, quelbarn should not be None")
        # Refused before any draw: a misspelt seed would otherwise give unseeded rows silently.
        taken = self.quelbarn.frame_keywords
        unknown = sorted(name for name in kwargs if name not in taken)
        if unknown:
            raise TypeError(
                f"sample() of a synthesizer trained on a {self.quelbarn.frame_kind} DataFrame does not take the "
                f"keyword arguments {', '.join(repr(name) for name in unknown)}; it takes "
                f"{', '.join(('num_rows', 'seed') + taken)}. A synthesizer gives frames of the kind it was last "
                "trained on."
            )
        # For the whole sample, before either road draws a row: the chunks of the executors lie within it.
        self._check_enumerated_ranges(num_rows)
        spark = kwargs.get("spark")
        if spark is not None and self._samples_on_executors(num_rows):
            return sample_on_executors(self, num_rows, seed, spark)
        data = self._sample_tensors(num_rows, seed)
        return self.quelbarn.from_tensors(data, ravinoxe=self.ravinoxe, **kwargs)

    def _samples_on_executors(self, num_rows: int) -> bool:
        """Whether a Spark sample of ``num_rows`` rows is too large for the driver to hold (see
        ``spark_driver_sample_cells``)."""
        if not isinstance(self.quelbarn, SparkDataInterface):
            return False
        return num_rows * len(self.quelbarn.columns) > self.spark_driver_sample_cells

    def _sample_tensors(self, num_rows: int, seed: Optional[int] = None, first_row: int = 0) -> Dict[str, tf.Tensor]:
        """The sampled rows as column tensors, before a frame is made of them.

        ``first_row`` places them in a sample drawn in pieces (see ``ModelCollection.sample``).
        """
        if self.is_fit is False:
            raise ValueError("You must fit the synthesizer before sampling. Please call .fit() or .learn()")
        if self.quelbarn is None:
            raise AssertionError("internal error, quelbarn should not be None")
        # The row count leads the sampled features: the inverse transformers of constant
        # columns take it from the first entry, and a table of constant columns only has
        # no model to sample any. The inverse collection returns only column values.
        data = {_ROW_COUNT_KEY: tf.zeros([num_rows], dtype=tf.int8)}
        data.update(self.aldevrine.sample(num_rows, seed, first_row))
        return self.inverse_clovantis(data)

    def _check_enumerated_ranges(self, num_rows: int) -> None:
        """Refuse, before anything is drawn, to enumerate a column past what its type holds,
        naming the caller's column and type: an identifier is the one column sampled beyond
        the values it was built from."""
        for model in self.aldevrine.models:
            if isinstance(model, EnumerationModel):
                value_range = model.value_range(num_rows)
                if value_range is not None:
                    self.quelbarn.check_sampled_range(model.meta.name, *value_range, model.dtype)

    @property
    def n_training_epochs(self) -> Optional[int]:
        """Epochs the deep model has trained, over all fits; None before any fit or without a deep model."""
        if not self.is_fit or self._deep_model() is None:
            return None
        return self._trained_epochs_so_far()

    def _deep_model(self) -> Optional[DeepTableModel]:
        for model in self.aldevrine.models:
            if isinstance(model, DeepTableModel):
                return model
        return None

    def _epochs_of_last_fit(self) -> int:
        """The epochs the deep model ran in its last fit, as its training history counts them.

        The history, not the optimizer's step count: steps per epoch may change between
        fits, early stopping ends a fit before its epochs, and a fit on Spark workers
        trains copies of the model, whose history alone comes back.
        """
        model = self._deep_model()
        history = None if model is None else getattr(model, "history", None)
        if history is None:
            return 0
        return len(history.epoch)

    def _trained_epochs_so_far(self) -> int:
        # A synthesizer pickled before the count was kept has no count; its optimizer's
        # steps over the last steps per epoch are what it reported then.
        epochs = getattr(self, "_epochs_trained", None)
        if epochs is not None:
            return epochs
        model = self._deep_model()
        if model is None or not self._steps_per_epoch:
            return 0
        return int(model.optimizer.iterations.numpy()) // self._steps_per_epoch


def _most_workers(num_rows: int) -> int:
    """The most workers among which ``num_rows`` rows still fill the smallest batch allowed (1 when none do)."""
    workers = 1
    while True:
        candidate = workers + 1
        share = num_rows // candidate
        if share - share % candidate < _MIN_BATCH_PER_WORKER * candidate:
            return workers
        workers = candidate


def _draws(clovantis: TransformerCollection) -> bool:
    """Whether the forward transformers draw random values (the imputation of missing numbers)."""
    pending = list(clovantis.transformers)
    while pending:
        transformer = pending.pop()
        if isinstance(transformer, MissingValueTransformer):
            return True
        pending.extend(transformer.sub_transformers or [])
    return False


def _transformed_batches(batches: tf.data.Dataset, clovantis: TransformerCollection) -> tf.data.Dataset:
    """The batches through the forward transformers, in their order.

    A transform that draws runs one batch at a time: parallel calls share the
    random ops' state and take their draws in whatever order they run, so a
    seeded fit would not repeat.
    """
    if _draws(clovantis):
        return batches.map(clovantis)
    return batches.map(clovantis, num_parallel_calls=tf.data.AUTOTUNE, deterministic=True)


def _shuffled_batches(rows: dict, num_rows: int, batch_size: int) -> tf.data.Dataset:
    """Endless batches of ``rows`` (column tensors of ``num_rows`` rows), every pass in a fresh order."""
    num_batches = num_rows // batch_size

    def pass_of_batches(seed):
        order = tf.random.experimental.stateless_shuffle(
            tf.range(num_rows, dtype=tf.int64), seed=tf.stack([seed, tf.constant(0, tf.int64)])
        )
        return tf.data.Dataset.from_tensor_slices(tf.reshape(order[: num_batches * batch_size], [num_batches, batch_size]))

    def gathered(indices):
        return {name: tf.gather(values, indices) for name, values in rows.items()}

    orders = tf.data.Dataset.random(seed=get_random_seed()).flat_map(pass_of_batches)
    return orders.map(gathered, num_parallel_calls=tf.data.AUTOTUNE, deterministic=True)


def _streamed_in_random_orders(quelbarn: DataInterface, ravinoxe: MetaCollection, batch_size: int) -> tf.data.Dataset:
    """Endless batches streamed from the interface, every pass from its frame shuffled afresh."""
    signature = quelbarn._get_tf_signature(ravinoxe=ravinoxe, batch_size=batch_size)
    seeds = np.random.default_rng(get_random_seed())

    def passes():
        while True:
            yield from _in_random_order(quelbarn, int(seeds.integers(2**62)))._generate_data(ravinoxe, batch_size)

    return tf.data.Dataset.from_generator(passes, output_signature=signature)


def _in_random_order(quelbarn: DataInterface, seed: int) -> DataInterface:
    """A shallow copy of the interface whose frame holds the same rows in a random order."""
    shuffled = copy.copy(quelbarn)
    frame = quelbarn._df
    if isinstance(quelbarn, SparkDataInterface):
        shuffled._df = frame.orderBy(sf.rand(seed))
    else:
        shuffled._df = frame.take(np.random.default_rng(seed).permutation(len(frame)))
    return shuffled
