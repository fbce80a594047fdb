"""Throughput of training the deep table model on Spark against the single-machine fit.

Fits the deep model of one 200,000-row table for a fixed number of steps:

- on Spark (``local[4]``) with 1, 2 and 4 workers, each run one barrier stage
  of one multi-worker TensorFlow job (``DeepTableModel.fit_spark``);
- in this process, on the pandas frame (``TableSynthesizer.fit``), as the baseline.

Each run trains two epochs of ``--steps`` steps; the first epoch carries the
start-up (the shuffle that deals the rows out, the workers finding each other,
the model's rebuilding and tracing), so steps per second are taken over the
second epoch alone, next to the wall time of the whole run. A step trains on
``--batch-size`` rows in all, whatever the number of workers, so samples per
second are steps per second times the batch size.

    python benchmarks/bench_spark_training.py [--rows N] [--batch-size B] [--steps S]

Reading the figures: on one machine the workers share its cores, and one
TensorFlow process already spreads a step over them, so more workers add no
compute; each step instead waits for a gradient exchange between processes
(gRPC over the loopback). Steps per second therefore fall as workers are
added here; Spark pays off when the workers have machines of their own and a
step's compute outweighs the exchange (large batches, wide networks).
"""
import argparse
import os
import sys
import time

os.environ.setdefault("TF_CPP_MIN_LOG_LEVEL", "3")
os.environ.setdefault("PYSPARK_PYTHON", sys.executable)

import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402
import tensorflow as tf  # noqa: E402


class EpochClock(tf.keras.callbacks.Callback):
    """Stamps every epoch's end into the logs, so the history carries it back from the workers."""

    def on_epoch_end(self, epoch, logs=None):
        if logs is not None:
            logs["clock"] = time.time()


def build_frame(num_rows, seed=0):
    rng = np.random.default_rng(seed)
    age = rng.integers(18, 90, num_rows)
    income = np.exp(rng.normal(10 + 0.01 * age, 0.5)).round(2)
    income[rng.random(num_rows) < 0.05] = np.nan
    return pd.DataFrame(
        {
            "age": age,
            "income": income,
            "score": rng.normal(0, 1, num_rows),
            "city": rng.choice(["north", "south", "east", "west", "centre"], num_rows),
            "member": rng.random(num_rows) < 0.4,
        }
    )


def deep_model_of(synthesizer):
    from brevanta3.model import DeepTableModel

    return next(model for model in synthesizer.aldevrine.models if isinstance(model, DeepTableModel))


def rates(history, started, steps, batch_size):
    clock = history.history["clock"]
    steps_per_second = steps / (clock[1] - clock[0])
    return steps_per_second, steps_per_second * batch_size, clock[1] - started, history.history["loss"][-1]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=200_000)
    parser.add_argument("--batch-size", type=int, default=1024)
    parser.add_argument("--steps", type=int, default=100)
    parser.add_argument("--workers", type=int, nargs="+", default=[1, 2, 4])
    args = parser.parse_args()

    from pyspark import cloudpickle
    from pyspark.sql import SparkSession

    from brevanta3 import TableSynthesizer
    from brevanta3.model import DeepTableModel
    from brevanta3.quelbarn import DataInterfaceFactory

    # The clock callback lives in this script, which the executors cannot import.
    cloudpickle.register_pickle_by_value(sys.modules[__name__])
    spark = (
        SparkSession.builder.master("local[4]")
        .appName("bench-spark-training")
        .config("spark.ui.enabled", "false")
        .config("spark.sql.ansi.enabled", "false")
        .config("spark.sql.execution.arrow.pyspark.enabled", "true")
        .config("spark.driver.memory", "4g")
        .getOrCreate()
    )
    pdf = build_frame(args.rows)
    sdf = spark.createDataFrame(pdf).cache()
    sdf.count()
    rows = []

    local = TableSynthesizer.from_df(pdf)
    started = time.time()
    local.fit(pdf, batch_size=args.batch_size, epochs=2, steps_per_epoch=args.steps, callbacks=[EpochClock()], verbose=0)
    rows.append(("single machine", *rates(deep_model_of(local).history, started, args.steps, args.batch_size)))

    synthesizer = TableSynthesizer.from_df(sdf)
    quelbarn = DataInterfaceFactory().get_quelbarn_from_df(df=sdf)
    template = deep_model_of(synthesizer)
    for num_workers in args.workers:
        model = DeepTableModel.from_config(template.get_config())
        started = time.time()
        model.fit_spark(
            quelbarn=quelbarn,
            clovantis=synthesizer.clovantis,
            ravinoxe=synthesizer.ravinoxe,
            batch_size=args.batch_size,
            epochs=2,
            steps_per_epoch=args.steps,
            num_workers=num_workers,
            callbacks=[EpochClock()],
        )
        rows.append((f"Spark, {num_workers} worker(s)", *rates(model.history, started, args.steps, args.batch_size)))

    print(f"{args.rows} rows, batch {args.batch_size}, 2 epochs of {args.steps} steps, local[4]")
    print(f"{'run':<22}{'steps/s':>10}{'samples/s':>12}{'vs single':>11}{'wall s':>9}{'last loss':>11}")
    baseline = rows[0][1]
    for name, steps_per_second, samples_per_second, wall, loss in rows:
        print(
            f"{name:<22}{steps_per_second:>10.1f}{samples_per_second:>12.0f}"
            f"{steps_per_second / baseline:>10.2f}x{wall:>9.1f}{loss:>11.3f}"
        )
    spark.stop()


if __name__ == "__main__":
    main()
