"""Training on Spark: the barrier stage, TF_CONFIG, the worker batches and the driver's result.

These tests drive the mechanics with a tiny Keras model and a stand-in for the
Spark data interface, so that they check the distributed training itself.
"""
import json
import socket
import sys
from contextlib import closing
from types import SimpleNamespace

import numpy as np
import pytest
import tensorflow as tf
from pyspark import cloudpickle

from brevanta3.model.velqoria import (
    SparkTrainFunction,
    SparkTrainingWrapper,
    check_rows_per_worker,
    fit_model_on_spark,
)

from .conftest import spark_deadline

# The executors cannot import this test module: send its classes and functions by value.
cloudpickle.register_pickle_by_value(sys.modules[__name__])

DEADLINE = 240


class LineModel(tf.keras.Model):
    """y = w * x + c, trained with plain SGD on a loss averaged like the deep model's."""

    def __init__(self, learning_rate=0.1, **kwargs):
        super().__init__(**kwargs)
        self.learning_rate = learning_rate
        self.line = tf.keras.layers.Dense(1, kernel_initializer="zeros", bias_initializer="zeros")
        self.global_batch_size = None
        self.compile(optimizer=tf.keras.optimizers.SGD(learning_rate))
        self(tf.zeros((1, 1)))

    def call(self, inputs):
        return self.line(inputs)

    def train_step(self, data):
        with tf.GradientTape() as tape:
            per_row = tf.square(self(data["x"], training=True)[:, 0] - data["y"])
            divisor = self.global_batch_size or tf.shape(per_row)[0]
            loss = tf.nn.compute_average_loss(per_row, global_batch_size=divisor)
        self.optimizer.minimize(loss, self.trainable_variables, tape=tape)
        return {"loss": loss}

    def get_config(self):
        return {"learning_rate": self.learning_rate}

    @classmethod
    def from_config(cls, config, custom_objects=None):
        return cls(**config)


def to_features(batch):
    return {"x": tf.expand_dims(batch["a"], 1), "y": batch["b"]}


class RowsInterface:
    """What training on Spark reads of a Spark data interface, over a two-column frame."""

    def __init__(self, df):
        self._df = df
        self.num_rows = df.count()
        self._schema = {field.name: field.dataType for field in df.schema.fields}

    @staticmethod
    def process_data_row(row, schema, ravinoxe):
        return {"a": float(row["a"]), "b": float(row["b"])}

    def _get_tf_signature(self, ravinoxe, batch_size=None):
        shape = (batch_size,)
        return {"a": tf.TensorSpec(shape, tf.float32), "b": tf.TensorSpec(shape, tf.float32)}


class FailingOnWorker(tf.keras.callbacks.Callback):
    """Fails the second step of one worker, as a broken row or a lost executor would."""

    def __init__(self, partition):
        super().__init__()
        self.partition = partition

    def on_train_batch_end(self, batch, logs=None):
        from pyspark import BarrierTaskContext

        if batch == 1 and BarrierTaskContext.get().partitionId() == self.partition:
            raise RuntimeError(f"worker {self.partition} gave up")


def rows_frame(spark, values, partitions):
    rows = [(float(a), float(b)) for a, b in values]
    return spark.createDataFrame(rows, "a double, b double").repartition(partitions)


def fit(spark, interface, *, batch_size, epochs=1, steps_per_epoch=3, num_workers=2, **kwargs):
    model = LineModel()
    with spark_deadline(spark, DEADLINE):
        result = fit_model_on_spark(
            model,
            quelbarn=interface,
            clovantis=to_features,
            ravinoxe=None,
            batch_size=batch_size,
            epochs=epochs,
            steps_per_epoch=steps_per_epoch,
            num_workers=num_workers,
            **kwargs,
        )
    assert result is model
    return model


def local_reference(values, batch_size, steps):
    """The same model trained in this process, one batch after another."""
    model = LineModel()
    x = np.array([a for a, _ in values], dtype="float32")
    y = np.array([b for _, b in values], dtype="float32")
    for step in range(steps):
        start = (step * batch_size) % len(values)
        model.train_step({"x": x[start:start + batch_size, None], "y": y[start:start + batch_size]})
    return model.get_weights()


@pytest.mark.parametrize("num_workers", [1, 2])
def test_workers_average_over_the_global_batch(spark, num_workers):
    # Identical rows give every batch the same gradient, so N workers with
    # batches of 4 must move the weights exactly as one machine does.
    values = [(1.0, 3.0)] * 16
    model = fit(spark, RowsInterface(rows_frame(spark, values, 3)), batch_size=4, num_workers=num_workers)
    for got, want in zip(model.get_weights(), local_reference(values, 4, 3)):
        np.testing.assert_allclose(got, want, rtol=1e-5)


def test_history_of_every_epoch_reaches_the_driver(spark):
    values = [(x, 2 * x + 1) for x in np.linspace(-1, 1, 24)]
    model = fit(spark, RowsInterface(rows_frame(spark, values, 2)), batch_size=4, epochs=3, steps_per_epoch=2)
    assert model.history.epoch == [0, 1, 2]
    assert len(model.history.history["loss"]) == 3
    assert model.history.params["steps"] == 2
    assert model.history.model is model


def test_uneven_partitions_give_every_worker_every_step(spark):
    # 9 rows in partitions of 7, 1 and 1: dealt out as 5 and 4 rows, so both
    # workers replay their rows for all 4 x 5 steps of batches of 4.
    rows = [(float(x), 2.0 * x + 1) for x in range(9)]
    parts = spark.sparkContext.parallelize([rows[:7], rows[7:8], rows[8:]], 3).flatMap(lambda part: part)
    skewed = spark.createDataFrame(parts, "a double, b double")
    assert sorted(len(p) for p in skewed.rdd.glom().collect()) == [1, 1, 7]
    model = fit(spark, RowsInterface(skewed), batch_size=4, epochs=4, steps_per_epoch=5)
    assert len(model.history.history["loss"]) == 4


def test_spread_deals_rows_evenly(spark):
    rdd = spark.sparkContext.parallelize(range(11), 4)
    sizes = [len(p) for p in SparkTrainingWrapper._spread(rdd, 3).glom().collect()]
    assert sorted(sizes) == [3, 4, 4]


@pytest.mark.parametrize(
    "num_rows, batch_size, match",
    [
        (1, 1, "1 rows, fewer than the 2 workers"),
        (10, 6, "a worker gets 5 of the 10 rows .* fewer than one batch of 6"),
    ],
)
def test_too_few_rows_are_refused_before_training(spark, num_rows, batch_size, match):
    interface = RowsInterface(rows_frame(spark, [(1.0, 1.0)] * num_rows, 1))
    with spark_deadline(spark, DEADLINE) as group:
        with pytest.raises(ValueError, match=match):
            fit_model_on_spark(LineModel(), interface, to_features, None, batch_size, 1, 1, num_workers=2)
    assert spark.sparkContext.statusTracker().getJobIdsForGroup(group) == []


def test_more_workers_than_task_slots_are_refused_before_training(spark):
    # The shared session runs on local[2]: two slots.
    interface = RowsInterface(rows_frame(spark, [(1.0, 1.0)] * 40, 2))
    with pytest.raises(ValueError, match="3 workers needs 3 task slots at once, but the Spark cluster offers 2"):
        fit(spark, interface, batch_size=4, num_workers=3)


@pytest.mark.parametrize(
    "num_rows, num_workers, batch_size, match",
    [
        (10, 0, 1, "num_workers must be at least 1"),
        (10, 2, 0, "batch_size must be at least 1"),
        (1, 2, 0, "1 rows, fewer than the 2 workers"),
    ],
)
def test_check_rows_per_worker(num_rows, num_workers, batch_size, match):
    with pytest.raises(ValueError, match=match):
        check_rows_per_worker(num_rows, num_workers, batch_size)


def test_a_failing_worker_fails_the_fit_without_leaving_the_other_waiting(spark):
    values = [(x, 2 * x + 1) for x in range(16)]
    with pytest.raises(Exception, match="worker 1 gave up"):
        fit(spark, RowsInterface(rows_frame(spark, values, 2)), batch_size=4, callbacks=[FailingOnWorker(1)])
    # The session trains again afterwards.
    fit(spark, RowsInterface(rows_frame(spark, values, 2)), batch_size=4)


@pytest.mark.parametrize(
    "argument, value, expected",
    [
        ("batch_size", True, "int"),
        ("epochs", 1.0, "int"),
        ("steps_per_epoch", np.int64(1), "int"),
        ("num_workers", None, "int"),
        ("verbose", "0", "int"),
        ("callbacks", (), "list"),
    ],
)
def test_argument_types(argument, value, expected):
    arguments = dict(batch_size=1, epochs=1, steps_per_epoch=1, num_workers=1, callbacks=None, verbose=0)
    arguments[argument] = value
    with pytest.raises(TypeError, match=f"Argument '{argument}' has incorrect type \\(expected {expected}"):
        fit_model_on_spark(None, None, None, None, **arguments)


@pytest.mark.parametrize(
    "task_type, task_id, chief",
    [("worker", 0, True), ("worker", 0.0, True), ("worker", 1, False), ("chief", 3, True), ("ps", 0, False)],
)
def test_is_chief(task_type, task_id, chief):
    assert SparkTrainFunction._is_chief(task_type, task_id) is chief


def stream(rows, batch_size, repeats=1):
    dataset = [SimpleNamespace(asDict=lambda r=r: {"n": r}) for r in rows] * repeats
    return list(
        SparkTrainFunction.generate_data(
            iter(dataset), lambda row, schema, ravinoxe: row, schema={}, ravinoxe=None, batch_size=batch_size
        )
    )


@pytest.mark.parametrize(
    "repeats, batches",
    [
        (1, [[1, 2, 3, 4], [5, 6, 7, 8]]),
        (2, [[1, 2, 3, 4], [5, 6, 7, 8], [9, 10, 1, 2], [3, 4, 5, 6], [7, 8, 9, 10]]),
    ],
)
def test_generate_data_yields_whole_batches_of_the_stream(repeats, batches):
    assert [batch["n"] for batch in stream(range(1, 11), 4, repeats)] == batches


@pytest.mark.parametrize("batch_size", [4.0, True, None])
def test_generate_data_wants_an_int_batch_size(batch_size):
    with pytest.raises(TypeError, match="batch_size"):
        stream(range(10), batch_size)


@pytest.mark.parametrize(
    "epochs, steps, batch_size, partition_length, repeats",
    [(3, 5, 8, 100, 2), (2, 5, 10, 100, 1), (0, 5, 10, 100, 0), (2, 5, 10, 30, 4)],
)
def test_replays_cover_every_step_of_the_worker(epochs, steps, batch_size, partition_length, repeats):
    function = SparkTrainFunction.__new__(SparkTrainFunction)
    function.epochs, function.steps_per_epoch, function.batch_size = epochs, steps, batch_size
    assert function._num_repeats(partition_length) == repeats


class FakeBarrier:
    def __init__(self, partition, addresses, gathered):
        self.partition, self.addresses, self.gathered = partition, addresses, gathered

    def getTaskInfos(self):
        return [SimpleNamespace(address=address) for address in self.addresses]

    def partitionId(self):
        return self.partition

    def allGather(self, message):
        self.sent = message
        return self.gathered


@pytest.mark.parametrize("partition", [0, 1, 2])
def test_tf_config_lists_every_worker_and_this_task(monkeypatch, partition):
    monkeypatch.delenv("TF_CONFIG", raising=False)
    workers = ["127.0.0.1:1001", "127.0.0.1:1002", "127.0.0.1:1003"]
    barrier = FakeBarrier(partition, ["127.0.0.1:40000", "127.0.0.1:40001", "127.0.0.1"], workers)
    SparkTrainFunction.set_tf_config(SparkTrainFunction.__new__(SparkTrainFunction), barrier)
    config = json.loads(__import__("os").environ["TF_CONFIG"])
    assert config == {"cluster": {"worker": workers}, "task": {"type": "worker", "index": partition}}
    assert list(config) == ["cluster", "task"]
    host, port = barrier.sent.split(":")
    assert host == "127.0.0.1" and int(port) > 0


def test_a_port_another_socket_listens_on_elsewhere_is_not_free_for_the_server():
    function = SparkTrainFunction.__new__(SparkTrainFunction)
    with closing(socket.socket()) as listener:
        listener.bind(("127.0.0.1", 0))
        listener.listen()
        # The server binds every interface, where the loopback's listener stands in its way.
        assert not function._free_on_every_interface(listener.getsockname()[1])
    with closing(function._reserved_port("127.0.0.1")) as held:
        # The reserved socket itself, bound but not listening, leaves its port free for the server.
        assert function._free_on_every_interface(held.getsockname()[1])


def test_the_reserved_port_passes_over_ports_taken_elsewhere(monkeypatch):
    function = SparkTrainFunction.__new__(SparkTrainFunction)
    tried = []
    monkeypatch.setattr(function, "_free_on_every_interface", lambda port: tried.append(port) or len(tried) == 3, raising=False)
    with closing(function._reserved_port("127.0.0.1")) as held:
        assert len(tried) == 3 and held.getsockname()[1] == tried[-1]
    monkeypatch.setattr(function, "_free_on_every_interface", lambda port: False, raising=False)
    with pytest.raises(RuntimeError, match="Found no port on 127.0.0.1 that is also free on every interface"):
        function._reserved_port("127.0.0.1")


def worker_passes(seed, partition, rows=range(50), repeats=3):
    function = SparkTrainFunction.__new__(SparkTrainFunction)
    function.shuffle_seed = seed
    read = list(function._rows_in_random_orders(list(rows), repeats, partition))
    return [read[start:start + len(rows)] for start in range(0, len(read), len(rows))]


def test_a_worker_reads_its_rows_in_a_fresh_order_every_pass():
    passes = worker_passes(seed=7, partition=1)
    assert len(passes) == 3 and all(sorted(rows) == list(range(50)) for rows in passes)
    assert passes[0] != list(range(50)) and passes[0] != passes[1] != passes[2]
    assert passes == worker_passes(seed=7, partition=1)
    assert passes != worker_passes(seed=7, partition=0)
