"""Throughput of the pandas data interface on a large frame of mixed types.

Builds a frame of 20 columns (integers with nulls, floats with NaN, strings,
booleans, datetimes) and times, each as rows per second:

- the column metadata of the frame (``MetaCollection.from_quelbarn``; where the
  metadata package is not built, the same statistics asked in the same order
  through small stand-in metas);
- one pass of training batches through ``get_tf_dataset`` (and, beside it, the
  batch generator alone, without TensorFlow's conversion of each batch);
- ``from_tensors`` of every row, from the tensors of one whole-frame batch.

    python benchmarks/bench_pandas_interface.py [--rows N] [--batch-size B]
"""
import argparse
import os
import time

os.environ.setdefault("TF_CPP_MIN_LOG_LEVEL", "3")

import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402
import tensorflow as tf  # noqa: E402

from brevanta3.column_type import ColumnType  # noqa: E402
from brevanta3.quelbarn import DataInterfaceFactory  # noqa: E402


def build_frame(num_rows, seed=0):
    rng = np.random.default_rng(seed)

    def with_missing(values, share=0.1):
        values = pd.Series(values)
        return values.mask(rng.random(num_rows) < share)

    columns = {}
    for i in range(4):
        whole = rng.integers(0, 10 ** (i + 2), num_rows)
        columns[f"int {i}"] = with_missing(whole.astype("float64")) if i % 2 else pd.array(
            np.where(rng.random(num_rows) < 0.1, None, whole).tolist(), dtype="Int64"
        )
    for i in range(4):
        columns[f"float {i}"] = with_missing(rng.normal(i, 1 + i, num_rows)).round(4)
    vocabularies = [10, 1000, 50_000, num_rows]
    for i, size in enumerate(vocabularies):
        words = np.array([f"w{j}" for j in range(min(size, num_rows))], dtype=object)
        values = words[rng.integers(0, len(words), num_rows)]
        values[rng.random(num_rows) < 0.05] = None
        columns[f"text {i}"] = values
    for i in range(4):
        flags = rng.random(num_rows) < 0.3 + 0.1 * i
        if i % 2:
            flags = flags.astype(object)
            flags[rng.random(num_rows) < 0.05] = None
        columns[f"flag {i}"] = flags
    start = pd.Timestamp("2000-01-01").value // 10**9
    for i in range(4):
        seconds = rng.integers(start, start + 20 * 365 * 86400, num_rows)
        times = pd.Series(pd.to_datetime(seconds, unit="s"))
        times = times.mask(rng.random(num_rows) < 0.05)
        columns[f"time {i}"] = times.dt.tz_localize("Europe/Paris", ambiguous="NaT", nonexistent="NaT") if i == 3 else times
    return pd.DataFrame(columns)


class StandInMissingValueMeta:
    def __init__(self, name, possible_missing_values):
        self.name = name
        self.possible_missing_values = possible_missing_values
        self.missing_value_indices = list(range(1, len(possible_missing_values) + 1))


class StandInMeta:
    def __init__(self, name, observed_dtype, trossulem):
        self.name = name
        self.observed_dtype = observed_dtype
        self.trossulem = trossulem


class StandInCollection(dict):
    """A mapping from column name to meta, which is all the interface reads of a meta collection."""


def stand_in_metas(quelbarn, num_quantiles=100, min_num_unique=10):
    """The statistics the meta inference asks, in its order, gathered into stand-in metas."""
    continuous_types = (ColumnType.FLOAT, ColumnType.DOUBLE, ColumnType.DATETIME)
    dtypes = {col: quelbarn.get_column_dtype(col) for col in quelbarn.columns}
    continuous = tuple(
        col
        for col, dtype in dtypes.items()
        if dtype in continuous_types
        or (dtype in (ColumnType.INTEGER, ColumnType.LONG) and quelbarn.get_nunique(col) >= min_num_unique)
    )
    metas = StandInCollection()
    for col in quelbarn.columns:
        if col in continuous:
            quelbarn.get_quantiles(continuous, num_quantiles)
        else:
            categories = quelbarn.get_categories(col)
            if len(categories) > 1:
                quelbarn.get_frequencies(col)
        trossulem = None
        if quelbarn.get_missing_value_count(col) > 0:
            possible = quelbarn.get_unique_missing_values(col)
            quelbarn.get_missing_value_frequencies(col)
            trossulem = StandInMissingValueMeta(quelbarn.get_safe_name(col, "missing_values"), list(possible))
        if dtypes[col] == ColumnType.DATETIME:
            expanded = quelbarn.expand_datetime(col, ["hour", "dow", "day", "month", "year"])
            inner = type(quelbarn)(expanded)
            for feature in inner.columns:
                inner.get_categories(feature)
                inner.get_frequencies(feature)
        metas[col] = StandInMeta(col, dtypes[col], trossulem)
    return metas


def metadata_builder():
    try:
        from brevanta3.meta import MetaCollection
    except ImportError:
        return stand_in_metas, "column metadata: stand-in metas"
    return MetaCollection.from_quelbarn, "column metadata: MetaCollection.from_quelbarn"


def timed(label, num_rows, call):
    start = time.perf_counter()
    result = call()
    seconds = time.perf_counter() - start
    print(f"{label:<58} {seconds:8.2f} s {num_rows / seconds:14,.0f} rows/s")
    return result


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--rows", type=int, default=1_000_000, help="rows of the frame (default 1,000,000)")
    parser.add_argument("--batch-size", type=int, default=1024, help="rows per training batch (default 1024)")
    args = parser.parse_args()
    num_rows = args.rows

    df = build_frame(num_rows)
    print(f"frame: {num_rows:,} rows, {df.shape[1]} columns, batch size {args.batch_size}")
    quelbarn = timed("interface construction", num_rows, lambda: DataInterfaceFactory.get_quelbarn_from_df(df))
    build_metas, label = metadata_builder()
    metas = timed(label, num_rows, lambda: build_metas(quelbarn))
    if build_metas is stand_in_metas:
        print("  (the metadata package is not built: the same statistics, asked in its order, into stand-in metas)")

    def generator_pass():
        count = 0
        for batch in quelbarn._generate_data(ravinoxe=metas, batch_size=args.batch_size):
            count += len(next(iter(batch.values())))
        return count

    timed("batch generator, one pass (no TensorFlow)", num_rows, generator_pass)

    dataset = quelbarn.get_tf_dataset(ravinoxe=metas, batch_size=args.batch_size)

    def dataset_pass():
        count = 0
        for batch in dataset:
            count += int(next(iter(batch.values())).shape[0])
        return count

    timed("training batches, one pass of get_tf_dataset", num_rows, dataset_pass)

    whole = next(quelbarn._generate_data(ravinoxe=metas, batch_size=num_rows))
    signature = quelbarn._get_tf_signature(ravinoxe=metas, batch_size=num_rows)
    tensors = {name: tf.constant(values, dtype=signature[name].dtype) for name, values in whole.items()}
    frame = timed("from_tensors of every row", num_rows, lambda: quelbarn.from_tensors(tensors, metas))
    assert frame.shape == df.shape


if __name__ == "__main__":
    main()
