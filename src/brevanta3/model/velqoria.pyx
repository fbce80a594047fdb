"""Training of a model as one multi-worker TensorFlow job inside a Spark barrier stage.

The driver (`fit_model_on_spark`) packs what the executors need into one
`SparkTrainFunction`, spreads the rows of the training frame evenly over
``num_workers`` partitions and runs the function once per partition in a
barrier stage; each task is one TensorFlow worker, partition 0 the chief,
whose weights and training history come back into the driver's model.

The workers find each other through ports that each task opens on its own
host and exchanges in the clear, so they must run on a trusted network.
"""
import time
from typing import List, Optional, cast

import numpy as np
import tensorflow as tf
from py4j.protocol import Py4JError

from brevanta3.quelbarn import SparkDataInterface
from brevanta3.utils import get_random_seed
from brevanta3.utils.aggregate import aggregate_records


def _index_first(row_and_index):
    return row_and_index[1], row_and_index[0]


def _worker_of_index(index):
    return index


def _check_task_slots(spark_context, num_workers, wait_seconds=30.0):
    """Refuse a barrier stage that the cluster cannot run, instead of letting it wait.

    Spark holds back a barrier stage with more tasks than free slots and only
    gives up after its own retries, minutes later. A cluster's executors may
    still be registering, so their slots are awaited for a while; with dynamic
    allocation the cluster grows on demand and nothing is checked.
    """
    conf = spark_context.getConf()
    if conf.get("spark.dynamicAllocation.enabled", "false").lower() == "true":
        return
    try:
        scala_context = spark_context._jsc.sc()
        profile = scala_context.resourceProfileManager().defaultResourceProfile()
        slots = scala_context.maxNumConcurrentTasks(profile)
        if not spark_context.master.startswith("local"):
            deadline = time.monotonic() + wait_seconds
            while slots < num_workers and time.monotonic() < deadline:
                time.sleep(1.0)
                slots = scala_context.maxNumConcurrentTasks(profile)
    except Py4JError:
        return  # a Spark without this count: its own check stands
    if slots < num_workers:
        raise ValueError(
            f"Training on Spark with {num_workers} workers needs {num_workers} task slots at "
            f"once, but the Spark cluster offers {slots}: ask for at most {slots} workers, or "
            f"give the cluster more executor cores."
        )


class SparkTrainingWrapper:
    """Wraps around a keras model training function and deploys it on a spark cluster."""

    def __init__(self, train_fn, rdd, num_workers: int):
        """Initialise SparkTrainingWrapper."""
        self._num_workers = num_workers
        self._train_fn = train_fn
        self.rdd = rdd

    def __call__(self):
        """Call the training function on the spark cluster."""
        _check_task_slots(self.rdd.context, self._num_workers)
        return self._wrap_train_for_spark(
            self._spread(self.rdd, self._num_workers).barrier(), self._train_fn
        )

    @staticmethod
    def _spread(rdd, num_workers: int):
        """Deal the rows out to ``num_workers`` partitions whose sizes differ by one row at most.

        A plain repartition deals each input partition from a random start, so
        small or skewed frames can leave a partition short of a batch, or
        empty, and that worker would stop while the others wait for it.
        """
        return (
            rdd.zipWithIndex()
            .map(_index_first)
            .partitionBy(num_workers, _worker_of_index)
            .values()
        )

    @staticmethod
    def _wrap_train_for_spark(rdd, train_fn):
        """Modifies a function to set TF_CONFIG before it is called."""
        return rdd.mapPartitions(train_fn).collect()


# Ports tried for a worker's TensorFlow server before its task gives up.
_PORT_ATTEMPTS = 50


class SparkTrainFunction:
    """Creates a callable class that acts as a training function for a keras model."""

    # Class attributes, read as self.<name>: the linter cannot see those uses.
    import errno  # no-cython-lint
    import json  # no-cython-lint
    import math  # no-cython-lint
    import os  # no-cython-lint
    import socket  # no-cython-lint
    from contextlib import closing  # no-cython-lint
    from functools import partial  # no-cython-lint

    from pyspark import BarrierTaskContext  # no-cython-lint

    import brevanta3.utils.humbrevask as humbrevask  # no-cython-lint

    def __init__(
        self,
        model,
        signature,
        dataset_length,
        process_data_row,
        schema,
        clovantis,
        ravinoxe,
        batch_size,
        steps_per_epoch,
        epochs,
        callbacks,
        verbose,
        shuffle_seed: Optional[int] = None,
    ):
        """Initialise SparkTrainFunction; ``shuffle_seed`` (drawn when None) orders the workers' passes."""
        self.model_class = model.__class__
        self.model_config = model.get_config()
        self.signature = signature
        self.dataset_length = dataset_length
        self.process_data_row = process_data_row
        self.schema = schema
        self.clovantis = clovantis
        self.ravinoxe = ravinoxe
        self.batch_size = batch_size
        self.steps_per_epoch = steps_per_epoch
        self.epochs = epochs
        self.callbacks = callbacks
        self.verbose = verbose
        self.shuffle_seed = get_random_seed() if shuffle_seed is None else shuffle_seed

    def set_tf_config(self, context):
        """Set TF_CONFIG environment variable. This is required for distributed training."""
        hosts = [info.address.split(":")[0] for info in context.getTaskInfos()]
        host = hosts[context.partitionId()]
        # Held, bound to this task's own address but not listening, until every worker has
        # announced its port; never opened on every interface of the machine.
        with self.closing(self._reserved_port(host)) as sock:
            port = sock.getsockname()[1]
            my_endpoint = host + ":" + str(port)
            worker_endpoints = context.allGather(my_endpoint)
        tf_config = {
            "cluster": {"worker": worker_endpoints},
            "task": {"type": "worker", "index": context.partitionId()},
        }
        self.os.environ["TF_CONFIG"] = self.json.dumps(tf_config)

    def _reserved_port(self, host: str):
        """A socket bound to a port of ``host`` that TensorFlow's server can take after it.

        The server binds its port on every interface, so a port free on ``host`` alone
        (one that a process listens on at another address of the machine, such as the
        loopback) would fail it with "Could not start gRPC server": such ports are passed over.
        """
        socket = self.socket
        for _ in range(_PORT_ATTEMPTS):
            sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            # Lets the probes below bind the same port while this socket holds it; only
            # another process's listening socket then stands in their way.
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            try:
                sock.bind((host, 0))
                if self._free_on_every_interface(sock.getsockname()[1]):
                    return sock
            except BaseException:
                sock.close()
                raise
            sock.close()
        raise RuntimeError(
            f"Found no port on {host} that is also free on every interface of the machine after "
            f"{_PORT_ATTEMPTS} attempts, for this worker's TensorFlow server."
        )

    def _free_on_every_interface(self, port: int) -> bool:
        """Whether no other socket listens on ``port`` at any address of this machine."""
        socket = self.socket
        for family, address in ((socket.AF_INET6, "::"), (socket.AF_INET, "0.0.0.0")):
            try:
                probe = socket.socket(family, socket.SOCK_STREAM)
            except OSError:
                continue  # no IPv6 on this machine
            with self.closing(probe):
                probe.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
                try:
                    probe.bind((address, port))
                except OSError as error:
                    if error.errno == self.errno.EADDRINUSE:
                        return False
                    # An address family the machine does not serve (no IPv6): nothing listens there.
        return True

    @staticmethod
    def generate_data(dataset, process_data_row, schema, ravinoxe, batch_size: int):
        """Generate rows of data via process_data_row() method."""
        records = []
        for row in dataset:
            records.append(process_data_row(row.asDict(), schema=schema, ravinoxe=ravinoxe))
            if len(records) == batch_size:
                yield aggregate_records(records)
                records = []

    def _num_repeats(self, partition_length: int) -> int:
        """How many passes over this worker's partition feed every step of every epoch.

        Counted on the worker's own rows, not the frame's: a worker whose
        replays ran dry before the last step would leave the others waiting
        for it in the gradient exchange.
        """
        rows_needed = self.epochs * self.steps_per_epoch * self.batch_size
        return self.math.ceil(rows_needed / partition_length)

    def _rows_in_random_orders(self, rows: list, num_repeats: int, partition: int):
        """``num_repeats`` passes over a worker's rows, each pass in a fresh random order.

        A frame sorted by any column would otherwise reach every worker in that order,
        pass after pass, and the model would chase the order instead of learning the
        table. The orders follow from the driver's seed and the worker's partition.
        """
        orders = np.random.default_rng([self.shuffle_seed, partition])
        for _ in range(num_repeats):
            for index in orders.permutation(len(rows)):
                yield rows[index]

    def __call__(self, dataset):
        """Initialise the model and train on the dataset in a distributed fashion."""
        from tensorflow.python.eager import context

        self.humbrevask.apply_third_party_warnings_env_var()
        spark_context = self.BarrierTaskContext.get()
        # The replays below hold the whole partition anyway; reading it first
        # tells how many replays feed every step.
        rows = list(dataset)
        if len(rows) < self.batch_size:
            raise ValueError(
                f"Spark partition {spark_context.partitionId()} holds {len(rows)} rows, fewer "
                f"than one batch of {self.batch_size} rows, so its worker cannot train."
            )
        self.set_tf_config(spark_context)
        context._reset_context()
        strategy = tf.distribute.MultiWorkerMirroredStrategy()
        with strategy.scope():
            model = self.model_class.from_config(self.model_config)
            # Keras splits each batch of a worker's dataset over all replicas
            # in sync, so one step trains on batch_size rows across the
            # workers; summed over the replicas, a loss divided by batch_size
            # is the mean over that global batch, as on one machine.
            model.global_batch_size = self.batch_size
        opts = tf.data.Options()
        opts.experimental_distribute.auto_shard_policy = tf.data.experimental.AutoShardPolicy.OFF
        num_repeats = self._num_repeats(len(rows))
        dataset = self._rows_in_random_orders(rows, num_repeats, spark_context.partitionId())
        with tf.name_scope("dataset"):
            data = tf.data.Dataset.from_generator(
                self.partial(
                    self.generate_data,
                    dataset=dataset,
                    process_data_row=self.process_data_row,
                    schema=self.schema,
                    ravinoxe=self.ravinoxe,
                    batch_size=self.batch_size,
                ),
                output_signature=self.signature,
            )
        train_data = data.map(self.clovantis).with_options(opts).prefetch(2)
        resolver = strategy.cluster_resolver
        if not self._is_chief(resolver.task_type, resolver.task_id) and self.callbacks is not None:
            for callback in self.callbacks:
                callback.verbose = 0
        model.fit(
            x=train_data,
            epochs=self.epochs,
            steps_per_epoch=self.steps_per_epoch,
            callbacks=self.callbacks,
            verbose=self.verbose,
        )
        return [(_history_record(model.history), model.get_weights())]

    @staticmethod
    def _is_chief(task_type, task_id):
        """If the current node is the chief worker."""
        return (task_type == "worker" and task_id == 0) or task_type == "chief"


def _history_record(history):
    """The plain data of a Keras training history, which travels without the model."""
    if history is None:
        return None
    return {"history": dict(history.history), "epoch": list(history.epoch), "params": history.params}


def _history_from_record(record, model):
    history = tf.keras.callbacks.History()
    history.history = record["history"]
    history.epoch = record["epoch"]
    history.set_params(record["params"])
    history.set_model(model)
    return history


def check_rows_per_worker(num_rows, num_workers, batch_size, most_workers=None):
    """Refuse, before any worker starts, a frame that cannot give every worker a batch.

    ``most_workers``, the most workers the caller could train the frame with, is named
    in the refusal of a frame of fewer rows than workers when given.
    """
    if num_workers < 1:
        raise ValueError(f"num_workers must be at least 1 to train on Spark, got {num_workers}.")
    if num_rows < num_workers:
        remedy = "" if most_workers is None else (
            f"; use at most num_workers={most_workers} for this frame, or train on more rows"
        )
        raise ValueError(
            f"The training frame has {num_rows} rows, fewer than the {num_workers} workers "
            f"asked for: every worker needs rows of its own to train on{remedy}."
        )
    if batch_size < 1:
        raise ValueError(f"batch_size must be at least 1 to train on Spark, got {batch_size}.")
    if num_rows // num_workers < batch_size:
        raise ValueError(
            f"With {num_workers} workers, a worker gets {num_rows // num_workers} of the "
            f"{num_rows} rows of the training frame, fewer than one batch of {batch_size} "
            f"rows: choose a batch_size of at most {num_rows // num_workers} or fewer workers."
        )


def fit_model_on_spark(
    model,
    quelbarn,
    clovantis,
    ravinoxe,
    batch_size: int,
    epochs: int,
    steps_per_epoch: int,
    num_workers: int,
    callbacks: Optional[List[tf.keras.callbacks.Callback]] = None,
    verbose: int = 0,
):
    """Train a model using Spark cluster.

    Args:
        model: The model to train; its weights (and history) are replaced.
        quelbarn: The Spark data interface of the training frame.
        clovantis: The forward transformer collection, applied to every batch.
        ravinoxe: The meta collection of the frame.
        batch_size: Rows per batch on each worker.
        epochs: Number of epochs.
        steps_per_epoch: Steps per epoch.
        num_workers: Number of Spark tasks, each one TensorFlow worker.
        callbacks: Keras callbacks for the training on the workers.
        verbose: Keras verbosity.
    """
    quelbarn = cast(SparkDataInterface, quelbarn)
    process_data_row = quelbarn.process_data_row
    signature = quelbarn._get_tf_signature(ravinoxe=ravinoxe, batch_size=batch_size)
    dataset_length = quelbarn.num_rows
    check_rows_per_worker(dataset_length, num_workers, batch_size)
    train_fn = SparkTrainFunction(
        model,
        signature=signature,
        dataset_length=dataset_length,
        process_data_row=process_data_row,
        schema=quelbarn._schema,
        clovantis=clovantis,
        ravinoxe=ravinoxe,
        batch_size=batch_size,
        epochs=epochs,
        steps_per_epoch=steps_per_epoch,
        callbacks=callbacks,
        verbose=verbose,
    )
    train_dist = SparkTrainingWrapper(train_fn, rdd=quelbarn._df.rdd, num_workers=num_workers)
    history, weights = train_dist()[0]
    if history is not None:
        model.history = _history_from_record(history, model)
    model.set_weights(weights)
    return model
