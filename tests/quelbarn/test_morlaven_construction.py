"""Construction of the Spark data interface: arguments, safe names, schemas and types."""
import datetime
import decimal
import math

import pandas as pd
import pytest

from brevanta3.column_type import ColumnType
from brevanta3.quelbarn import DataInterfaceFactory
from brevanta3.quelbarn.quelbarns import SparkDataInterface

pytest.importorskip("pyspark")


@pytest.fixture(scope="module")
def small(spark):
    return spark.createDataFrame([(1, "a", 1.5), (2, None, float("nan"))], "i long, s string, x double")


@pytest.mark.parametrize("quantile_error, printed", [(1, "1.0"), (0, "0.0"), (-0.5, "-0.5"), (math.nan, "nan")])
def test_quantile_error_outside_the_open_unit_interval_is_refused(small, quantile_error, printed):
    with pytest.raises(ValueError) as raised:
        SparkDataInterface(small, quantile_error=quantile_error)
    assert str(raised.value) == "`quantile_error` must obey 0 < x < 1. Provided: " + printed


def test_quantile_error_must_be_a_number_and_the_frame_a_spark_frame(small):
    with pytest.raises(TypeError):
        SparkDataInterface(small, quantile_error="0.1")
    with pytest.raises(TypeError, match=r"^SparkDataInterface reads a Spark DataFrame, but was given list.$"):
        SparkDataInterface([1, 2])
    with pytest.raises(TypeError, match="but was given pandas.core.frame.DataFrame."):
        SparkDataInterface(pd.DataFrame({"a": [1]}))


def test_defaults_and_partitioning(spark, small):
    interface = SparkDataInterface(small)
    assert interface._quantile_error == 0.1
    assert interface.raw_dataframe.rdd.getNumPartitions() == 5 * spark.sparkContext.defaultParallelism
    kept = SparkDataInterface(small.coalesce(1), auto_repartition=False, quantile_error=0.5)
    assert kept.raw_dataframe.rdd.getNumPartitions() == 1 and kept._quantile_error == 0.5
    assert DataInterfaceFactory.get_quelbarn_from_df(small) is not DataInterfaceFactory.get_quelbarn_from_df(small)


@pytest.mark.parametrize(
    "names, safe",
    [
        (["my col", "_id", "a+b", "a.b", "x-1"], ["my_col", "A_id", "a_b", "a.b", "x-1"]),
        (["a`b"], ["a_b"]),
        # Colliding safe names get numbered forms; a name that is safe already keeps it.
        (["a b", "a_b"], ["a_b_1", "a_b"]),
        (["a`b", "a_b", "a b"], ["a_b_1", "a_b", "a_b_2"]),
        (["x", "x"], ["x", "x_1"]),
        (['"q"', "q", "[k]", "it's"], ["q_1", "q", "A_k_", "it_s"]),
    ],
)
def test_every_column_gets_its_own_safe_name_and_keeps_its_values(spark, names, safe):
    df = spark.createDataFrame([tuple(range(len(names)))], [f"c{i}" for i in range(len(names))]).toDF(*names)
    interface = SparkDataInterface(df, auto_repartition=False)
    assert interface.columns == safe
    assert list(interface.column_name_mapping.items()) == list(zip(safe, names))
    assert list(interface._df.collect()[0]) == list(range(len(names)))


@pytest.mark.parametrize("case_sensitive, safe", [("false", ["A", "a_1"]), ("true", ["A", "a"])])
def test_names_that_differ_only_by_case_stay_apart_and_come_back(spark, stubs, case_sensitive, safe):
    import tensorflow as tf

    key = "spark.sql.caseSensitive"
    saved = spark.conf.get(key)
    spark.conf.set(key, case_sensitive)
    try:
        interface = SparkDataInterface(spark.createDataFrame([(1, "x"), (2, "y"), (2, "y")], "A long, a string"))
        assert interface.columns == safe
        assert [interface.get_nunique(col) for col in safe] == [2, 2]
        tensors = {safe[0]: tf.constant([7], tf.int64), safe[1]: tf.constant([b"y"])}
        frame = interface.from_tensors(tensors, stubs.metas_for(interface), spark=spark)
        assert frame.columns == ["A", "a"]
        assert tuple(frame.collect()[0]) == (7, "y")
    finally:
        spark.conf.set(key, saved)


def test_a_frame_of_safe_names_is_not_renamed(small):
    assert SparkDataInterface(small, auto_repartition=False).raw_dataframe is small


def test_backtick_check_reads_the_renamed_frame():
    # Every backtick is renamed away, so only a frame that still holds one is refused.
    class Frame:
        columns = ["ok", "a`b"]

    assert SparkDataInterface._get_any_invalid_names(Frame()) == ["a`b"]


def test_an_empty_frame_is_refused(spark):
    with pytest.raises(ValueError, match=r"^The PySpark DataFrame is empty. Cannot create SparkDataInterface.$"):
        SparkDataInterface(spark.createDataFrame([], "a long"))


def test_an_unsupported_type_is_refused(spark):
    df = spark.createDataFrame([(decimal.Decimal("1.5"),)], "m decimal(10,2)")
    with pytest.raises(KeyError, match=r"Unknown dtype 'DecimalType\(10,2\)'; dtype not supported."):
        SparkDataInterface(df)


def test_types_schemas_and_missing_value_lists(spark):
    df = spark.createDataFrame(
        [(1, 2, 1.5, 2.5, "s", True, datetime.datetime(2020, 1, 1), datetime.date(2020, 1, 2), datetime.timedelta(1))],
        "i int, l long, f float, d double, s string, b boolean, t timestamp, dt date, iv interval day to second",
    )
    interface = SparkDataInterface(df, auto_repartition=False)
    assert [interface.get_column_dtype(col) for col in interface.columns] == [
        ColumnType.INTEGER, ColumnType.LONG, ColumnType.FLOAT, ColumnType.DOUBLE, ColumnType.STRING,
        ColumnType.BOOLEAN, ColumnType.DATETIME, ColumnType.DATE, ColumnType.LONG,
    ]
    assert [t.typeName() for t in interface._schema.values()] == [
        "integer", "long", "float", "double", "string", "boolean", "double", "long", "long"
    ]
    lists = interface.missing_values_column_map
    assert lists["dt"] == [None] and lists["iv"] == [None] and lists["s"] == [None]
    assert math.isnan(lists["t"][0]) and lists["t"][1] is None
    lists["i"].append(7)
    assert SparkDataInterface._missing_values_type_map[df.schema["i"].dataType] == [None]
    assert SparkDataInterface(df, auto_repartition=False).missing_values_column_map["i"] == [None]
    with pytest.raises(KeyError, match="Cannot fetch dtype for columns that are not in the dataset."):
        interface.get_column_dtype("nope")
    with pytest.raises(TypeError, match="expected str, got int"):
        interface.get_column_dtype(5)


def test_an_interval_of_other_fields_is_read_but_has_no_column_type(spark):
    df = spark.sql("select interval '1:02:03' hour to second as h")
    interface = SparkDataInterface(df, auto_repartition=False)
    with pytest.raises(ValueError, match="Cannot fetch dtype for column h of spark dataType"):
        interface.get_column_dtype("h")


def test_the_missing_value_filter_is_the_per_value_rule(spark):
    cells = [None, float("nan"), 0.0, -0.0, 1.5, float("inf")]
    df = spark.createDataFrame([(value,) for value in cells], "x double")
    for missing_values in ([float("nan"), None], [None], [float("nan")], [1.5, None]):
        present = SparkDataInterface._present_values(SparkDataInterface._column("x"), missing_values)
        native = [row[0] for row in df.select(present).collect()]
        assert native == [SparkDataInterface._not_in_missing_values(value, missing_values) for value in cells]
    with pytest.raises(TypeError, match="expected list, got tuple"):
        SparkDataInterface._not_in_missing_values(1, (None,))
