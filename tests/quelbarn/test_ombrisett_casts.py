"""The casts that normalise a caller's frame for the in-memory interface."""
import numpy as np
import pandas as pd
import pytest

from brevanta3.quelbarn.quelbarns import ombrisett


@pytest.mark.parametrize(
    "series, dtype, values",
    [
        (pd.Series([1.0, 2.0, np.nan]), "Int32", [1, 2, pd.NA]),
        (pd.Series([1.0, 2.0, None], dtype="Float64"), "Int32", [1, 2, pd.NA]),
        (pd.Series([1.0, 3e9]), "Int64", [1, 3_000_000_000]),
        (pd.Series([], dtype="float64"), "Int32", []),
        (pd.Series([np.nan, np.nan]), "Int32", [pd.NA, pd.NA]),
        (pd.Series([1.0, -2.0], dtype="float32"), "Int32", [1, -2]),
    ],
)
def test_whole_floats_become_nullable_integers(series, dtype, values):
    cast = ombrisett.cast_float_to_int(series)
    assert cast.dtype.name == dtype
    assert cast.tolist() == values


@pytest.mark.parametrize(
    "series",
    [
        pd.Series([1.0, np.nan, -3.0, 2.0**31 - 1], index=[4, 2, 9, 1], name="n"),
        pd.Series([np.nan, 2.0**40, -(2.0**53)], dtype="float32", name="m"),
        pd.Series([1.0, None, 3.0], dtype="Float32"),
    ],
)
def test_integer_cast_is_pandas_own(series):
    cast = ombrisett.cast_float_to_int(series)
    dtype = "Int32" if cast.dtype.name == "Int32" else "Int64"
    pd.testing.assert_series_equal(cast, series.astype(dtype))


@pytest.mark.parametrize("values", [[0.5, 1.0], [1.0, np.inf], [1.0, 1e30]])
def test_other_floats_are_returned_as_they_are(values):
    series = pd.Series(values)
    assert ombrisett.cast_float_to_int(series) is series


def test_float_test_restores_the_warning_filters():
    import warnings

    before = list(warnings.filters)
    ombrisett.cast_float_to_int(pd.Series([1.0, np.inf]))
    assert warnings.filters == before


def test_half_precision_floats_are_read_in_single_precision():
    # Then as any float column: whole numbers read as integers.
    cast = ombrisett.apply_all_casts(pd.DataFrame({"x": np.array([1.5], dtype="float16"), "w": np.array([1.0], dtype="float16")}))
    assert [dtype.name for dtype in cast.dtypes] == ["float32", "Int32"]


@pytest.mark.parametrize(
    "values, missing_values, expected",
    [
        ([True, False, None], [], [True, False, pd.NA]),
        ([None, None], [], [pd.NA, pd.NA]),
        ([True, "?"], ["?"], [True, pd.NA]),
    ],
)
def test_object_booleans_become_nullable_booleans(values, missing_values, expected):
    cast = ombrisett.cast_object_to_bool(pd.Series(values, dtype=object), missing_values)
    assert cast.dtype.name == "boolean"
    assert cast.tolist() == expected


def test_object_column_that_is_not_boolean_is_returned_as_it_is():
    series = pd.Series([True, "?"], dtype=object)
    assert ombrisett.cast_object_to_bool(series, []) is series


@pytest.mark.parametrize("missing_values", [None, ("?",)])
def test_boolean_cast_wants_exactly_a_list(missing_values):
    with pytest.raises(TypeError, match="missing_values"):
        ombrisett.cast_object_to_bool(pd.Series([1, 2]), missing_values)


@pytest.mark.parametrize(
    "cast, series, message",
    [
        (ombrisett.cast_object_to_bool, pd.Series([1, 2]), "Expected series with object-like dtype. Received dtype: int64"),
        (ombrisett.cast_object_to_string, pd.Series([1, 2]), "Expected series with object-like dtype. Received dtype: int64"),
        (
            ombrisett.cast_timelike_units,
            pd.Series([1.5]),
            "Expected series with datetime64 or timedelta64 dtypes. Received dtype: float64",
        ),
    ],
)
def test_casts_refuse_other_dtypes(cast, series, message):
    arguments = (series, []) if cast is ombrisett.cast_object_to_bool else (series,)
    with pytest.raises(ValueError) as raised:
        cast(*arguments)
    assert str(raised.value) == message


def test_object_text_becomes_strings():
    cast = ombrisett.cast_object_to_string(pd.Series(["a", None, 3], dtype=object))
    assert cast.dtype == pd.StringDtype()
    assert cast.tolist() == ["a", pd.NA, "3"]


@pytest.mark.parametrize(
    "series, dtype",
    [
        (pd.Series(np.array(["2024-01-01T00:00:01"], dtype="datetime64[s]")), "datetime64[ns]"),
        (pd.Series(np.array([1500], dtype="timedelta64[ms]")), "timedelta64[ns]"),
    ],
)
def test_time_units_become_nanoseconds(series, dtype):
    cast = ombrisett.cast_timelike_units(series)
    assert cast.dtype.name == dtype
    assert cast.iloc[0] == series.iloc[0]


def test_zoned_datetimes_keep_their_zone_in_nanoseconds():
    series = pd.Series(pd.DatetimeIndex(["2024-01-01 12:00"], dtype="datetime64[s]").tz_localize("Europe/Berlin"))
    cast = ombrisett.cast_timelike_units(series)
    assert cast.dtype == pd.DatetimeTZDtype("ns", "Europe/Berlin")
    assert cast.iloc[0] == series.iloc[0]


def test_apply_all_casts_leaves_the_callers_frame_alone():
    df = pd.DataFrame(
        {
            "f": [1.0, np.nan],
            "o": ["a", None],
            "b": [True, None],
            "t": pd.to_datetime(["2024-01-01", None]).astype("datetime64[s]"),
            "z": pd.to_datetime(["2024-01-01", None]).tz_localize("UTC"),
            "i": np.array([1, 2], dtype="int8"),
        },
        index=[5, 7],
    )
    before = df.copy(deep=True)
    cast = ombrisett.apply_all_casts(df)
    pd.testing.assert_frame_equal(df, before)
    assert cast is not df
    assert list(cast.columns) == list(df.columns) and list(cast.index) == [5, 7]
    assert [dtype.name for dtype in cast.dtypes] == [
        "Int32",
        "string",
        "boolean",
        "datetime64[ns]",
        "datetime64[ns, UTC]",
        "int32",
    ]


def test_apply_all_casts_reads_the_missing_values_mapping():
    df = pd.DataFrame({"o": [True, "?"]}, dtype=object)
    assert ombrisett.apply_all_casts(df, {"o": ["?"]})["o"].tolist() == [True, pd.NA]
    assert ombrisett.apply_all_casts(df)["o"].dtype == pd.StringDtype()


def test_frame_without_rows():
    df = pd.DataFrame({"f": pd.Series([], dtype="float64"), "o": pd.Series([], dtype=object)})
    assert [dtype.name for dtype in ombrisett.apply_all_casts(df).dtypes] == ["Int32", "boolean"]
