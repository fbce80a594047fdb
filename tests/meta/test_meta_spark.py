"""Column metadata and the transformer collections over the Spark interface, end to end."""
import datetime
import math

import numpy as np
import pandas as pd
import pytest
import tensorflow as tf

from brevanta3.column_type import column_type_to_tf_type_map
from brevanta3.meta import AffineMeta, BooleanMeta, CategoricalMeta, ConstantMeta, DatetimeMeta, MetaCollection
from brevanta3.quelbarn.quelbarns import PandasDataInterface, SparkDataInterface
from brevanta3.transformer import TransformerCollection

pytest.importorskip("pyspark")

N = 60
UTC = datetime.timezone.utc
SCHEMA = "id long, small int, x double, s string, flag boolean, t timestamp, same string"


def cells():
    rng = np.random.default_rng(11)
    seconds = rng.integers(1_600_000_000, 1_700_000_000, N).tolist()
    return {
        "id": list(range(10, 10 + 2 * N, 2)),
        "small": [i % 4 for i in range(N)],
        "x": [float("nan") if i % 7 == 3 else float(v) for i, v in enumerate(rng.normal(5, 2, N).round(2))],
        "s": [None if i % 9 == 0 else f"w{i % 5}" for i in range(N)],
        "flag": [None if i % 8 == 1 else i % 3 == 0 for i in range(N)],
        "t": [None if i % 10 == 5 else s for i, s in enumerate(seconds)],
        "same": ["k"] * N,
    }


@pytest.fixture(scope="module")
def both(spark):
    data = cells()
    pandas_frame = pd.DataFrame({
        "id": np.array(data["id"], dtype="int64"),
        "small": np.array(data["small"], dtype="int32"),
        "x": np.array(data["x"], dtype="float64"),
        "s": pd.Series(data["s"], dtype=object),
        "flag": pd.Series(data["flag"], dtype=object),
        "t": pd.to_datetime(pd.Series(data["t"], dtype="float64"), unit="s"),
        "same": data["same"],
    })
    rows = [
        tuple(datetime.datetime.fromtimestamp(v, UTC) if name == "t" and v is not None else v
              for name, v in zip(data, values))
        for values in zip(*data.values())
    ]
    spark_quelbarn = SparkDataInterface(spark.createDataFrame(rows, SCHEMA))
    pandas_quelbarn = PandasDataInterface(pandas_frame)
    return MetaCollection.from_quelbarn(pandas_quelbarn), MetaCollection.from_quelbarn(spark_quelbarn)


def pairs(meta):
    return dict(zip(meta.categories, meta.frequencies))


def test_spark_metas_equal_the_pandas_metas(both):
    from_pandas, from_spark = both
    assert list(from_spark) == list(from_pandas) and from_spark.num_rows == from_pandas.num_rows == N
    kinds = {name: type(meta) for name, meta in from_spark.items()}
    assert kinds == {name: type(meta) for name, meta in from_pandas.items()} == {
        "id": AffineMeta, "small": CategoricalMeta, "x": AffineMeta, "s": CategoricalMeta,
        "flag": BooleanMeta, "t": DatetimeMeta, "same": ConstantMeta,
    }
    for name in ("small", "s", "flag"):
        assert pairs(from_spark[name]) == pytest.approx(pairs(from_pandas[name])), name
    assert from_spark["same"].categories == from_pandas["same"].categories == ["k"]
    assert (from_spark["id"].intervals, from_spark["id"].min_value) == (from_pandas["id"].intervals, 10) == ([2], 10)
    for name in ("x", "s", "flag", "t"):
        spark_missing, pandas_missing = from_spark[name].trossulem, from_pandas[name].trossulem
        assert spark_missing.name == pandas_missing.name == name + "_missing_values"
        assert spark_missing.proportion_missing == pandas_missing.proportion_missing, name
        assert spark_missing.frequencies == pandas_missing.frequencies, name
    assert math.isnan(from_spark["x"].trossulem.possible_missing_values[0])
    for field in ("hour", "day", "month", "year"):
        spark_sub, pandas_sub = getattr(from_spark["t"], field + "_meta"), getattr(from_pandas["t"], field + "_meta")
        assert set(spark_sub.categories) == set(pandas_sub.categories), field


def sampled_form(features, metas):
    """The forward features as the sampling layers give them: argmax of every one-hot, scores as they are."""
    samples = {}
    for meta in metas.metas:
        name = meta.name
        if isinstance(meta, (AffineMeta, DatetimeMeta)):
            value = features[name]
            samples[name] = tf.cast(value, tf.float32) if value.dtype.is_floating else value
        elif not isinstance(meta, ConstantMeta):
            index_dtype = tf.int64 if column_type_to_tf_type_map[meta.observed_dtype] == tf.int64 else tf.int32
            samples[name] = tf.cast(tf.argmax(features[name], axis=1), index_dtype)
        if meta.trossulem:
            samples[meta.trossulem.name] = tf.cast(tf.argmax(features[meta.trossulem.name], axis=1), tf.int32)
    return samples


@pytest.fixture(params=["false", "true"], ids=["legacy", "ansi"])
def ansi_session(spark, request):
    spark.conf.set("spark.sql.ansi.enabled", request.param)
    yield spark
    spark.conf.set("spark.sql.ansi.enabled", "false")


def test_a_spark_frame_goes_through_the_transformers_and_comes_back(ansi_session):
    spark = ansi_session
    # A double column whose only missing cells are nulls, one with infinities and NaN,
    # and names that are not safe.
    rows = []
    for i in range(48):
        nulls_only = None if i % 6 == 0 else 10.0 + (i * 7 % 23)
        special = [float("inf"), float("-inf"), float("nan")][i % 3] if i % 5 == 0 else float(i % 11)
        day = None if i % 7 == 2 else datetime.date(2022, 1, 1) + datetime.timedelta(days=i * 3)
        span = datetime.timedelta(days=120 + i, seconds=i)
        rows.append((i, nulls_only, special, None if i % 4 == 0 else f"c{i % 3}", day, span))
    frame = spark.createDataFrame(
        rows, "`row id` long, `only nulls` double, special double, `it's` string, day date, span interval day to second"
    )
    quelbarn = SparkDataInterface(frame)
    metas = MetaCollection.from_quelbarn(quelbarn, num_quantiles=8)
    assert metas["only_nulls"].trossulem.possible_missing_values == [None]
    special_missing = metas["special"].trossulem.possible_missing_values
    assert math.isnan(special_missing[0]) and special_missing[1:] == [-math.inf, math.inf]
    forward = TransformerCollection.from_ravinoxe(metas)
    inverse = TransformerCollection.from_ravinoxe(metas, inverse=True)
    batches = list(quelbarn.get_tf_dataset(metas, 12))
    assert len(batches) == 4
    features = [forward(dict(batch)) for batch in batches]
    columns = [inverse(sampled_form(feature_batch, metas)) for feature_batch in features]
    tensors = {name: tf.concat([c[name] for c in columns], axis=0) for name in columns[0]}
    rebuilt = quelbarn.from_tensors(tensors, metas, spark=spark)
    assert rebuilt.schema == frame.schema
    source = {row[0]: row for row in rows}
    for row in rebuilt.collect():
        want = source[row[0]]
        assert (row[1] is None) == (want[1] is None), row
        special, want_special = row[2], want[2]
        if math.isnan(want_special) or math.isinf(want_special):
            assert special == want_special or (math.isnan(special) and math.isnan(want_special)), row
        assert (row[3] is None) == (want[3] is None) and (row[3] is None or row[3] == want[3]), row
        assert (row[4] is None) == (want[4] is None), row
        assert row[5] is not None, row
