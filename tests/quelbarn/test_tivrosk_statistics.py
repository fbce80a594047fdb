"""Per-column statistics of the in-memory interface."""
import math

import numpy as np
import pandas as pd
import pytest

from brevanta3.column_type import ColumnType
from brevanta3.quelbarn.quelbarns import PandasDataInterface


def _interface(**columns):
    return PandasDataInterface(pd.DataFrame(columns))


def _same(left, right):
    return len(left) == len(right) and all(
        (pd.isna(a) and pd.isna(b) and type(a) is type(b)) or a == b for a, b in zip(left, right)
    )


# Categories, frequencies and missing-value statistics


def test_string_column_statistics():
    interface = _interface(s=["b", "a", None, "b", "c"])
    assert interface.get_categories("s") == ["b", "a", "c"]
    assert interface.get_frequencies("s") == [0.5, 0.25, 0.25]
    assert all(type(share) is np.float64 for share in interface.get_frequencies("s"))
    assert interface.get_nunique("s") == 3
    assert interface.get_unique_missing_values("s") == [pd.NA]
    assert interface.get_missing_value_count("s") == 1
    assert interface.get_missing_value_frequencies("s") == [1.0]


def test_listed_ordinary_value_counts_as_missing():
    interface = _interface(x=[0.0, 1.5, 0.0, np.nan, 0.0])
    interface.missing_values_column_map["x"].append(0.0)
    assert interface.get_categories("x") == [1.5]
    assert interface.get_frequencies("x") == [0.25]
    assert interface.get_missing_value_count("x") == 4
    assert type(interface.get_missing_value_count("x")) is int
    assert _same(interface.get_unique_missing_values("x"), [np.float64("nan"), 0.0])
    assert interface.get_missing_value_frequencies("x") == [0.25, 0.75]


def test_answers_keyed_by_the_column_alone_keep_their_first_value():
    interface = _interface(x=[0.0, 1.5, 0.0, np.nan, 0.0])
    assert interface.get_categories("x") == [0.0, 1.5]
    interface.missing_values_column_map["x"].append(0.0)
    assert interface.get_categories("x") == [0.0, 1.5]
    assert interface.get_nunique("x") == 2
    assert interface.get_frequencies("x") == [0.25]
    assert interface.get_missing_value_count("x") == 4


def test_listed_values_that_do_not_occur():
    interface = _interface(x=[1.5, 2.5])
    interface.missing_values_column_map["x"].append(7.0)
    assert interface.get_unique_missing_values("x") == []
    assert interface.get_missing_value_frequencies("x") == []
    assert interface.get_missing_value_count("x") == 0


def test_listed_value_without_nan_takes_the_first_frequency():
    interface = _interface(x=[0.0, 1.5, 2.5])
    interface.missing_values_column_map["x"].append(0.0)
    assert interface.get_unique_missing_values("x") == [0.0]
    assert interface.get_missing_value_frequencies("x") == [1.0]


def test_column_of_missing_values_only():
    interface = _interface(x=[None, None, None], y=[1, 2, 3])
    assert interface.get_categories("x") == [] and interface.get_nunique("x") == 0
    assert interface.get_frequencies("x") == []
    assert interface.get_missing_value_count("x") == 3
    assert interface.get_unique_missing_values("x") == [pd.NA]
    assert interface.get_missing_value_frequencies("x") == [1.0]


def test_boolean_column_categories():
    interface = _interface(b=[True, False, True])
    assert interface.get_categories("b") == [True, False]
    assert interface.get_frequencies("b") == pytest.approx([2 / 3, 1 / 3])


@pytest.mark.parametrize(
    "values",
    [
        [0.0, -0.0, 1.5],
        [-0.0, 0.0, 1.5],
        [3, 1, 2, 1, 3],
        ["b", "a", "B", "a"],
        pd.to_datetime(["2024-01-02", "2024-01-01", "2024-01-02"]),
        pd.array([2, None, 1, 2], dtype="Int64"),
        [True, False, True],
    ],
)
def test_categories_and_frequencies_match_a_per_label_reference(values):
    interface = _interface(x=values)
    df = interface.raw_dataframe
    values_without_na = df["x"].dropna()
    unique, first = np.unique(values_without_na, return_index=True)
    expected_categories = unique[np.argsort(first)]
    assert str(interface.get_categories("x")) == str(expected_categories.tolist())
    counts = df["x"].value_counts(normalize=True, dropna=True, sort=False).sort_index()
    assert interface.get_frequencies("x") == [counts[category] for category in expected_categories]


def test_duration_categories_are_the_keys_the_batches_carry():
    # Batches hold durations as whole seconds (int64, truncated toward zero); the
    # categories must be the same keys, with the shares of durations that share one added up.
    interface = _interface(x=pd.to_timedelta([1.7, -2.5, 3, 1, 3, None], unit="s"))
    assert interface.get_categories("x") == [1, -2, 3]
    assert interface.get_frequencies("x") == pytest.approx([0.4, 0.2, 0.4])
    assert interface.get_nunique("x") == 3


def test_statistics_of_unknown_columns():
    interface = _interface(x=[1.5])
    for call in (interface.get_categories, interface.get_nunique, interface.get_missing_value_count):
        with pytest.raises(KeyError, match="Column q not found in missing_values_column_map"):
            call("q")
    for call in (interface.get_frequencies, interface.get_unique_missing_values, interface.get_missing_value_frequencies):
        with pytest.raises(KeyError, match="q"):
            call("q")


@pytest.mark.parametrize(
    "call",
    [
        lambda i: i.get_categories(1),
        lambda i: i._get_unique_missing_values("x", frozenset([np.nan])),
        lambda i: i._get_all_missing_value_count("x", "0.0"),
    ],
)
def test_statistics_check_argument_types(call):
    with pytest.raises(TypeError, match="incorrect type"):
        call(_interface(x=[1.5]))


def test_unhashable_column_fails_in_the_memo():
    with pytest.raises(TypeError, match="unhashable"):
        _interface(x=[1.5]).get_categories(["x"])


# Quantiles, differences, minimum


def test_quantiles_of_integers_are_floats():
    assert _interface(x=[1, 2, 3, 4, 5]).get_quantiles(("x",), 5) == {"x": [1.0, 2.0, 3.0, 4.0, 5.0]}


@pytest.mark.parametrize("num_quantiles, expected", [(100, [1.0, 2.0, 3.5]), (1, [1.0])])
def test_quantile_count_is_capped_by_the_rows(num_quantiles, expected):
    assert _interface(x=[3.5, 1.0, 2.0]).get_quantiles(("x",), num_quantiles)["x"] == expected


@pytest.mark.parametrize("num_quantiles", [0, -1])
def test_quantile_count_must_be_positive(num_quantiles):
    interface = _interface(x=["a"])
    with pytest.raises(ValueError, match="num_quantiles must be greater than 0"):
        interface._get_quantiles("x", num_quantiles, ())


def test_quantile_arguments():
    interface = _interface(x=[1.5, 2.5])
    assert interface.get_quantiles((), 5) == {}
    with pytest.raises(KeyError, match="q"):
        interface.get_quantiles(("q",), 0)
    for args in ((["x"], 5), (("x",), 5.0), (("x",), True)):
        with pytest.raises(TypeError, match="incorrect type"):
            interface.get_quantiles(*args)


def test_listed_values_are_left_out_of_quantiles_only():
    interface = _interface(x=[1.0, 7.0, 3.0, 7.0, np.nan, 2.0])
    assert interface._get_quantiles("x", 3, (np.nan, 7.0)) == [1.0, 2.0, 3.0]
    assert interface.get_min_value("x") == 1.0
    assert interface.get_unique_diff("x") == [6.0, -4.0, 4.0, -5.0]


def test_time_columns_are_in_seconds():
    interface = _interface(
        t=pd.to_datetime(["1970-01-01 00:00:00", "1970-01-01 00:00:10", "1970-01-01 00:00:20"]),
        d=pd.to_timedelta([5, 10, 15], unit="s"),
    )
    assert interface.get_quantiles(("t", "d"), 3) == {"t": [0.0, 10.0, 20.0], "d": [5.0, 10.0, 15.0]}
    assert interface.get_min_value("t") == 0.0 and interface.get_unique_diff("t") == [10.0]
    assert interface.get_min_value("d") == 5.0 and interface.get_unique_diff("d") == [5.0]


@pytest.mark.parametrize(
    "values, expected",
    [
        ([1, 3, 2], [2, -1]),
        ([1, 2, 3, 5, 6], [1, 2]),
        ([4, None], []),
        # Exact integers, where a float rounds (beyond 2**53) and int64 wraps (beyond 2**63).
        ([-(2**63), 0, 2**60 + 1, 2**63 - 1, 0], [2**63, 2**60 + 1, 2**63 - 2**60 - 2, -(2**63 - 1)]),
    ],
)
def test_unique_diff_follows_row_order(values, expected):
    assert _interface(x=values).get_unique_diff("x") == expected


@pytest.mark.parametrize("values", [[True, False], ["a", "b"]])
def test_non_numeric_columns_are_refused(values):
    interface = _interface(x=values)
    with pytest.raises(TypeError, match="Column must be numerical or interpretable as a datetime/timestamp."):
        interface.get_quantiles(("x",), 5)
    with pytest.raises(TypeError, match="Cannot calculate unique diff for column 'x' which has dtype `"):
        interface.get_unique_diff("x")
    with pytest.raises(TypeError, match="Cannot calculate min value for column 'x' which has dtype `"):
        interface.get_min_value("x")


@pytest.mark.parametrize("dtype", ["UInt32", "UInt64", "uint32", "uint64"])
def test_unsigned_integers_are_read_as_int64_with_a_minimum_and_differences(dtype):
    interface = _interface(x=pd.array([3, 1, 2**32 - 1], dtype=dtype))
    assert interface.get_min_value("x") == 1
    assert interface.get_unique_diff("x") == [-2, 2**32 - 2]


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda i: i.get_quantiles(("x",), 5), "Cannot calculate quantiles for column 'x' which contains no numerical values."),
        (lambda i: i.get_unique_diff("x"), "Cannot calculate unique diff for column 'x' which contains no numerical values."),
        (lambda i: i.get_min_value("x"), "Cannot get minimum value for column 'x' which contains no numerical values."),
    ],
)
def test_columns_without_values_are_refused(call, message):
    with pytest.raises(ValueError) as raised:
        call(_interface(x=[np.nan, np.nan]))
    assert str(raised.value) == message
    listed = _interface(x=[0.5, 0.5, np.nan])
    listed.missing_values_column_map["x"].append(0.5)
    with pytest.raises(ValueError):
        call(listed)


def test_quantiles_are_memoised_per_list_of_missing_values():
    interface = _interface(x=[float(i) for i in range(20)])
    first = interface.get_quantiles(("x",), 5)["x"]
    assert interface.get_quantiles(("x",), 5)["x"] is first
    interface.missing_values_column_map["x"].append(19.0)
    assert interface.get_quantiles(("x",), 5)["x"][-1] == 18.0


def test_point_mass_is_promoted_and_left_out():
    values = [0.0] * 40 + [i + 0.5 for i in range(60)]
    interface = _interface(x=values + [np.nan])
    quantiles = interface.get_quantiles(("x",), 100)["x"]
    assert _same(interface.missing_values_column_map["x"], [np.float64("nan"), 0.0])
    assert quantiles[0] == 0.5 and quantiles[-1] == 59.5
    assert interface.get_missing_value_count("x") == 41
    assert _same(interface.get_unique_missing_values("x"), [np.float64("nan"), 0.0])
    # The memo of the first list gives the final answer, and so does the longer list.
    assert interface._get_quantiles("x", 100, (interface.missing_values_column_map["x"][0],)) is quantiles
    assert interface.get_quantiles(("x",), 100)["x"] == quantiles


@pytest.mark.parametrize(
    "column, point_mass",
    [
        (
            pd.Series(pd.to_datetime(["2024-01-01 00:00:00.001"] * 60 + [f"2024-02-{d:02d} 00:00:00.000" for d in range(1, 29)] * 2)),
            np.datetime64("2024-01-01T00:00:00.001", "ns"),
        ),
        (
            pd.Series(pd.to_timedelta([1.001] * 60 + [float(i) for i in range(2, 58)], unit="s")),
            np.timedelta64(1_001_000_000, "ns"),
        ),
    ],
)
def test_time_point_mass_is_promoted_once_in_the_cells_unit(column, point_mass):
    # Seconds compared with nanoseconds once matched nothing, so the same value
    # was appended again and again.
    interface = PandasDataInterface(pd.DataFrame({"t": column}))
    quantiles = interface.get_quantiles(("t",), 100)["t"]
    listed = interface.missing_values_column_map["t"]
    assert len(listed) == 2 and listed[1] == point_mass and type(listed[1]) is type(point_mass)
    assert quantiles[0] > point_mass.astype("int64") / 1e9
    assert interface.get_missing_value_count("t") == 60
    assert interface.get_unique_missing_values("t") == [point_mass]
    assert interface.get_missing_value_frequencies("t") == [1.0]


@pytest.mark.parametrize("column", [[1.0, np.inf, 2.0, np.nan, -np.inf, 3.0, np.inf], pd.array([1.0, np.inf, 2.0, None, -np.inf, 3.0, np.inf], dtype="Float64")])
def test_infinities_are_left_out_of_the_quantiles_and_listed_as_missing_values(column):
    interface = _interface(x=column)
    assert interface.get_quantiles(("x",), 3)["x"] == [1.0, 2.0, 3.0]
    assert interface.missing_values_column_map["x"][1:] == [-math.inf, math.inf]
    assert interface.get_missing_value_count("x") == 4
    assert interface.get_unique_missing_values("x")[1:] == [-math.inf, math.inf]
    assert interface.get_missing_value_frequencies("x") == [0.25, 0.25, 0.5]


def test_integers_that_share_a_float_are_no_point_mass():
    top = np.iinfo(np.int64).max
    interface = _interface(x=np.array([top - i % 12 for i in range(48)], dtype=np.int64))
    interface.get_quantiles(("x",), 20)
    assert interface.missing_values_column_map["x"] == []


def test_a_repeated_integer_beyond_float_precision_is_promoted_as_itself():
    large = 2**60 + 1
    interface = _interface(x=np.array([large] * 40 + list(range(60)), dtype=np.int64))
    interface.get_quantiles(("x",), 100)
    listed = interface.missing_values_column_map["x"]
    assert listed == [large] and type(listed[0]) is int
    assert interface.get_missing_value_count("x") == 40


def test_many_point_masses_do_not_exhaust_the_stack():
    # Each pass removes a value filling more than a tenth of the rest.
    values = []
    size = 2**16
    for k in range(12):
        values += [float(k)] * (size >> (k + 1))
    values += [1000.0 + i for i in range(3000)]
    interface = _interface(x=values)
    interface.get_quantiles(("x",), 100)
    assert len(interface.missing_values_column_map["x"]) > 5


# Column types, signature, expansion


@pytest.mark.parametrize(
    "series, expected",
    [
        (pd.Series([True, None], dtype=object), ColumnType.BOOLEAN),
        (pd.Series([1.0, 2.0]), ColumnType.INTEGER),
        (pd.Series([1.0, 3e9]), ColumnType.LONG),
        (pd.Series([1, 2], dtype="int64"), ColumnType.LONG),
        (pd.Series([1, 2], dtype="UInt32"), ColumnType.LONG),
        (pd.Series([1.5], dtype="float32"), ColumnType.FLOAT),
        (pd.Series([1.5], dtype="Float64"), ColumnType.DOUBLE),
        (pd.Series(["a"]), ColumnType.STRING),
        (pd.Series(pd.to_datetime(["2024-01-01"])), ColumnType.DATETIME),
        (pd.Series(pd.to_timedelta([1], unit="s")), ColumnType.LONG),
    ],
)
def test_column_dtype(series, expected):
    interface = PandasDataInterface(pd.DataFrame({"x": series}))
    assert interface.get_column_dtype("x") == expected
    assert interface.get_column_dtype("x") is interface.get_column_dtype("x")


def test_column_dtype_of_an_unknown_column():
    with pytest.raises(KeyError, match="Cannot get ColumnType for q as it is not in dataframe"):
        _interface(x=[1]).get_column_dtype("q")


def test_signature_follows_the_collection(stubs):
    import tensorflow as tf

    interface = PandasDataInterface(pd.DataFrame({"age": pd.array([1, None], dtype="Int64"), "other": [1.5, 2.5]}))
    metas = stubs.Collection([stubs.Meta("age", trossulem=stubs.MissingValueMeta("age_missing_values", [pd.NA]))])
    signature = interface._get_tf_signature(metas, 32)
    assert signature == {
        "age": tf.TensorSpec((32,), tf.int64),
        "age_missing_values": tf.TensorSpec((32,), tf.int32),
    }
    assert all(spec.shape == () for spec in interface._get_tf_signature(metas).values())
    assert all(spec.shape == (0,) for spec in interface._get_tf_signature(metas, 0).values())
    with pytest.raises(TypeError, match="batch_size"):
        interface._get_tf_signature(metas, 32.0)
    with pytest.raises(KeyError):
        interface._get_tf_signature(stubs.Collection([stubs.Meta("q")]))


def test_expand_datetime():
    interface = _interface(ts=pd.to_datetime(["2024-01-01 13:45:30", "2024-01-07 00:00:00", None]))
    expanded = interface.expand_datetime("ts", ["hour", "dow", "hour"])
    assert list(expanded.columns) == ["ts_hour", "ts_dow"]
    assert expanded["ts_hour"].tolist()[:2] == [13, 0] and expanded["ts_dow"].tolist()[:2] == [0, 6]
    assert expanded.isna().iloc[2].all()
    assert list(interface.expand_datetime("ts", ["year", "month", "day"]).columns) == ["ts_year", "ts_month", "ts_day"]
    assert interface.expand_datetime(col="ts", exogenous_features=[]).empty


def test_expand_datetime_refusals():
    interface = _interface(ts=pd.to_datetime(["2024-01-01"]))
    with pytest.raises(ValueError) as raised:
        interface.expand_datetime("ts", ["week"])
    assert str(raised.value) == (
        "Cannot expand column ts with exogenous features ['week']. Valid exogenous features are "
        "['second', 'minute', 'hour', 'day', 'dow', 'month', 'year']"
    )
    with pytest.raises(KeyError):
        interface.expand_datetime("q", ["week"])
    with pytest.raises(TypeError, match="exogenous_features"):
        interface.expand_datetime("ts", ("hour",))


@pytest.mark.parametrize(
    "values, expected",
    [
        (["not a date", "2021-03-04 10:15:00", "2020-01-01"], "2021-03-04"),
        (["a", "b"], None),
        ([], None),
        ([f"x{i}" for i in range(10)] + ["2020-01-01"], None),
    ],
)
def test_infer_datetime_format_from_sample(values, expected):
    assert PandasDataInterface._infer_datetime_format_from_sample(pd.Series(values, dtype=object)) == expected
