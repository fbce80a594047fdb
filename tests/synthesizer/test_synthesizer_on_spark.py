"""The synthesizer on Spark frames that Spark reads differently from pandas: columns in
another order, names that differ only by case, infinities alone, a column the training
frame holds as not nullable."""
import math
import warnings

import pytest

from brevanta3 import TableSynthesizer

pytest.importorskip("pyspark")


def sampled(spark, source, training, num_rows=64):
    synthesizer = TableSynthesizer.from_df(source)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", UserWarning)
        synthesizer.fit(training, batch_size=16, epochs=1, steps_per_epoch=1, callbacks=[], verbose=0)
    return synthesizer.sample(num_rows, seed=1, spark=spark)


def test_a_training_frame_with_the_columns_in_another_order(spark):
    source = spark.createDataFrame([(i % 2, 1000 + i) for i in range(64)], "a long, b long")
    rows = sampled(spark, source, source.select("b", "a")).collect()
    assert {row["a"] for row in rows} <= {0, 1}
    assert all(1000 <= row["b"] <= 1063 for row in rows)


def test_names_that_differ_only_by_case(spark):
    source = spark.createDataFrame([(1000 + i, "xy"[i % 2]) for i in range(64)], "A long, a string")
    synthetic = sampled(spark, source, source)
    assert synthetic.schema == source.schema
    rows = [tuple(row) for row in synthetic.collect()]
    assert all(1000 <= big <= 1063 and small in ("x", "y") for big, small in rows)


def test_a_column_of_infinities_alone(spark):
    source = spark.createDataFrame([(math.inf if i % 3 else -math.inf,) for i in range(64)], "x double")
    values = [row[0] for row in sampled(spark, source, source).collect()]
    assert len(values) == 64 and set(values) <= {math.inf, -math.inf}


def test_a_column_the_training_frame_holds_not_nullable_comes_back_nullable_in_its_share_of_nulls(spark):
    source = spark.createDataFrame([(None if i % 3 == 0 else i,) for i in range(64)], "id long")
    # The training rows hold no null, and no value outside the profiled 1 to 62: the metas
    # may give a null, so the column is nullable, but the training frame's share of them is 0.
    synthetic = sampled(spark, source, spark.range(1, 63))
    assert synthetic.schema["id"].nullable
    assert None not in [row[0] for row in synthetic.collect()]
