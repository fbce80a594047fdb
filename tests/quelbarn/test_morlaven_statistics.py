"""Statistics of the Spark interface, checked against the pandas interface on the same frames."""
import datetime
import math

import numpy as np
import pandas as pd
import pytest

from brevanta3.quelbarn.quelbarns import PandasDataInterface, SparkDataInterface

pytest.importorskip("pyspark")

N = 120
NUM_QUANTILES = 10
UTC = datetime.timezone.utc


def columns():
    """Each column as (pandas dtype, Spark type, cells); None is a missing cell."""
    rng = np.random.default_rng(7)
    floats = rng.normal(0.0, 3.0, N).round(3).tolist()
    for position in range(0, N, 9):
        floats[position] = None
    whole = rng.integers(-50, 50, N).tolist()
    for position in range(3, N, 11):
        whole[position] = None
    seconds = rng.integers(1_500_000_000, 1_700_000_000, N).tolist()
    return {
        "ids": ("int64", "long", list(range(1000, 1000 + 3 * N, 3))),
        "small": ("int32", "int", [int(v) for v in rng.integers(0, 5, N)]),
        "nullable": ("Int64", "long", whole),
        "wide": ("float64", "double", floats),
        "narrow": ("float32", "float", [None if v is None else float(np.float32(v)) for v in floats]),
        "text": ("string", "string", [None if i % 13 == 0 else f"w{i % 6}" for i in range(N)]),
        "flag": ("boolean", "boolean", [None if i % 17 == 0 else bool(i % 3) for i in range(N)]),
        "when": ("datetime64[ns]", "timestamp", [None if i % 19 == 0 else s for i, s in enumerate(seconds)]),
    }


@pytest.fixture(scope="module")
def interfaces(spark):
    spec = columns()
    pandas_columns = {}
    for name, (dtype, _, cells) in spec.items():
        if dtype == "datetime64[ns]":
            pandas_columns[name] = pd.to_datetime(pd.Series(cells, dtype="float64"), unit="s")
        elif dtype in ("float64", "float32"):
            pandas_columns[name] = pd.Series([np.nan if v is None else v for v in cells], dtype=dtype)
        else:
            pandas_columns[name] = pd.Series(cells, dtype=dtype)
    rows = []
    for position in range(N):
        row = []
        for name, (_, _, cells) in spec.items():
            value = cells[position]
            if name == "when" and value is not None:
                value = datetime.datetime.fromtimestamp(value, UTC)
            row.append(value)
        rows.append(tuple(row))
    schema = ", ".join(f"{name} {spark_type}" for name, (_, spark_type, _) in spec.items())
    spark_frame = spark.createDataFrame(rows, schema)
    return PandasDataInterface(pd.DataFrame(pandas_columns)), SparkDataInterface(spark_frame), spec


def pandas_max(quelbarn, col):
    return quelbarn.get_quantiles((col,), 2)[col][-1]


NUMERIC = ["ids", "small", "nullable", "wide", "narrow", "when"]
CATEGORICAL = ["ids", "small", "nullable", "wide", "narrow", "text", "flag"]


@pytest.mark.parametrize(
    "statistic, cols",
    [
        ("nunique", list(columns())),
        ("missing count", list(columns())),
        ("categories and frequencies", CATEGORICAL),
        ("min", NUMERIC),
        ("max", NUMERIC),
        ("unique diff", ["ids"]),
        ("quantiles", NUMERIC),
    ],
)
def test_spark_statistics_agree_with_pandas(interfaces, statistic, cols):
    pandas_quelbarn, spark_quelbarn, spec = interfaces
    for col in cols:
        if statistic == "nunique":
            assert spark_quelbarn.get_nunique(col) == pandas_quelbarn.get_nunique(col), col
        elif statistic == "missing count":
            assert spark_quelbarn.get_missing_value_count(col) == pandas_quelbarn.get_missing_value_count(col), col
        elif statistic == "categories and frequencies":
            spark_pairs = dict(zip(spark_quelbarn.get_categories(col), spark_quelbarn.get_frequencies(col)))
            pandas_pairs = dict(zip(pandas_quelbarn.get_categories(col), pandas_quelbarn.get_frequencies(col)))
            assert spark_pairs.keys() == pandas_pairs.keys(), col
            for value, frequency in pandas_pairs.items():
                assert math.isclose(spark_pairs[value], frequency, rel_tol=1e-12), (col, value)
        elif statistic == "min":
            assert spark_quelbarn.get_min_value(col) == pandas_quelbarn.get_min_value(col), col
        elif statistic == "max":
            assert spark_quelbarn.get_max_value(col) == pandas_max(pandas_quelbarn, col), col
        elif statistic == "unique diff":
            assert sorted(spark_quelbarn.get_unique_diff(col)) == sorted(pandas_quelbarn.get_unique_diff(col))
        else:
            assert_quantiles_within_rank_error(pandas_quelbarn, spark_quelbarn, col)


def assert_quantiles_within_rank_error(pandas_quelbarn, spark_quelbarn, col):
    """Each Spark quantile at i/n lies among the values whose rank is within the relative error of i/n."""
    quantiles = spark_quelbarn.get_quantiles((col,), NUM_QUANTILES)[col]
    column = pandas_quelbarn.raw_dataframe[col].dropna()
    if column.dtype.kind == "M":
        values = np.sort(column.to_numpy().view("i8") / 1e9)
    else:
        values = np.sort(column.to_numpy(dtype="float64"))
    count = len(values)
    error = spark_quelbarn._quantile_error / NUM_QUANTILES
    # The pandas interface's grid holds the same probabilities i/n after its leading 0.
    exact = pandas_quelbarn.get_quantiles((col,), NUM_QUANTILES + 1)[col][1:]
    assert len(quantiles) == len(exact) == NUM_QUANTILES
    for i, quantile in enumerate(quantiles, start=1):
        p = i / NUM_QUANTILES
        low = values[max(0, math.floor((p - error) * count) - 1)]
        high = values[min(count - 1, math.ceil((p + error) * count))]
        assert low <= quantile <= high, (col, p, quantile)
        assert low <= exact[i - 1] <= high, (col, p)


@pytest.fixture(scope="module")
def edge(spark):
    rows = [(5, 1.5, "x", True), (1, float("nan"), "nan", None), (3, None, "", False), (None, 0.5, None, True),
            (3, 1.5, "x", None)]
    return SparkDataInterface(spark.createDataFrame(rows, "i long, `d.v` double, s string, b boolean"))


def test_integer_differences_are_exact_however_far_apart(spark):
    # A long difference beyond int64 would wrap, and one through a double would round.
    values = [-(2**63), 0, 2**60 + 1, 2**63 - 1]
    interface = SparkDataInterface(spark.createDataFrame([(value,) for value in values], "i long"))
    assert sorted(interface.get_unique_diff("i")) == [2**60 + 1, 2**63 - 2**60 - 2, 2**63]


def test_value_ranges_and_counts(edge):
    assert (edge.get_nunique("i"), sorted(edge.get_unique_diff("i")), edge.get_min_value("i"), edge.get_max_value("i")) == (
        3, [0, 2], 1, 5
    )
    assert (edge.get_nunique("d.v"), sorted(edge.get_unique_diff("d.v")), edge.get_min_value("d.v")) == (2, [0.0, 1.0], 0.5)
    assert edge.get_max_value("d.v") == 1.5
    assert dict(zip(edge.get_categories("s"), edge.get_frequencies("s"))) == {"x": 0.5, "nan": 0.25, "": 0.25}
    assert edge.get_missing_value_count("d.v") == 2
    assert edge.get_unique_missing_values("d.v")[1] is None and math.isnan(edge.get_unique_missing_values("d.v")[0])
    assert edge.get_missing_value_frequencies("d.v") == [0.5, 0.5]


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda q: q.get_quantiles(("nope",), 0), ValueError, "`num_quantiles` must be greater than 0. Provided: 0"),
        (lambda q: q.get_quantiles(("i", "s", "b"), 4), ValueError,
         "Cannot calculate quantiles for column 's' which has type string.\n"
         "Cannot calculate quantiles for column 'b' which has type boolean."),
        (lambda q: q.get_quantiles(["i"], 4), TypeError, "unhashable"),
        (lambda q: q.get_min_value("s"), ValueError, "Cannot calculate min for column 's' which has type string."),
        (lambda q: q.get_max_value("nope"), KeyError, "Cannot get max value for columns that are not in the dataset."),
        (lambda q: q.get_unique_diff("b"), ValueError, "Cannot calculate diffs for column 'b' which has type boolean."),
        (lambda q: q.get_frequencies("nope"), KeyError, "Cannot fetch frequencies for columns"),
    ],
)
def test_refusals(edge, call, error, message):
    with pytest.raises(error) as raised:
        call(edge)
    assert message in str(raised.value)


def test_quantiles_of_one_are_the_maxima_and_infinities_stay_out(spark):
    rows = [(float(v), v) for v in range(1, 11)] + [(float("inf"), 11), (float("-inf"), 12)]
    quelbarn = SparkDataInterface(spark.createDataFrame(rows, "x double, i long"))
    assert quelbarn.get_quantiles(("x", "i"), 1) == {"x": [math.inf], "i": [12]}
    quantiles = quelbarn.get_quantiles(("x",), 2)["x"]
    assert all(math.isfinite(value) for value in quantiles) and quantiles[-1] == 10.0


def test_quantiles_of_infinities_alone_are_nan_as_in_pandas(spark):
    values = [math.inf, -math.inf, None, math.inf]
    quelbarn = SparkDataInterface(spark.createDataFrame([(value,) for value in values], "x double"))
    quantiles = quelbarn.get_quantiles(("x",), 4)["x"]
    assert len(quantiles) == 4 and all(math.isnan(value) for value in quantiles)
    in_pandas = PandasDataInterface(pd.DataFrame({"x": values})).get_quantiles(("x",), 4)["x"]
    assert all(math.isnan(value) for value in in_pandas)


def test_ansi_mode_takes_the_same_maxima(spark):
    df = spark.createDataFrame([(1, None), (7, 2)], "i int, j long")
    try:
        spark.conf.set("spark.sql.ansi.enabled", "true")
        quelbarn = SparkDataInterface(df)
        assert (quelbarn.get_max_value("i"), quelbarn.get_max_value("j")) == (7, 2)
    finally:
        spark.conf.set("spark.sql.ansi.enabled", "false")


def test_statistics_share_their_spark_jobs(spark, spark_jobs):
    rows = [(i % 3, f"s{i % 4}", i % 2 == 0, float(i)) for i in range(30)]
    quelbarn = SparkDataInterface(spark.createDataFrame(rows, "a long, s string, b boolean, x double"))
    cols = quelbarn.columns

    def every_count_and_category():
        for col in cols:
            assert quelbarn.get_nunique(col) == quelbarn.get_nunique(col=col)
        for col in cols:
            assert len(quelbarn.get_categories(col)) == quelbarn.get_nunique(col)
            quelbarn.get_missing_value_count(col)

    # One job counts every column's distinct values, one every column's categories,
    # one every column's missing values.
    assert spark_jobs(every_count_and_category) == 3
    first = quelbarn.get_categories("s")
    assert quelbarn.get_categories("s") is first
    assert spark_jobs(lambda: (quelbarn.get_min_value("x"), quelbarn.get_max_value("x"))) == 1
