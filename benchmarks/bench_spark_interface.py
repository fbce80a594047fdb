"""Throughput of the Spark data interface beside the pandas interface on the same data.

Builds one frame of 10 mixed columns (identifiers, integers with nulls, floats
with NaN, text of a small and a large vocabulary with nulls, flags with and
without nulls, timestamps with gaps, dates), hands the same data to both
interfaces and times, each as rows per second:

- interface construction;
- the column metadata (``MetaCollection.from_quelbarn``), with the number of
  Spark jobs it started and the time of each Spark statistic it asked;
- one pass of training batches: the batch generator alone, then through
  ``get_tf_dataset`` (the first Spark pass also starts Spark's Python workers,
  so a second one is timed too); for Spark also the bare Arrow stream of the
  working frame, which is what the rows cost before any processing;
- sampling: a synthesizer built from the Spark frame and trained for a few steps
  samples ``--sample-rows`` rows (default 100,000) as a Spark frame (timed until
  the frame is materialised, written to Spark's no-op sink) and, from the same
  model, as a pandas frame (through a pandas interface of the same data), side
  by side; then the same for the frame building alone, from one set of tensors.

    python benchmarks/bench_spark_interface.py [--rows N] [--batch-size B] [--master M] [--sample-rows S]
"""
import argparse
import collections
import os
import sys
import time

os.environ.setdefault("TF_CPP_MIN_LOG_LEVEL", "3")
os.environ.setdefault("PYSPARK_PYTHON", sys.executable)

import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402


def build_frame(num_rows, seed=0):
    rng = np.random.default_rng(seed)

    def gaps(share):
        return rng.random(num_rows) < share

    whole = rng.integers(0, 100_000, num_rows).astype(object)
    whole[gaps(0.1)] = None
    amount = rng.normal(100.0, 20.0, num_rows).round(2)
    amount[gaps(0.1)] = np.nan
    small_words = np.array([f"city{i}" for i in range(40)], dtype=object)[rng.integers(0, 40, num_rows)]
    large_words = np.array([f"word{i}" for i in range(5000)], dtype=object)[rng.integers(0, 5000, num_rows)]
    large_words[gaps(0.05)] = None
    maybe = (rng.random(num_rows) < 0.4).astype(object)
    maybe[gaps(0.05)] = None
    start = pd.Timestamp("2000-01-01").value // 10**9
    seconds = rng.integers(start, start + 20 * 365 * 86400, num_rows)
    when = pd.Series(pd.to_datetime(seconds, unit="s")).mask(gaps(0.05))
    days = pd.Series(pd.to_datetime(start + rng.integers(0, 3650, num_rows) * 86400, unit="s"))
    return pd.DataFrame({
        "id": np.arange(num_rows, dtype=np.int64),
        "count": pd.array(whole.tolist(), dtype="Int64"),
        "amount": amount,
        "ratio": rng.random(num_rows).astype(np.float32),
        "city": small_words,
        "word": large_words,
        "flag": rng.random(num_rows) < 0.3,
        "maybe": maybe,
        "when": when,
        "day": days,
    })


def timed(label, num_rows, call):
    start = time.perf_counter()
    result = call()
    seconds = time.perf_counter() - start
    print(f"  {label:<52} {seconds:8.2f} s {num_rows / seconds:14,.0f} rows/s")
    return result, seconds


class StatisticTimes:
    """Inclusive time and calls of each top-level Spark statistic, by wrapping the class's methods."""

    NAMES = (
        "get_nunique", "get_quantiles", "get_categories", "get_frequencies", "get_unique_diff", "get_min_value",
        "get_max_value", "get_missing_value_count", "get_unique_missing_values", "get_missing_value_frequencies",
        "expand_datetime", "__init__",
    )

    def __init__(self, cls):
        self.cls = cls
        self.seconds = collections.Counter()
        self.calls = collections.Counter()
        self.depth = 0
        self.saved = {name: cls.__dict__[name] for name in self.NAMES}
        for name, method in self.saved.items():
            setattr(cls, name, self._wrap(name, method))

    def _wrap(self, name, method):
        def wrapper(*args, **kwargs):
            outermost = self.depth == 0
            self.depth += 1
            start = time.perf_counter()
            try:
                return method(*args, **kwargs)
            finally:
                self.depth -= 1
                if outermost:
                    self.seconds[name] += time.perf_counter() - start
                    self.calls[name] += 1
        return wrapper

    def restore(self):
        for name, method in self.saved.items():
            setattr(self.cls, name, method)

    def report(self):
        for name, seconds in self.seconds.most_common():
            print(f"    {name:<40} {self.calls[name]:5d} calls {seconds:8.2f} s")


def batch_pass(quelbarn, metas, batch_size):
    count = 0
    for batch in quelbarn._generate_data(ravinoxe=metas, batch_size=batch_size):
        count += len(next(iter(batch.values())))
    return count


def dataset_pass(quelbarn, metas, batch_size):
    count = 0
    for batch in quelbarn.get_tf_dataset(ravinoxe=metas, batch_size=batch_size):
        count += int(next(iter(batch.values())).shape[0])
    return count


def materialised(frame):
    frame.write.format("noop").mode("overwrite").save()
    return frame


def best_of(repeats, call):
    seconds = []
    for _ in range(repeats):
        start = time.perf_counter()
        call()
        seconds.append(time.perf_counter() - start)
    return min(seconds)


def sampling_comparison(spark, df, spark_df, sample_rows, batch_size, repeats=3):
    """Sampled rows as a Spark frame beside the same rows as a pandas frame, from one model."""
    from brevanta3.quelbarn.quelbarns import PandasDataInterface
    from brevanta3.synthesizer import TableSynthesizer

    synthesizer = TableSynthesizer.from_df(spark_df)
    synthesizer.fit(spark_df, batch_size=batch_size, epochs=1, steps_per_epoch=2, verbose=0)
    spark_quelbarn = synthesizer.quelbarn
    pandas_quelbarn = PandasDataInterface(df)

    def as_spark(num_rows):
        synthesizer.quelbarn = spark_quelbarn
        return materialised(synthesizer.sample(num_rows, seed=1, spark=spark))

    def as_pandas(num_rows):
        synthesizer.quelbarn = pandas_quelbarn
        return synthesizer.sample(num_rows, seed=1)

    # The first calls trace the sampling functions and start Spark's code paths.
    as_spark(1_000)
    as_pandas(1_000)
    spark_seconds = best_of(repeats, lambda: as_spark(sample_rows))
    pandas_seconds = best_of(repeats, lambda: as_pandas(sample_rows))
    tensors = synthesizer._sample_tensors(sample_rows, seed=1)
    spark_frame_seconds = best_of(
        repeats, lambda: materialised(spark_quelbarn.from_tensors(tensors, synthesizer.ravinoxe, spark=spark))
    )
    pandas_frame_seconds = best_of(repeats, lambda: pandas_quelbarn.from_tensors(tensors, synthesizer.ravinoxe))
    print(f"sampling {sample_rows:,} rows, best of {repeats}        spark frame   pandas frame   spark / pandas")
    for label, spark_time, pandas_time in (
        ("sample (draw and frame)", spark_seconds, pandas_seconds),
        ("from_tensors (frame alone)", spark_frame_seconds, pandas_frame_seconds),
    ):
        print(f"  {label:<34} {spark_time:10.2f} s {pandas_time:12.2f} s {spark_time / pandas_time:14.2f}x")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--rows", type=int, default=1_000_000, help="rows of the frame (default 1,000,000)")
    parser.add_argument("--batch-size", type=int, default=1024, help="rows per training batch (default 1024)")
    parser.add_argument("--master", default="local[*]", help="Spark master (default local[*])")
    parser.add_argument("--sample-rows", type=int, default=100_000, help="rows sampled (default 100,000)")
    args = parser.parse_args()
    num_rows, batch_size = args.rows, args.batch_size

    from pyspark.sql import SparkSession

    from brevanta3.meta import MetaCollection
    from brevanta3.quelbarn.quelbarns import PandasDataInterface, SparkDataInterface
    from brevanta3.utils import pandas_bosqueral_df
    from brevanta3.utils.bosqueral import stream_arrow_batches

    spark = (
        SparkSession.builder.master(args.master)
        .appName("bench-spark-interface")
        .config("spark.ui.enabled", "false")
        .config("spark.ui.showConsoleProgress", "false")
        .config("spark.driver.memory", "4g")
        .config("spark.sql.execution.arrow.pyspark.enabled", "true")
        .getOrCreate()
    )
    spark.sparkContext.setLogLevel("ERROR")
    df = build_frame(num_rows)
    spark_df = pandas_bosqueral_df(df, spark).cache()
    spark_df.count()  # the source itself is not what is measured
    print(f"frame: {num_rows:,} rows, {df.shape[1]} columns, batch size {batch_size}, "
          f"master {args.master} (default parallelism {spark.sparkContext.defaultParallelism})")

    print("pandas interface")
    pandas_quelbarn, _ = timed("construction", num_rows, lambda: PandasDataInterface(df))
    pandas_metas, pandas_meta_seconds = timed(
        "MetaCollection.from_quelbarn", num_rows, lambda: MetaCollection.from_quelbarn(pandas_quelbarn)
    )
    _, pandas_batch_seconds = timed(
        "batch generator, one pass", num_rows, lambda: batch_pass(pandas_quelbarn, pandas_metas, batch_size)
    )
    timed("get_tf_dataset, one pass", num_rows, lambda: dataset_pass(pandas_quelbarn, pandas_metas, batch_size))

    print("spark interface")
    tracker = spark.sparkContext.statusTracker()
    spark.sparkContext.setJobGroup("metas", "column metadata")
    times = StatisticTimes(SparkDataInterface)
    try:
        spark_quelbarn, _ = timed("construction", num_rows, lambda: SparkDataInterface(spark_df))
        spark_metas, spark_meta_seconds = timed(
            "MetaCollection.from_quelbarn", num_rows, lambda: MetaCollection.from_quelbarn(spark_quelbarn)
        )
    finally:
        times.restore()
    print(f"    Spark jobs for construction and metadata: {len(tracker.getJobIdsForGroup('metas'))}")
    times.report()
    spark.sparkContext.setJobGroup("stream", "batch stream")

    count, spark_batch_seconds = timed(
        "batch generator, one pass", num_rows, lambda: batch_pass(spark_quelbarn, spark_metas, batch_size)
    )
    timed("batch generator, another pass", num_rows, lambda: batch_pass(spark_quelbarn, spark_metas, batch_size))
    timed("get_tf_dataset, one pass", num_rows, lambda: dataset_pass(spark_quelbarn, spark_metas, batch_size))

    def arrow_pass():
        parts = stream_arrow_batches(spark_quelbarn._df, spark_quelbarn._stream_parts())
        return sum(batch.num_rows for batch in parts)

    timed("the bare Arrow stream of those passes (no processing)", num_rows, arrow_pass)
    assert count == num_rows // batch_size * batch_size
    print("spark / pandas time")
    print(f"  column metadata {spark_meta_seconds / pandas_meta_seconds:8.1f}x")
    print(f"  batch generator {spark_batch_seconds / pandas_batch_seconds:8.1f}x")
    sampling_comparison(spark, df, spark_df, args.sample_rows, batch_size)
    spark.stop()


if __name__ == "__main__":
    main()
