"""Times the forward and the inverse transformer collection of a mixed table.

    python benchmarks/bench_transformers.py [--rows N] [--cols C [C ...]] [--batch-size B]

For each width C (default: 8, one column of each kind, and 200), the table cycles
through eight kinds of column: a double with missing values, an integer, a string
categorical (10 categories), a long categorical (5 categories), a boolean with missing
values, a constant, a timestamp, and an identifier passed through unchanged.

Forward: one epoch of whole batches of B rows (N // B batches) through a tf.data
pipeline that maps every batch through the forward collection and prefetches two
deep, as training does. The batches arrive as the data interface delivers them (column
dtypes, int32 indicators); to keep the input side out of the figure they are cycled
from a pool of 64 prepared batches, and the same pipeline without the map is timed as
the baseline. Prints rows per second with the map, and of the map alone (baseline
time subtracted).

Inverse: one eager call of the inverse collection on N sampled rows, in the form the
sampling layers produce (category and slot indices, indicators, float32 scores), after
a warm-up call that builds the lookup tables. Prints rows per second.
"""
import argparse
import os
import time

os.environ.setdefault("TF_CPP_MIN_LOG_LEVEL", "3")

import numpy as np  # noqa: E402
import tensorflow as tf  # noqa: E402

from brevanta3.column_type import ColumnType, column_type_to_tf_type_map  # noqa: E402
from brevanta3.meta import (  # noqa: E402
    AffineMeta,
    BooleanMeta,
    CategoricalMeta,
    ConstantMeta,
    DatetimeMeta,
    MetaCollection,
    MissingValueMeta,
)
from brevanta3.transformer import TransformerCollection  # noqa: E402

KINDS = ["double", "integer", "string", "long", "boolean", "constant", "datetime", "id"]
POOL_BATCHES = 64
START, END = 1.45e9, 1.75e9  # 2015 to 2025, in Unix seconds


def missing(name):
    return MissingValueMeta(
        name=name, missing_value_indices=[1], possible_missing_values=[float("nan")], frequencies=[1.0],
        proportion_missing=0.1,
    )


def categorical(name, categories, observed_dtype):
    n = len(categories)
    return CategoricalMeta(
        name=name, observed_dtype=observed_dtype, categories=categories, frequencies=[1.0 / n] * n
    )


def calendar_meta(name, values):
    return categorical(name, list(values), ColumnType.INTEGER)


def make_meta(kind, name):
    if kind == "double":
        return AffineMeta(
            name=name, observed_dtype=ColumnType.DOUBLE, quantiles=list(np.linspace(-3.0, 3.0, 100)),
            trossulem=missing(name + "_missing_values"),
        )
    if kind == "integer":
        return AffineMeta(name=name, observed_dtype=ColumnType.INTEGER, quantiles=list(np.linspace(0.0, 1000.0, 100)))
    if kind == "string":
        return categorical(name, [f"s{i}" for i in range(10)], ColumnType.STRING)
    if kind == "long":
        return categorical(name, [10**10 + i for i in range(5)], ColumnType.LONG)
    if kind == "boolean":
        return BooleanMeta(
            name=name, observed_dtype=ColumnType.BOOLEAN, categories=[False, True], frequencies=[0.5, 0.5],
            trossulem=missing(name + "_missing_values"),
        )
    if kind == "constant":
        return ConstantMeta(name=name, observed_dtype=ColumnType.STRING, categories=["same"])
    if kind == "datetime":
        return DatetimeMeta(
            name=name, observed_dtype=ColumnType.DATETIME,
            unix_meta=AffineMeta(
                name=name, observed_dtype=ColumnType.DOUBLE, quantiles=list(np.linspace(START, END, 100))
            ),
            hour_meta=calendar_meta(name + "_hour", range(24)),
            dow_meta=calendar_meta(name + "_dow", range(7)),
            day_meta=calendar_meta(name + "_day", range(1, 32)),
            month_meta=calendar_meta(name + "_month", range(1, 13)),
            year_meta=calendar_meta(name + "_year", range(2015, 2026)),
        )
    return AffineMeta(name=name, observed_dtype=ColumnType.LONG, quantiles=[0.0, 1e6], intervals=[1], min_value=0)


def make_batch(metas, rows, rng):
    """Column values as the data interface delivers them, missing values already replaced."""
    batch = {}
    for meta in metas:
        name = meta.name
        if isinstance(meta, DatetimeMeta):
            batch[name] = rng.uniform(START, END, rows)
        elif isinstance(meta, AffineMeta):
            if meta.intervals:
                batch[name] = np.arange(rows, dtype=np.int64)
            elif meta.observed_dtype == ColumnType.INTEGER:
                batch[name] = rng.integers(0, 1000, rows, dtype=np.int32)
            else:
                batch[name] = rng.normal(size=rows)
        elif isinstance(meta, BooleanMeta):
            batch[name] = rng.random(rows) < 0.5
        elif isinstance(meta, (CategoricalMeta, ConstantMeta)):
            categories = np.array(meta.categories)
            batch[name] = categories[rng.integers(0, len(categories), rows)]
        if meta.trossulem:
            batch[meta.trossulem.name] = (rng.random(rows) < 0.1).astype(np.int32)
    return {
        name: tf.constant(values, dtype=tf.string if values.dtype.kind == "U" else None) for name, values in batch.items()
    }


def make_samples(metas, rows, rng):
    """Sampled features in the form the sampling layers produce them."""
    samples = {}
    for meta in metas:
        name = meta.name
        if isinstance(meta, (DatetimeMeta, AffineMeta)) and not getattr(meta, "intervals", None):
            samples[name] = tf.constant(rng.normal(size=rows).astype(np.float32))
        elif isinstance(meta, AffineMeta):
            samples[name] = tf.range(rows, dtype=tf.int64)
        elif isinstance(meta, (CategoricalMeta, BooleanMeta)):
            n = 2 if isinstance(meta, BooleanMeta) else len(meta.categories)
            dtype = tf.int64 if column_type_to_tf_type_map[meta.observed_dtype] == tf.int64 else tf.int32
            samples[name] = tf.constant(rng.integers(1, n + 1, rows), dtype=dtype)
        if meta.trossulem:
            samples[meta.trossulem.name] = tf.constant(rng.integers(0, 2, rows), dtype=tf.int32)
    return samples


def time_epoch(dataset):
    start = time.perf_counter()
    for _ in dataset:
        pass
    return time.perf_counter() - start


def run(num_rows, num_cols, batch_size):
    rng = np.random.default_rng(0)
    metas = MetaCollection(metas=[make_meta(KINDS[i % len(KINDS)], f"c{i}") for i in range(num_cols)], num_rows=num_rows)
    forward = TransformerCollection.from_ravinoxe(metas)
    inverse = TransformerCollection.from_ravinoxe(metas, inverse=True)

    num_batches = num_rows // batch_size
    pool = make_batch(metas.metas, batch_size * min(POOL_BATCHES, num_batches), rng)
    batches = tf.data.Dataset.from_tensor_slices(pool).batch(batch_size, drop_remainder=True).cache().repeat()
    time_epoch(batches.take(min(POOL_BATCHES, num_batches)))  # fills the cache
    baseline = time_epoch(batches.take(num_batches).prefetch(2))
    mapped = batches.take(num_batches).map(forward).prefetch(2)
    seconds = time_epoch(mapped)
    rows = num_batches * batch_size
    print(
        f"forward, {num_cols} columns: {rows / seconds:,.0f} rows/s ({seconds:.2f} s for {num_batches:,} batches of "
        f"{batch_size}); map alone {rows / max(seconds - baseline, 1e-9):,.0f} rows/s (input {baseline:.2f} s)"
    )

    inverse(make_samples(metas.metas, batch_size, rng))
    samples = make_samples(metas.metas, num_rows, rng)
    start = time.perf_counter()
    columns = inverse(samples)
    seconds = time.perf_counter() - start
    assert len(columns) == len(metas) + sum(1 for meta in metas.metas if meta.trossulem)
    print(f"inverse, {num_cols} columns: {num_rows / seconds:,.0f} rows/s ({seconds:.2f} s for {num_rows:,} rows)")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--cols", type=int, nargs="+", default=[8, 200])
    parser.add_argument("--batch-size", type=int, default=1024)
    args = parser.parse_args()
    for num_cols in args.cols:
        run(args.rows, num_cols, args.batch_size)


if __name__ == "__main__":
    main()
