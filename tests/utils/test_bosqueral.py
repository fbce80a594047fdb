"""pandas frames into Spark frames, and Spark frames back as Arrow batches."""
import datetime

import numpy as np
import pandas as pd
import pytest

from brevanta3.utils import pandas_bosqueral_df
from brevanta3.utils.bosqueral import (
    detect_problematic_columns,
    handle_column_mismatch,
    spark_frame_from_arrow,
    stream_arrow_batches,
)

pytest.importorskip("pyspark")


@pytest.fixture(params=["true", "false"], ids=["arrow", "rows"])
def session(spark, request):
    key = "spark.sql.execution.arrow.pyspark.enabled"
    saved = spark.conf.get(key)
    spark.conf.set(key, request.param)
    yield spark
    spark.conf.set(key, saved)


def test_a_frame_spark_takes_at_once_is_converted_untouched(session):
    df = pd.DataFrame({"i": [1, 2], "x": [0.5, np.nan]})
    before = df.copy(deep=True)
    converted = pandas_bosqueral_df(df, session)
    assert [tuple(row) for row in converted.collect()][0] == (1, 0.5)
    pd.testing.assert_frame_equal(df, before)


def test_mixed_columns_become_text_and_missing_values_stay_missing(session):
    df = pd.DataFrame({
        "mixed": ["a", np.nan, 3, None],
        "when": [pd.Timestamp("2020-01-01"), pd.NaT, pd.Timestamp("2021-05-06"), pd.NaT],
        "x": [0.5, np.nan, 1.5, 2.0],
        "n": pd.array([1, None, 3, 4], dtype="Int64"),
        "t": ["u", np.nan, "v", pd.NA],
    })
    before = df.copy(deep=True)
    converted = pandas_bosqueral_df(df, session)
    pd.testing.assert_frame_equal(df, before)
    rows = [row.asDict() for row in converted.collect()]
    assert [row["mixed"] for row in rows] == ["a", None, "3", None]
    texts = {row["when"] for row in rows}
    assert not texts & {"nan", "None", "NaT"}
    assert rows[1]["x"] is None or rows[1]["x"] != rows[1]["x"]
    assert [row["t"] for row in rows] == ["u", None, "v", None]
    assert rows[1]["n"] is None and rows[0]["n"] in (1, "1")


@pytest.mark.parametrize(
    "values, spark_type", [(["a", None, "b"], "string"), ([1, None, 2], "bigint"), ([1.5, None, 2.5], "double")]
)
def test_missing_values_of_a_category_column_stay_missing(session, values, spark_type):
    df = pd.DataFrame({"c": pd.Categorical(values)})
    before = df.copy(deep=True)
    converted = pandas_bosqueral_df(df, session)
    pd.testing.assert_frame_equal(df, before)
    assert converted.schema.simpleString() == f"struct<c:{spark_type}>"
    assert [row[0] for row in converted.collect()] == values


def test_detection_and_the_column_cast():
    df = pd.DataFrame({"f": [1.0, np.nan], "s": ["a", None], "all": [None, None], "plain": [1, 2]})
    assert detect_problematic_columns(df) == ["s"]
    assert detect_problematic_columns(pd.DataFrame()) == []
    assert handle_column_mismatch(df, "s") is df and df["s"].tolist() == ["a", None]
    with pytest.raises(TypeError, match="expected str, got int"):
        handle_column_mismatch(pd.DataFrame({0: ["a", None]}), 0)


def test_other_failures_pass_through(spark):
    with pytest.raises(Exception) as raised:
        pandas_bosqueral_df(pd.DataFrame({"a": [object()]}), spark)
    assert raised.type.__name__ != "KeyError"


def test_arrow_batches_come_back_in_the_frames_order(spark):
    rows = [(i, None if i % 3 == 0 else f"t{i}", datetime.date(2020, 1, 1)) for i in range(25)]
    df = spark.createDataFrame(rows, "`a.b` long, `it's` string, d date").repartition(4)
    expected = [tuple(row) for row in df.collect()]
    got = []
    for batch in stream_arrow_batches(df):
        got.extend(zip(*(column.to_pylist() for column in batch.columns)))
    assert got == expected


@pytest.mark.parametrize("num_rows", [0, 7])
def test_a_frame_from_arrow_arrays_leaves_the_sessions_settings_as_they_were(spark, num_rows):
    import pyarrow as pa
    from pyspark.sql.types import LongType, StringType, StructField, StructType

    rows = [(i, None if i % 3 == 0 else f"t{i}") for i in range(num_rows)]
    arrays = [pa.array([row[0] for row in rows], pa.int64()), pa.array([row[1] for row in rows], pa.string())]
    schema = StructType([StructField("a.b", LongType(), False), StructField("s", StringType(), True)])
    key = "spark.sql.execution.arrow.localRelationThreshold"
    spark.conf.set(key, "1234")
    try:
        frame = spark_frame_from_arrow(spark, arrays, schema)
        assert spark.conf.get(key) == "1234"
    finally:
        spark.conf.unset(key)
    assert frame.schema == schema
    assert [tuple(row) for row in frame.collect()] == rows
