"""Rebuilding a caller's frame from sampled tensors, and the round trip through batches."""
import math

import numpy as np
import pandas as pd
import pytest
import tensorflow as tf
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from brevanta3.quelbarn import DataInterface
from brevanta3.quelbarn.quelbarns import PandasDataInterface, pandas_frames

NAT = np.datetime64("NaT", "ns")
TD_NAT = np.timedelta64("NaT", "ns")


def reference_nanoseconds(seconds):
    whole = math.floor(seconds)
    return whole * 1_000_000_000 + round((seconds - whole) * 1e9)


def reference_column(values, reprs, possible, is_string, dtype_name, raw_dtype):
    """The per-value rules: impute, decode, times from seconds, then the two dtypes."""
    column = values.tolist()
    if reprs is not None:
        column = DataInterface.impute_missing_values(column, reprs.tolist(), possible)
    if is_string:
        column = DataInterface.decode_byte_strings(column)
    if dtype_name in ("datetime64[ns]", "timedelta64[ns]"):
        kind = pd.Timestamp if dtype_name == "datetime64[ns]" else pd.Timedelta
        column = [
            (pd.NaT if value != value else kind(reference_nanoseconds(value), unit="ns"))
            if isinstance(value, (int, float)) and not isinstance(value, bool)
            else value
            for value in column
        ]
    return pd.Series(column, dtype=dtype_name).astype(raw_dtype)


def _interface_and_metas(stubs, df, lists):
    interface = PandasDataInterface(df)
    metas = []
    for col in interface.columns:
        trossulem = None
        if col in lists:
            trossulem = stubs.MissingValueMeta(interface.get_safe_name(col, "missing_values"), lists[col])
        metas.append(stubs.Meta(col, trossulem=trossulem))
    return interface, stubs.Collection(metas)


def test_documentation_and_keywords(stubs):
    assert PandasDataInterface.from_tensors.__doc__.startswith(
        "Method for creating a dataframe with observed_dtypes from a tensor dictionary."
    )
    interface, metas = _interface_and_metas(stubs, pd.DataFrame({"x": [1, 2]}), {})
    frame = interface.from_tensors({"x": tf.constant([5, 6], tf.int64)}, metas, spark=None, anything=1)
    assert frame["x"].tolist() == [5, 6]
    with pytest.raises(TypeError, match="tensors"):
        interface.from_tensors([("x", tf.constant([5]))], metas)


@pytest.mark.parametrize(
    "column, possible, values, codes, expected",
    [
        (pd.Series(["z", None], dtype=object), [pd.NA], tf.constant([b"a", b"b", b"c"]), [0, 1, 0], ["a", None, "c"]),
        (pd.Series([0.5, np.nan]), [np.nan, 0.0], tf.constant([1.5, 7.0, 3.0], tf.float64), [0, 1, 2], [1.5, np.nan, 0.0]),
        (pd.Series([0.5, np.nan]), [np.nan], tf.constant([1.5, 7.0], tf.float64), [0, 4], [1.5, 7.0]),
        (pd.Series([1.0, np.nan]), [pd.NA], tf.constant([4, 9], tf.int32), [1, 0], [np.nan, 9.0]),
        (
            pd.Series(pd.to_datetime(["2024-01-01", None])),
            [NAT],
            tf.constant([60.0, 0.5, -1.0], tf.float64),
            [0, 0, 1],
            [pd.Timestamp("1970-01-01 00:01:00"), pd.Timestamp("1970-01-01 00:00:00.5"), pd.NaT],
        ),
        (
            pd.Series(pd.to_timedelta([1, None], unit="s")),
            [TD_NAT],
            tf.constant([90, 0], tf.int64),
            [0, 1],
            [pd.Timedelta(seconds=90), pd.NaT],
        ),
    ],
)
def test_values_come_back_with_their_missing_values(column, possible, values, codes, expected, stubs):
    interface, metas = _interface_and_metas(stubs, pd.DataFrame({"x": column}), {"x": possible})
    tensors = {"x": values, "x_missing_values": tf.constant(codes, tf.int32)}
    frame = interface.from_tensors(tensors, metas)
    assert frame["x"].dtype == column.dtype
    result = frame["x"].tolist()
    assert len(result) == len(expected)
    for got, want in zip(result, expected):
        if want is None:
            assert got is None
        elif pd.isna(want):
            assert pd.isna(got) and type(got) is type(want)
        else:
            assert got == want


def test_names_order_and_index(stubs):
    df = pd.DataFrame({"a b": [1, 2], "c": ["x", "y"], "d": [True, False]})
    interface, metas = _interface_and_metas(stubs, df, {})
    metas = stubs.Collection([metas["d"], metas["a_b"], metas["c"]])
    tensors = {
        "a_b": tf.constant([3, 4, 5], tf.int64),
        "c": tf.constant([b"p", b"q", b"r"]),
        "d": tf.constant([True, True, False]),
        "unused": tf.constant([0, 0, 0]),
    }
    before = {name: tensor.numpy().tolist() for name, tensor in tensors.items()}
    frame = interface.from_tensors(tensors, metas)
    assert list(frame.columns) == ["d", "a b", "c"]
    assert list(frame.index) == [0, 1, 2]
    assert frame["c"].tolist() == ["p", "q", "r"] and frame["c"].dtype == object
    assert {name: tensor.numpy().tolist() for name, tensor in tensors.items()} == before


def test_a_column_without_a_missing_value_meta_is_never_imputed(stubs):
    interface, metas = _interface_and_metas(stubs, pd.DataFrame({"x": [0.5, 1.5]}), {})
    tensors = {"x": tf.constant([1.5, 2.5], tf.float64), "x_missing_values": tf.constant([1, 1], tf.int32)}
    assert interface.from_tensors(tensors, metas)["x"].tolist() == [1.5, 2.5]


def test_absent_tensors_and_foreign_columns(stubs):
    interface, metas = _interface_and_metas(stubs, pd.DataFrame({"x": [0.5, np.nan]}), {"x": [np.nan]})
    with pytest.raises(KeyError, match="x_missing_values"):
        interface.from_tensors({"x": tf.constant([1.5])}, metas)
    with pytest.raises(KeyError, match="q"):
        interface.from_tensors({"q": tf.constant([1.5])}, stubs.Collection([stubs.Meta("q")]))


def test_zoned_column_gets_its_zone_back_on_the_same_wall_times(stubs):
    df = pd.DataFrame({"t": pd.to_datetime(["2024-01-01 12:00", "2024-07-01 08:30"]).tz_localize("Europe/Berlin")})
    interface, metas = _interface_and_metas(stubs, df, {})
    seconds = [pd.Timestamp("2024-01-01 12:00").timestamp(), pd.Timestamp("2024-07-01 08:30").timestamp()]
    frame = interface.from_tensors({"t": tf.constant(seconds, tf.float64)}, metas)
    pd.testing.assert_frame_equal(frame, df)


def test_wall_times_a_clock_change_skips_or_repeats_do_not_fail(stubs):
    df = pd.DataFrame({"t": pd.to_datetime(["2024-01-01 12:00"]).tz_localize("Europe/Berlin")})
    interface, metas = _interface_and_metas(stubs, df, {})
    skipped, repeated = pd.Timestamp("2024-03-31 02:30"), pd.Timestamp("2024-10-27 02:30")
    frame = interface.from_tensors({"t": tf.constant([skipped.timestamp(), repeated.timestamp()], tf.float64)}, metas)
    # A skipped wall time moves forward to the first time that exists; a repeated one is read as standard time.
    assert frame["t"].tolist() == [
        pd.Timestamp("2024-03-31 03:00", tz="Europe/Berlin"),
        pd.Timestamp("2024-10-27 02:30").tz_localize("Europe/Berlin", ambiguous=False),
    ]


SECONDS = [
    0.0,
    0.5,
    -0.5,
    -1e-9,
    1e-9 * 1.5,
    1704067200.001,
    1704067200.0009999,
    -2208988800.123456789,
    9.2e9,
    np.nan,
    1.5e-10,
    0.9999999999,
]


def test_seconds_to_nanoseconds_match_the_per_value_rule():
    rng = np.random.default_rng(11)
    values = np.concatenate([np.array(SECONDS), rng.uniform(-9e9, 9e9, 5000), rng.normal(0, 1, 5000)])
    nanoseconds = pandas_frames.seconds_array_to_nanoseconds(values, "datetime64[ns]")
    expected = [np.iinfo(np.int64).min if value != value else reference_nanoseconds(value) for value in values.tolist()]
    assert nanoseconds.tolist() == expected
    assert pandas_frames.seconds_array_to_nanoseconds(np.array([90, -5]), "timedelta64[ns]").tolist() == [
        90_000_000_000,
        -5_000_000_000,
    ]


@pytest.mark.parametrize("value", [1e11, -1e11, np.inf])
@pytest.mark.parametrize("dtype_name", ["datetime64[ns]", "timedelta64[ns]"])
def test_seconds_out_of_range_are_refused(value, dtype_name):
    with pytest.raises((pd.errors.OutOfBoundsDatetime, pd.errors.OutOfBoundsTimedelta)):
        pandas_frames.seconds_array_to_nanoseconds(np.array([1.0, value]), dtype_name)


TRICKY_COLUMNS = [
    ("float64", pd.Series([0.5, np.nan, 0.0]), [np.nan, 0.0], tf.constant([1.5, -0.0, np.inf, np.nan, 2.5]), [0, 1, 2, 0, 3]),
    ("float32", pd.Series([0.5, np.nan], dtype="float32"), [np.float32("nan")], tf.constant([0.1, 2.5], tf.float32), [0, 1]),
    ("Int32 from floats", pd.Series([1.0, np.nan]), [pd.NA, 0.0], tf.constant([7, 8, 9], tf.int32), [0, 1, 2]),
    ("Int64", pd.Series([1, None], dtype="Int64"), [pd.NA], tf.constant([2**40, 8], tf.int64), [0, 1]),
    ("int64", pd.Series([1, 2]), None, tf.constant([-(2**62), 8], tf.int64), None),
    ("int64 with a listed value", pd.Series([1, 2]), [0.0], tf.constant([5, 8], tf.int64), [1, 0]),
    ("UInt32", pd.Series([1, None], dtype="UInt32"), [pd.NA], tf.constant([5, 8], tf.int32), [1, 0]),
    ("bool", pd.Series([True, False]), None, tf.constant([True, False]), None),
    ("boolean from objects", pd.Series([True, None], dtype=object), [pd.NA], tf.constant([True, False, True]), [0, 1, 0]),
    ("boolean", pd.Series([True, None], dtype="boolean"), [pd.NA], tf.constant([True, False]), [1, 0]),
    ("Float64", pd.Series([0.5, None], dtype="Float64"), [pd.NA, 0.0], tf.constant([0.5, 0.25, 9.0]), [0, 2, 1]),
    ("string", pd.Series(["a", None], dtype="string"), [pd.NA], tf.constant([b"x", "é".encode(), b"", b"\x00z"]), [0, 0, 1, 0]),
    ("object text with NaN", pd.Series(["a", np.nan], dtype=object), [pd.NA], tf.constant([b"x", b"y"]), [1, 0]),
    ("category", pd.Series(["a", None, "b"], dtype="category"), [pd.NA], tf.constant([b"a", b"q", b"b"]), [0, 1, 0]),
    (
        "datetime",
        pd.Series(pd.to_datetime(["2024-01-01", None])),
        [NAT, np.datetime64("2024-01-01T00:00:00.001", "ns")],
        tf.constant([60.0, 0.0, 1704067200.0009999, -0.5, 1.0], tf.float64),
        [0, 1, 0, 0, 2],
    ),
    ("datetime in seconds", pd.Series(pd.to_datetime(["2024-01-01"]).astype("datetime64[s]")), None, tf.constant([86400.0]), None),
    (
        "timedelta",
        pd.Series(pd.to_timedelta([1, None], unit="s")),
        [TD_NAT, np.timedelta64(1_001_000_000, "ns")],
        tf.constant([90, -5, 3], tf.int64),
        [0, 2, 1],
    ),
]


@pytest.mark.parametrize("name, column, possible, values, codes", TRICKY_COLUMNS, ids=[c[0] for c in TRICKY_COLUMNS])
def test_whole_columns_match_the_per_value_rules(name, column, possible, values, codes, stubs):
    interface, metas = _interface_and_metas(stubs, pd.DataFrame({"x": column}), {} if possible is None else {"x": possible})
    tensors = {"x": values}
    reprs = None
    if codes is not None:
        tensors["x_missing_values"] = tf.constant(codes, tf.int32)
        reprs = np.array(codes, dtype=np.int32)
    frame = interface.from_tensors(tensors, metas)
    expected = reference_column(
        values.numpy(),
        reprs,
        possible,
        values.dtype == tf.string,
        interface._schema["x"],
        interface._raw_dtypes.get("x", interface._schema_raw["x"]),
    )
    if interface._raw_missing_markers.get("x", pd.NA) is not pd.NA:
        expected = expected.astype(object).where(expected.notna(), interface._raw_missing_markers["x"])
    pd.testing.assert_series_equal(frame["x"], expected, check_names=False)


@pytest.mark.parametrize(
    "lengths",
    [(3, 2), (2, 3)],
)
def test_indicators_of_another_length_follow_the_shorter(lengths, stubs):
    interface, metas = _interface_and_metas(stubs, pd.DataFrame({"x": [0.5, np.nan]}), {"x": [np.nan]})
    values, codes = lengths
    tensors = {"x": tf.constant([1.5] * values, tf.float64), "x_missing_values": tf.constant([1] + [0] * (codes - 1), tf.int32)}
    frame = interface.from_tensors(tensors, metas)
    assert len(frame) == min(lengths) and pd.isna(frame["x"].iloc[0])


# The round trip: a caller's frame of every supported dtype through metas, batches and back.


def _every_dtype_frame():
    n = 12
    rng = np.random.default_rng(3)
    return pd.DataFrame(
        {
            "int col": rng.integers(-5, 5, n),
            "int32": rng.integers(-5, 5, n).astype("int32"),
            "nullable int": pd.array([1, None, 3, 4] * 3, dtype="Int64"),
            "nullable uint": pd.array([1, None, 3, 4] * 3, dtype="UInt32"),
            "whole floats": [1.0, np.nan, 3.0, 4.0] * 3,
            "floats": rng.normal(size=n).round(3).tolist()[:-1] + [np.nan],
            "float32": np.array([0.25, np.nan, 1.5, 2.75] * 3, dtype="float32"),
            "nullable float": pd.array([0.5, None, 1.25, 2.0] * 3, dtype="Float64"),
            "text": ["a", None, "b", "c"] * 3,
            "text with nan": ["a", np.nan, "b", "c"] * 3,
            "string": pd.array(["x", None, "y", "é"] * 3, dtype="string"),
            "booleans": [True, False, None, True] * 3,
            "bool": [True, False, True, True] * 3,
            "nullable bool": pd.array([True, None, False, True] * 3, dtype="boolean"),
            "category": pd.Series(["p", "q", None, "p"] * 3, dtype="category"),
            "datetime": pd.to_datetime(
                ["2024-01-01 10:00:00", None, "1969-07-20 20:17:40", "2000-02-29 00:00:00.5"] * 3, format="ISO8601"
            ),
            "zoned": pd.to_datetime(["2024-01-01 10:00:00", None, "2024-06-01 23:59:59", "1999-12-31 00:00:00"] * 3, format="ISO8601").tz_localize(
                "America/New_York"
            ),
            "fixed offset": pd.to_datetime(["2024-01-01 10:00", "2024-02-01 11:00", None, "2024-03-01 12:00"] * 3).tz_localize(
                "UTC+05:30"
            ),
            "seconds unit": pd.Series(pd.to_datetime(["2024-01-01", "2024-01-02", None, "2024-01-04"] * 3)).astype("datetime64[s]"),
            "timedelta": pd.to_timedelta([90, None, 0, -5] * 3, unit="s"),
            "all missing floats": [np.nan] * n,
            "all missing text": [None] * n,
            "all missing times": pd.Series([pd.NaT] * n, dtype="datetime64[ns]"),
        }
    )


def _round_trip(df, metas_for):
    interface = PandasDataInterface(df)
    metas = metas_for(interface)
    batch = next(iter(interface.get_tf_dataset(metas, len(df))))
    return interface.from_tensors(batch, metas)


def test_every_dtype_comes_back_as_it_went_in(stubs):
    df = _every_dtype_frame()
    before = df.copy(deep=True)
    rebuilt = _round_trip(df, stubs.metas_for)
    pd.testing.assert_frame_equal(df, before)
    pd.testing.assert_frame_equal(rebuilt, df)
    for col in ("text", "booleans", "all missing text"):
        assert rebuilt[col].iloc[1 if col != "booleans" else 2] is None
    assert isinstance(rebuilt["text with nan"].iloc[1], float)
    # The frame owns its data: no column is a read-only view of a tensor.
    for position in range(rebuilt.shape[1]):
        rebuilt.iloc[0, position] = rebuilt.iloc[3, position]
    pd.testing.assert_frame_equal(rebuilt.iloc[[0]].reset_index(drop=True), df.iloc[[3]].reset_index(drop=True))


def test_every_dtype_comes_back_through_the_real_metas(stubs):
    pytest.importorskip("brevanta3.meta")
    df = _every_dtype_frame()
    pd.testing.assert_frame_equal(_round_trip(df, stubs.real_or_stub_metas), df)


def test_point_masses_come_back(stubs):
    df = pd.DataFrame(
        {
            "x": [0.0] * 60 + [i + 0.5 for i in range(40)],
            "t": [pd.Timestamp("2024-01-01 00:00:00.001")] * 60 + list(pd.date_range("2024-02-01", periods=40, freq="h")),
        }
    )
    interface = PandasDataInterface(df)
    metas = stubs.metas_for(interface, num_quantiles=100)
    assert metas["x"].trossulem.possible_missing_values == [0.0]
    assert metas["t"].trossulem.possible_missing_values == [np.datetime64("2024-01-01T00:00:00.001", "ns")]
    batch = next(iter(interface.get_tf_dataset(metas, 100)))
    assert batch["t_missing_values"].numpy().tolist() == [1] * 60 + [0] * 40
    pd.testing.assert_frame_equal(interface.from_tensors(batch, metas), df)


finite_floats = st.floats(allow_nan=False, allow_infinity=False, width=64, min_value=-1e12, max_value=1e12)


@settings(max_examples=40, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(
    floats=st.lists(st.one_of(finite_floats, st.just(np.nan)), min_size=3, max_size=12),
    texts=st.lists(
        st.one_of(st.text(st.characters(blacklist_categories=("Cs",)), max_size=5), st.none()), min_size=3, max_size=12
    ),
    seconds=st.lists(st.one_of(st.integers(-(10**9), 4 * 10**9), st.none()), min_size=3, max_size=12),
    flags=st.lists(st.one_of(st.booleans(), st.none()), min_size=3, max_size=12),
)
def test_round_trip_of_generated_frames(floats, texts, seconds, flags, stubs):
    n = min(len(floats), len(texts), len(seconds), len(flags))
    df = pd.DataFrame(
        {
            "f": floats[:n],
            "s": pd.Series(texts[:n], dtype=object),
            "t": pd.to_datetime([None if s is None else s * 1_000_000_000 for s in seconds[:n]]),
            "b": pd.Series(flags[:n], dtype=object),
        }
    )
    pd.testing.assert_frame_equal(_round_trip(df, stubs.metas_for), df)
