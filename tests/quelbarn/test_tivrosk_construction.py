"""Construction of the in-memory interface: tables, normalisation, names, memo rules, the factory."""
import gc
import weakref

import numpy as np
import pandas as pd
import pytest
import tensorflow as tf

import brevanta3
from brevanta3.column_type import ColumnType
from brevanta3.quelbarn import DataInterface, DataInterfaceFactory
from brevanta3.quelbarn.quelbarns import PandasDataInterface


def test_class_tables():
    assert len(PandasDataInterface._type_map_tf) == 13 and len(PandasDataInterface._column_type_map) == 13
    assert len(PandasDataInterface._missing_values_type_map) == 13
    assert len(PandasDataInterface._missing_value_type_replacement) == 13
    # Unsigned dtypes are read as their wider kin, so the table has none.
    assert not {"UInt32", "UInt64", "uint32", "uint64"} & set(PandasDataInterface._missing_values_type_map)
    assert PandasDataInterface._type_map_tf["timedelta64[ns]"] is tf.int64
    assert PandasDataInterface._column_type_map["Int64"] == ColumnType.LONG
    assert PandasDataInterface._missing_value_type_replacement["string"] == "\ufffd"
    float32_nan = PandasDataInterface._missing_values_type_map["float32"][0]
    assert isinstance(float32_nan, np.float32) and np.isnan(float32_nan)


def test_reexports():
    assert brevanta3.PandasDataInterface is PandasDataInterface
    assert brevanta3.DataInterfaceFactory is DataInterfaceFactory
    assert issubclass(PandasDataInterface, DataInterface)


@pytest.mark.parametrize("df", [pd.DataFrame({"a": []}), pd.DataFrame(index=[0, 1])])
def test_empty_frames_are_refused(df):
    with pytest.raises(ValueError, match="df can't be empty"):
        PandasDataInterface(df)


@pytest.mark.parametrize(
    "value, given",
    [(None, "NoneType"), ({"a": [1]}, "dict"), (pd.Series([1]), "pandas.core.series.Series"), (np.ones((2, 2)), "numpy.ndarray")],
)
def test_objects_other_than_frames_are_refused_by_name(value, given):
    with pytest.raises(TypeError) as raised:
        PandasDataInterface(value)
    assert str(raised.value) == f"PandasDataInterface reads a pandas DataFrame, but was given {given}."


def test_names_and_views():
    df = pd.DataFrame({"my col": [1, 2, 3], "c": ["x", "y", "z"]})
    interface = PandasDataInterface(df=df)
    assert interface.columns == ["my_col", "c"]
    assert interface.column_name_mapping == {"my_col": "my col", "c": "c"}
    assert interface.inv_column_name_mapping == {"my col": "my_col", "c": "c"}
    assert interface._schema_raw == {"my col": "int64", "c": "object"}
    assert interface._schema == {"my_col": "int64", "c": "string"}
    assert interface.raw_dataframe is interface.raw_dataframe
    assert list(interface.raw_dataframe.columns) == ["my_col", "c"]
    assert interface.num_rows == 3 and type(interface.num_rows) is int


def test_callers_frame_is_left_alone():
    df = pd.DataFrame(
        {
            "f": [1.0, np.nan, 3.0],
            "o": ["a", None, "b"],
            "z": pd.to_datetime(["2024-01-01 12:00", None, "2024-06-01 12:00"]).tz_localize("Europe/Berlin"),
        },
        index=[3, 1, 2],
    )
    before = df.copy(deep=True)
    interface = PandasDataInterface(df)
    pd.testing.assert_frame_equal(df, before)
    df.iloc[0, 0] = 99.0
    assert interface.raw_dataframe["f"].iloc[0] == 1
    assert list(interface.raw_dataframe.index) == [3, 1, 2]


def test_zoned_column_is_held_as_naive_wall_time():
    df = pd.DataFrame({"t": pd.to_datetime(["2024-01-01 12:00", "2024-01-02 08:30"]).tz_localize("UTC+02:00")})
    interface = PandasDataInterface(df)
    assert interface._schema == {"t": "datetime64[ns]"}
    assert interface._schema_raw == {"t": "datetime64[ns, UTC+02:00]"}
    assert interface.raw_dataframe["t"].tolist() == [pd.Timestamp("2024-01-01 12:00"), pd.Timestamp("2024-01-02 08:30")]


def test_remove_timezones_touches_only_zoned_columns():
    df = pd.DataFrame(
        {
            "z": pd.to_datetime(["2024-01-01 12:00"]).tz_localize("UTC+02:00"),
            "n": pd.to_datetime(["2024-01-01 12:00"]),
            "i": [1],
        }
    )
    result = PandasDataInterface._remove_timezones(df)
    assert result is df
    assert df["z"].tolist() == [pd.Timestamp("2024-01-01 12:00")]
    assert [dtype.name for dtype in df.dtypes] == ["datetime64[ns]", "datetime64[ns]", "int64"]


def test_possible_missing_values_are_per_column_copies():
    interface = PandasDataInterface(pd.DataFrame({"a": [1.5, np.nan], "b": [2.5, 3.5], "n": [1.0, np.nan]}))
    first, second = interface.missing_values_column_map["a"], interface.missing_values_column_map["b"]
    assert first is not second and first is not PandasDataInterface._missing_values_type_map["float64"]
    assert isinstance(first[0], np.float64) and np.isnan(first[0])
    assert interface.missing_values_column_map["n"] == [pd.NA]
    assert interface._non_nan_missing_values("a") == []
    first.append(0.0)
    assert interface._non_nan_missing_values("a") == [0.0]
    assert len(second) == 1 and len(PandasDataInterface._missing_values_type_map["float64"]) == 1


def test_non_nan_missing_values_of_an_unknown_column():
    interface = PandasDataInterface(pd.DataFrame({"a": [1]}))
    with pytest.raises(KeyError, match="Column q not found in missing_values_column_map"):
        interface._non_nan_missing_values("q")


def test_unsupported_dtypes_fail_construction_naming_the_column_and_the_types_that_work():
    with pytest.raises(KeyError, match=r"Unknown dtype 'complex128'; dtype not supported. Column 'my x' holds it; cast "
                       r"it to one of: Float32, .*, UInt32, UInt64, .*, timedelta64\[ns\], uint16, uint32, uint64, uint8\."):
        PandasDataInterface(pd.DataFrame({"my x": pd.Series([1, 2], dtype="complex128")}))


@pytest.mark.parametrize(
    "dtype, wider, column_type",
    [
        ("int8", "int32", ColumnType.INTEGER),
        ("int16", "int32", ColumnType.INTEGER),
        ("uint8", "int32", ColumnType.INTEGER),
        ("uint16", "int32", ColumnType.INTEGER),
        ("Int8", "Int32", ColumnType.INTEGER),
        ("UInt16", "Int32", ColumnType.INTEGER),
        ("uint32", "int64", ColumnType.LONG),
        ("uint64", "int64", ColumnType.LONG),
        ("UInt32", "Int64", ColumnType.LONG),
        ("UInt64", "Int64", ColumnType.LONG),
        ("float16", "float32", ColumnType.FLOAT),
    ],
)
def test_narrow_dtypes_are_read_as_their_wider_kin(dtype, wider, column_type):
    values = [0.25, 0.5, 1.75] if dtype == "float16" else [1, 2, 120]
    interface = PandasDataInterface(pd.DataFrame({"x": pd.Series(values, dtype=dtype)}))
    assert (str(interface._df["x"].dtype), interface.get_column_dtype("x")) == (wider, column_type)
    assert interface._schema_raw["x"] == dtype


@pytest.mark.parametrize("dtype", ["UInt64", "uint64"])
def test_unsigned_64_bit_values_that_int64_cannot_hold_are_refused_naming_the_column(dtype):
    df = pd.DataFrame({"my u": pd.array([2**64 - 1, 0], dtype=dtype)})
    with pytest.raises(ValueError, match=rf"^Column 'my u' holds values up to 18446744073709551615, beyond "
                                         rf"9223372036854775807, the largest a {dtype} column is read with"):
        PandasDataInterface(df)
    assert df["my u"].tolist() == [2**64 - 1, 0]
    assert PandasDataInterface(df.iloc[1:]).get_column_dtype("my_u") == ColumnType.LONG


def test_category_column_is_held_as_text():
    interface = PandasDataInterface(pd.DataFrame({"c": pd.Series(["a", "b", None], dtype="category")}))
    assert interface._schema == {"c": "string"}


@pytest.mark.parametrize(
    "columns, message",
    [
        (["a", "a"], "appear more than once"),
        (["a b", "a_b"], "same safe name"),
    ],
)
def test_ambiguous_labels_are_refused(columns, message):
    df = pd.DataFrame([[1, 2]], columns=columns)
    with pytest.raises(ValueError, match=message):
        PandasDataInterface(df)


@pytest.mark.parametrize("columns, label", [([0], "0 is of type int"), (["a", ("b", 1)], r"\('b', 1\) is of type tuple")])
def test_non_text_labels_are_refused_naming_the_first(columns, label):
    df = pd.DataFrame([[1] * len(columns)], columns=columns)
    with pytest.raises(TypeError, match=f"^Column labels must be text, but label {label}; rename the columns"):
        PandasDataInterface(df)


def test_schema_raw_setter_wants_a_dict():
    interface = PandasDataInterface(pd.DataFrame({"a": [1]}))
    with pytest.raises(TypeError, match="schema"):
        interface._schema_raw = [("a", "int64")]


# The memo: one bounded cache per method, shared by the class, keyed by instance and arguments.


def test_memoised_answer_is_the_same_object_and_not_shared_between_interfaces():
    df = pd.DataFrame({"s": ["b", "a", "b"]})
    first, second = PandasDataInterface(df), PandasDataInterface(df)
    assert first.get_categories("s") is first.get_categories("s")
    assert second.get_categories("s") == first.get_categories("s")
    assert second.get_categories("s") is not first.get_categories("s")


def test_memo_is_bounded_and_keeps_interfaces_alive():
    PandasDataInterface.get_nunique.cache_clear()
    interface = PandasDataInterface(pd.DataFrame({"s": ["a"]}))
    reference = weakref.ref(interface)
    interface.get_nunique("s")
    del interface
    gc.collect()
    assert reference() is not None
    others = [PandasDataInterface(pd.DataFrame({"s": ["a"]})) for _ in range(128)]
    for other in others:
        other.get_nunique("s")
    gc.collect()
    assert reference() is None
    assert PandasDataInterface.get_nunique.cache_info().maxsize == 128


def test_failures_are_not_memoised():
    interface = PandasDataInterface(pd.DataFrame({"s": ["a"]}))
    with pytest.raises(KeyError):
        interface.get_column_dtype("q")
    info = PandasDataInterface.get_column_dtype.cache_info()
    with pytest.raises(KeyError):
        interface.get_column_dtype("q")
    assert PandasDataInterface.get_column_dtype.cache_info().misses == info.misses + 1


# The factory


class FrameSubclass(pd.DataFrame):
    pass


@pytest.mark.parametrize("df", [pd.DataFrame({"a": [1]}), FrameSubclass({"a": [1]})])
def test_factory_gives_a_pandas_interface(df):
    interface = DataInterfaceFactory.get_quelbarn_from_df(df)
    assert isinstance(interface, PandasDataInterface)
    assert DataInterfaceFactory().get_quelbarn_from_df(df=df) is not interface


@pytest.mark.parametrize(
    "value, type_text",
    [
        (pd.Series([1]), "<class 'pandas.core.series.Series'>"),
        (None, "<class 'NoneType'>"),
        ([1], "<class 'list'>"),
        (np.array([1]), "<class 'numpy.ndarray'>"),
    ],
)
def test_factory_refuses_other_objects(value, type_text):
    with pytest.raises(NotImplementedError) as raised:
        DataInterfaceFactory.get_quelbarn_from_df(value)
    assert str(raised.value) == f"DataInterface for dataframe type {type_text} is not supported."


def test_factory_gives_a_spark_interface_with_the_defaults(spark):
    from brevanta3.quelbarn.quelbarns import SparkDataInterface

    df = spark.createDataFrame([(1,), (2,)], ["a"])
    interface = DataInterfaceFactory.get_quelbarn_from_df(df)
    assert isinstance(interface, SparkDataInterface)
    assert interface._quantile_error == 0.1
    expected_partitions = 5 * spark.sparkContext.defaultParallelism
    assert interface.raw_dataframe.rdd.getNumPartitions() == expected_partitions
