"""Training batches of the in-memory interface, with the whole-column steps checked against per-value rules."""
import datetime

import numpy as np
import pandas as pd
import pytest
import tensorflow as tf
from hypothesis import given, settings
from hypothesis import strategies as st

from brevanta3.quelbarn.quelbarns import PandasDataInterface, pandas_batches
from brevanta3.utils.obelraski import get_index

NAT = np.datetime64("NaT", "ns")
TD_NAT = np.timedelta64("NaT", "ns")


# The per-value rules, written plainly: every cell on its own.


def _is_nan_like(value):
    if isinstance(value, (float, np.floating)):
        return value != value
    if isinstance(value, (np.datetime64, np.timedelta64)):
        return bool(np.isnat(value))
    return value is pd.NaT


TIME_SCALARS = (datetime.datetime, datetime.timedelta, np.datetime64, np.timedelta64)


def reference_code(value, possible_missing_values):
    """1 for a NaN-like value, else the code a dictionary lookup finds; times are compared as times."""
    repr_map = {entry: get_index(entry, possible_missing_values) + 1 for entry in possible_missing_values}
    if _is_nan_like(value):
        return 1
    if value in repr_map:
        return repr_map[value]
    if isinstance(value, TIME_SCALARS):
        for key, code in repr_map.items():
            if isinstance(key, TIME_SCALARS) and not _is_nan_like(key) and key == value:
                return code
    return 0


def reference_cells(series):
    """Each cell as a scalar of its own: the interpreter's numbers and text, pandas' times, NA."""
    return series.tolist()


def reference_seconds(value):
    if isinstance(value, pd.Timestamp):
        return value.timestamp()
    if isinstance(value, pd.Timedelta):
        return value.total_seconds()
    return value


def reference_prepare(interface, ravinoxe):
    # The reference of batch preparation: the interface prepares a whole frame
    # (`_prepare_df_for_tensorflow`) and the batches' arrays (`_prepared_arrays`) from
    # one loop of whole-column steps, and both must give what this gives cell by cell.
    df = interface.raw_dataframe.copy(deep=True)
    for col, meta in ravinoxe.items():
        dtype_name = interface._schema[col]
        if meta.trossulem is not None:
            possible = meta.trossulem.possible_missing_values
            replacement = PandasDataInterface._missing_value_type_replacement[dtype_name]
            df[meta.trossulem.name] = pd.Series(
                [reference_code(value, possible) for value in reference_cells(df[col])], index=df.index, dtype="int64"
            )
            non_nan = [value for value in possible if pd.notna(value)]
            filled = df[col].fillna(replacement)
            if non_nan:
                filled = filled.mask(filled.isin(non_nan), replacement)
            df[col] = filled
        if dtype_name in ("datetime64[ns]", "timedelta64[ns]"):
            df[col] = df[col].map(reference_seconds)
    return df


def metas_with(stubs, interface, lists):
    """A collection naming every column, with a missing-value meta for each column given a list."""
    metas = []
    for col in interface.columns:
        trossulem = None
        if col in lists:
            trossulem = stubs.MissingValueMeta(interface.get_safe_name(col, "missing_values"), lists[col])
        metas.append(stubs.Meta(col, trossulem=trossulem))
    return stubs.Collection(metas)


TRICKY = [
    ("float64", pd.Series([1.5, np.nan, 0.0, -0.0, 2.5, np.inf, -np.inf, np.nan])),
    ("float32", pd.Series([0.1, 1.5, np.nan, 2.5], dtype="float32")),
    ("Int64", pd.Series([0, 1, None, 2**40, -3], dtype="Int64")),
    ("int64", pd.Series([0, 1, 2**62 + 1, -1], dtype="int64")),
    ("UInt64", pd.Series([0, 2**63 - 1, None], dtype="UInt64")),
    ("bool", pd.Series([True, False, True])),
    ("boolean", pd.Series([True, False, None], dtype="boolean")),
    ("Float64", pd.Series([1.5, None, 0.0, 2.5], dtype="Float64")),
    ("string", pd.Series(["a", "", "0", None, "\ufffd", "A"], dtype="string")),
    (
        "datetime",
        pd.Series(
            pd.to_datetime(
                [
                    "2024-01-01 12:00:00",
                    None,
                    "1969-12-31 23:59:59",
                    "1970-01-01 00:01:00",
                    "2024-03-01 00:00:00.123456789",
                    "2262-04-11 23:47:16.854775807",
                    "1677-09-21 00:12:43.145224193",
                    "2001-09-09 01:46:40.0000005",
                ],
                format="ISO8601",
            )
        ),
    ),
    ("timedelta", pd.Series(pd.to_timedelta([1.5, None, 0, -1e-9, 90, 1e-9 * 1499], unit="s"))),
]

LISTS = [
    [],
    [np.float64("nan")],
    [pd.NA],
    [np.float64("nan"), 0.0],
    [np.float64("nan"), 0],
    [np.float64("nan"), False],
    [np.float64("nan"), True],
    [np.float64("nan"), 2.5, 1.5],
    [np.float64("nan"), np.inf],
    [np.float64("nan"), np.float32(0.1)],
    [np.float64("nan"), 0.1],
    [np.float64("nan"), float(2**62)],
    [np.float64("nan"), 2**62 + 1],
    [np.float64("nan"), 2**40, -3.0],
    [np.float64("nan"), 0.5],
    [np.float64("nan"), 2**63],
    [pd.NA, "a"],
    [pd.NA, ""],
    [pd.NA, "0", 0],
    [pd.NA, 0.0, False],
    [0.0],
    [None, 1.5],
    [NAT],
    [NAT, np.datetime64("2024-01-01T12:00:00")],
    [NAT, pd.Timestamp("2024-03-01 00:00:00.123456789")],
    [NAT, np.datetime64("1970-01-01T00:01", "m")],
    [NAT, "2024-01-01"],
    [TD_NAT],
    [TD_NAT, np.timedelta64(0, "ns")],
    [TD_NAT, pd.Timedelta(seconds=1.5), datetime.timedelta(seconds=90)],
]


@pytest.mark.parametrize("name, column", TRICKY, ids=[name for name, _ in TRICKY])
def test_codes_match_the_per_value_rule(name, column):
    for possible in LISTS:
        codes = PandasDataInterface._get_missing_value_representation(column, possible)
        expected = [reference_code(value, possible) for value in reference_cells(column)]
        assert codes.tolist() == expected, possible
        assert codes.index.equals(column.index)
        repr_map = {entry: get_index(entry, possible) + 1 for entry in possible}
        assert [PandasDataInterface._map_missing_values(value, repr_map) for value in reference_cells(column)] == expected


TRICKY_KEYS = [0, 0.0, -0.0, False, True, 1, 1.0, 2**53, float(2**53), 2**53 + 1, 0.5, 0.1, np.float32(0.1), np.inf, -1]


@settings(max_examples=60, deadline=None)
@given(
    floats=st.lists(st.one_of(st.floats(width=32), st.sampled_from([0.0, -0.0, 1.0, 0.5, 9007199254740992.0])), max_size=20),
    integers=st.lists(st.one_of(st.integers(-(2**63), 2**63 - 1), st.sampled_from([0, 1, -1, 2**53, 2**53 + 1])), max_size=20),
    flags=st.lists(st.booleans(), max_size=20),
    possible=st.lists(st.one_of(st.sampled_from(TRICKY_KEYS), st.just(np.nan), st.just(pd.NA)), max_size=4),
)
def test_codes_of_generated_numbers_match_the_per_value_rule(floats, integers, flags, possible):
    columns = [
        pd.Series(floats, dtype="float64"),
        pd.Series(floats, dtype="float32"),
        pd.Series(integers, dtype="int64"),
        pd.Series(integers, dtype="Int64").where(pd.Series(integers) % 3 != 0),
        pd.Series(flags, dtype="bool"),
    ]
    for column in columns:
        codes = PandasDataInterface._get_missing_value_representation(column, possible)
        assert codes.tolist() == [reference_code(value, possible) for value in reference_cells(column)]


@pytest.mark.parametrize("name, column", [item for item in TRICKY if item[0] in ("datetime", "timedelta")])
def test_seconds_match_the_per_value_rule(name, column):
    cells = column.dropna()
    converted = pandas_batches.time_column_to_seconds(cells, "x", None, None)
    expected = [reference_seconds(value) for value in cells]
    assert converted.tolist() == expected
    assert [PandasDataInterface._cast_value_to_tf_acceptable_type(value) for value in cells] == expected


def test_seconds_of_many_nanosecond_timestamps_match_pandas():
    # Nanoseconds close to half a microsecond are where a shortcut would round differently.
    rng = np.random.default_rng(7)
    nanoseconds = np.concatenate(
        [
            rng.integers(-(2**62), 2**62, 20_000),
            rng.integers(0, 2 * 10**18, 20_000) // 1000 * 1000 + rng.integers(380, 620, 20_000),
            np.arange(-5000, 5000),
        ]
    )
    timestamps = pd.Series(nanoseconds.view("datetime64[ns]"))
    seconds = pandas_batches.time_column_to_seconds(timestamps, "x", None, None)
    assert seconds.tolist() == [pd.Timestamp(int(value)).timestamp() for value in nanoseconds]
    durations = pd.Series(nanoseconds.view("timedelta64[ns]"))
    seconds = pandas_batches.time_column_to_seconds(durations, "x", None, None)
    assert seconds.tolist() == [pd.Timedelta(int(value)).total_seconds() for value in nanoseconds]


@pytest.mark.parametrize(
    "value, expected",
    [
        (pd.Timestamp("1970-01-01 00:01:00"), 60.0),
        (pd.Timestamp("1969-12-31 23:59:59"), -1.0),
        (datetime.datetime(1970, 1, 2), 86400.0),
        (pd.Timestamp("1970-01-01 01:00", tz="UTC+01:00"), 0.0),
        (np.datetime64(1_500_000_000, "ns"), 1.5),
        (np.timedelta64(90, "s"), 90.0),
        (pd.Timedelta(seconds=1.5), 1.5),
        (datetime.timedelta(minutes=1), 60.0),
        (0.0, 0.0),
        (7, 7),
    ],
)
def test_cast_value_to_tf_acceptable_type(value, expected):
    assert PandasDataInterface._cast_value_to_tf_acceptable_type(value) == expected


PREPARED_LISTS = [possible for possible in LISTS if all(pd.isna(entry) for entry in possible)] + [
    [np.nan, 0.0],
    [pd.NA, "a"],
    [pd.NA, 0.0, False],
]


@pytest.mark.parametrize("name, column", TRICKY, ids=[name for name, _ in TRICKY])
def test_prepared_frame_matches_the_per_value_rules(name, column, stubs):
    interface = PandasDataInterface(pd.DataFrame({"x": column, "y": range(len(column))}))
    for possible in PREPARED_LISTS:
        metas = metas_with(stubs, interface, {"x": possible})
        if name in ("datetime", "timedelta") and not any(pd.isna(entry) for entry in possible):
            continue
        prepared = interface._prepare_df_for_tensorflow(metas)
        pd.testing.assert_frame_equal(prepared, reference_prepare(interface, metas), obj=str(possible))
        arrays = interface._prepared_arrays(metas)
        assert list(arrays) == list(prepared.columns)
        for position, name in enumerate(prepared.columns):
            expected = np.asarray(prepared.iloc[:, position])
            assert arrays[name].dtype == expected.dtype, (possible, name)
            np.testing.assert_array_equal(arrays[name], expected, err_msg=str(possible))


def test_listed_time_values_are_coded_and_replaced(stubs):
    marked = pd.Timestamp("2024-01-01 00:00:00.001")
    interface = PandasDataInterface(
        pd.DataFrame({"t": [marked, pd.NaT, pd.Timestamp("1970-01-01 00:01:00"), marked]})
    )
    metas = metas_with(stubs, interface, {"t": [NAT, marked.to_datetime64()]})
    prepared = interface._prepare_df_for_tensorflow(metas)
    assert prepared["t_missing_values"].tolist() == [2, 1, 0, 2]
    assert prepared["t"].tolist() == [0.0, 0.0, 60.0, 0.0]


@pytest.mark.parametrize(
    "column, possible, codes, values",
    [
        (pd.Series([1.5, np.nan, 0.0]), [np.nan, 0.0], [0, 1, 2], [1.5, 0.0, 0.0]),
        (pd.Series([1.5, np.nan, 0.0]), [0.0], [0, 1, 1], [1.5, 0.0, 0.0]),
        (pd.Series(["a", None], dtype="string"), [pd.NA], [0, 1], ["a", "\ufffd"]),
        (pd.Series(pd.to_datetime(["1970-01-01 00:01:00", None, "1969-12-31 23:59:59"])), [NAT], [0, 1, 0], [60.0, 0.0, -1.0]),
        (pd.Series(pd.to_timedelta([90, 1.5], unit="s")), None, None, [90.0, 1.5]),
        (pd.Series(pd.to_timedelta([None, None], unit="s")), [TD_NAT], [1, 1], [0, 0]),
        (pd.Series([3, 4]), None, None, [3, 4]),
    ],
)
def test_prepared_values(column, possible, codes, values, stubs):
    interface = PandasDataInterface(pd.DataFrame({"x": column}))
    metas = metas_with(stubs, interface, {} if possible is None else {"x": possible})
    prepared = interface._prepare_df_for_tensorflow(metas)
    assert prepared["x"].tolist() == values
    if codes is not None:
        assert prepared["x_missing_values"].tolist() == codes
    pd.testing.assert_series_equal(interface.raw_dataframe["x"], PandasDataInterface(pd.DataFrame({"x": column})).raw_dataframe["x"])


def test_missing_time_without_a_missing_value_meta_is_refused(stubs):
    interface = PandasDataInterface(pd.DataFrame({"t": pd.to_datetime(["2024-01-01", None])}))
    with pytest.raises(ValueError, match="Column t holds missing values"):
        interface._prepare_df_for_tensorflow(metas_with(stubs, interface, {}))


@pytest.mark.parametrize(
    "possible, raises",
    [([1, np.nan], True), ([np.nan, 1, np.nan], False), ([0.0, NAT], True), ([NAT, 0.0], False), ([], False)],
)
def test_nan_first_rule(possible, raises):
    if raises:
        with pytest.raises(ValueError) as raised:
            PandasDataInterface._check_float_nan_assumption(possible)
        assert str(raised.value) == (
            "If a float-type nan is in the possible missing values, it must be first\n                        in the list."
        )
    else:
        assert PandasDataInterface._check_float_nan_assumption(possible) is None


@pytest.mark.parametrize(
    "call",
    [
        lambda: PandasDataInterface._check_float_nan_assumption((np.nan,)),
        lambda: PandasDataInterface._map_missing_values(1.0, [(1.0, 1)]),
        lambda: PandasDataInterface._replace_missing_values(pd.Series([1.0]), (np.nan,), 0.0),
        lambda: PandasDataInterface._get_missing_value_representation(pd.Series([1.0]), (np.nan,)),
    ],
)
def test_typed_parameters(call):
    with pytest.raises(TypeError, match="incorrect type"):
        call()


def test_replace_missing_values_leaves_its_input_alone():
    column = pd.Series([1.5, np.nan, 7.0, np.nan])
    replaced = PandasDataInterface._replace_missing_values(column, [np.nan, 7.0], 0.0)
    assert replaced.tolist() == [1.5, 0.0, 0.0, 0.0]
    assert column.isna().sum() == 2 and column[2] == 7.0


# Batches


@pytest.fixture
def ten_rows(stubs):
    df = pd.DataFrame({"age": [1.0, np.nan] * 5, "name": list("abcdefghij"), "t": pd.date_range("2024-01-01", periods=10)})
    interface = PandasDataInterface(df)
    return interface, stubs.metas_for(interface)


def test_batches_are_whole_and_start_again(ten_rows):
    interface, metas = ten_rows
    batches = list(interface._generate_data(metas, 4))
    assert len(batches) == 2
    assert list(batches[0]) == ["age", "name", "t", "age_missing_values"]
    assert batches[0]["name"].tolist() == list("abcd") and batches[1]["name"].tolist() == list("efgh")
    again = list(interface._generate_data(metas, 4))
    assert all(np.array_equal(again[0][key], batches[0][key]) for key in batches[0])


def test_batches_are_slices_of_the_record_view(ten_rows):
    interface, metas = ten_rows
    records = interface._prepare_df_for_tensorflow(metas).to_records(index=False)
    for number, batch in enumerate(interface._generate_data(metas, 3)):
        assert list(batch) == list(records.dtype.names)
        for name, values in batch.items():
            expected = records[name][number * 3 : (number + 1) * 3]
            assert values.dtype == expected.dtype
            assert values.tolist() == expected.tolist()


@pytest.mark.parametrize("batch_size, count", [(10, 1), (4, 2), (1, 10)])
def test_number_of_batches(ten_rows, batch_size, count):
    interface, metas = ten_rows
    assert len(list(interface._generate_data(metas, batch_size))) == count


@pytest.mark.parametrize(
    "batch_size, message",
    [(11, "Batch size 11 is larger than the number of rows 10"), (0, "batch_size must be at least 1, got 0."), (-2, "at least 1")],
)
def test_batch_size_is_checked_when_the_first_batch_is_asked(ten_rows, batch_size, message):
    interface, metas = ten_rows
    generator = interface._generate_data(metas, batch_size)
    with pytest.raises(ValueError, match=message):
        next(generator)


@pytest.mark.parametrize("batch_size", [4.0, True, np.int64(4)])
def test_batch_size_type(ten_rows, batch_size):
    interface, metas = ten_rows
    with pytest.raises(TypeError, match="batch_size"):
        interface._generate_data(metas, batch_size)


def test_dataset_of_batches(ten_rows):
    interface, metas = ten_rows
    dataset = interface.get_tf_dataset(ravinoxe=metas, batch_size=4)
    assert dataset.element_spec["age_missing_values"] == tf.TensorSpec((4,), tf.int32)
    batches = list(dataset)
    assert len(batches) == 2 and len(list(dataset)) == 2
    assert batches[0]["age"].dtype == tf.int32 and batches[0]["age_missing_values"].numpy().tolist() == [0, 1, 0, 1]
    assert batches[0]["name"].numpy().tolist() == [b"a", b"b", b"c", b"d"]
    assert batches[0]["t"].numpy().tolist() == [1704067200.0 + 86400 * i for i in range(4)]
    # A batch larger than the table is refused where the dataset is built, not in TensorFlow's iteration.
    with pytest.raises(ValueError, match="Batch size 11 is larger than the number of rows 10"):
        interface.get_tf_dataset(metas, 11)


def test_metas_of_another_table_are_refused_by_column_name(ten_rows, stubs):
    interface, metas = ten_rows
    foreign = stubs.Collection([*metas.values(), stubs.Meta("zz")])
    for call in (lambda: interface.get_tf_dataset(foreign, 4), lambda: interface.from_tensors({}, foreign)):
        with pytest.raises(KeyError, match=r"do not exist in the data interface: \{'zz'\}. The metas were made from another table"):
            call()


def test_durations_reach_the_model_in_whole_seconds(stubs):
    interface = PandasDataInterface(pd.DataFrame({"d": pd.to_timedelta([90, 1.5], unit="s")}))
    batch = next(iter(interface.get_tf_dataset(stubs.metas_for(interface), 2)))
    assert batch["d"].dtype == tf.int64 and batch["d"].numpy().tolist() == [90, 1]


def test_passes_leave_the_interface_frame_alone(ten_rows):
    interface, metas = ten_rows
    before = interface.raw_dataframe.copy(deep=True)
    list(interface._generate_data(metas, 4))
    pd.testing.assert_frame_equal(interface.raw_dataframe, before)
