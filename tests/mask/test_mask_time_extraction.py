"""Time extraction: components, the week rule, checks, and the column paths."""
import datetime
import re

import numpy as np
import pandas as pd
import pytest
from pydantic.v1 import ValidationError

from brevanta3.mask import TimeExtractionMask, TimePart


def extract(part, value):
    return TimeExtractionMask(columns=["a"], time_part=part)._mask(value, "ignored")


@pytest.mark.parametrize(
    "value, week",
    [
        (datetime.date(2023, 1, 1), 1),
        (datetime.date(2023, 1, 2), 2),
        (datetime.date(2024, 1, 7), 1),
        (datetime.date(2024, 1, 8), 2),
        (datetime.date(2012, 12, 30), 53),
        (datetime.date(2012, 12, 31), 54),
        (datetime.date(2021, 1, 3), 1),
        (pd.Timestamp("2021-12-31 23:59"), 53),
    ],
)
def test_week_of_year_counts_from_monday(value, week):
    assert extract("WEEK_OF_YEAR", value) == week


@pytest.mark.parametrize(
    "part, value, expected",
    [
        (TimePart.YEAR, datetime.date(1999, 5, 6), 1999),
        (TimePart.MONTH, datetime.date(1999, 5, 6), 5),
        (TimePart.DAY_OF_MONTH, datetime.date(1999, 5, 6), 6),
        (TimePart.DAY_OF_WEEK, datetime.date(2024, 1, 8), 1),
        (TimePart.DAY_OF_WEEK, datetime.date(2024, 1, 7), 7),
        (TimePart.HOUR_OF_DAY, datetime.date(2024, 1, 7), 0),
        (TimePart.MICROSECOND_OF_SECOND, datetime.date(2024, 1, 7), 0),
        (TimePart.HOUR_OF_DAY, datetime.datetime(2024, 1, 7), 0),
        (TimePart.HOUR_OF_DAY, pd.Timestamp("2024-01-07 13:14:15.123456"), 13),
        (TimePart.MINUTE_OF_HOUR, pd.Timestamp("2024-01-07 13:14:15.123456"), 14),
        (TimePart.SECOND_OF_MINUTE, pd.Timestamp("2024-01-07 13:14:15.123456"), 15),
        (TimePart.MICROSECOND_OF_SECOND, pd.Timestamp("2024-01-07 13:14:15.123456"), 123456),
        (TimePart.HOUR_OF_DAY, datetime.datetime(2024, 1, 7, 23, tzinfo=datetime.timezone(datetime.timedelta(hours=-5))), 23),
    ],
)
def test_components(part, value, expected):
    assert extract(part, value) == expected


def test_first_weekday_of_year():
    assert TimeExtractionMask.get_first_weekday_of_year(2024) == 1
    assert TimeExtractionMask.get_first_weekday_of_year(2023) == 7


@pytest.mark.parametrize("year", [True, 2024.0, np.int64(2024), None, "2024"])
def test_first_weekday_of_year_takes_exactly_an_int(year):
    message = f"Argument 'year' has incorrect type (expected int, got {type(year).__name__ if not isinstance(year, np.integer) else 'numpy.int64'})"
    with pytest.raises(TypeError, match=re.escape(message)):
        TimeExtractionMask.get_first_weekday_of_year(year)


@pytest.mark.parametrize("value, shown", [("2024-01-01", "<class 'str'>"), (np.datetime64("2024-01-01"), "<class 'numpy.datetime64'>")])
def test_values_must_be_dates(value, shown):
    with pytest.raises(ValueError, match=re.escape(f"Value must be a date or datetime type but received a {shown} dtype.")):
        extract("YEAR", value)


def test_configuration_value_equals_member_and_bad_parts_fail():
    assert TimeExtractionMask(columns=["a"], time_part="YEAR") == TimeExtractionMask(columns=["a"], time_part=TimePart.YEAR)
    assert TimeExtractionMask(columns=["a"], time_part="YEAR").time_part is TimePart.YEAR
    for bad in ({"time_part": "DECADE"}, {}):
        with pytest.raises(ValidationError):
            TimeExtractionMask(columns=["a"], **bad)
    unchecked = TimeExtractionMask.construct(columns=["a"], time_part="YEAR")
    with pytest.raises(ValueError, match="The TimePart entered is not supported. TimePart entered: YEAR."):
        unchecked._mask(datetime.date(2020, 1, 1))


def test_missing_cells_stay_missing_in_an_int64_column():
    frame = pd.DataFrame({"a": pd.to_datetime(["2020-02-03", None])})
    out = TimeExtractionMask(columns=["a"], time_part="DAY_OF_MONTH").transform(frame)["a"]
    assert out.dtype == pd.Int64Dtype() and out[0] == 3 and out[1] is pd.NA


STAMPS = pd.Series(
    pd.to_datetime(
        [
            "2012-12-31 23:59:59.999999", "2012-01-01", "1984-12-31 00:00:01", "2000-02-29 12:30:00.5",
            "1677-09-22 00:00:00", "2262-04-10 23:59:59", "1969-12-31 23:59:59.999999999", "2021-01-03 07:08:09",
        ]
        + [None],
        format="ISO8601",
    )
)
DATES = pd.Series(
    [datetime.date(1, 1, 1), datetime.date(9999, 12, 31), datetime.date(1984, 12, 31), datetime.date(1970, 1, 1),
     datetime.date(1969, 12, 31), datetime.date(2040, 12, 31), None, datetime.date(1600, 2, 29)],
    dtype=object,
)
COLUMNS = [
    STAMPS,
    STAMPS.dt.tz_localize("America/New_York", nonexistent="shift_forward", ambiguous="NaT"),
    STAMPS.dropna().astype("datetime64[s]"),
    DATES,
    pd.Series(pd.date_range("1899-12-25", "1901-01-10", freq="D")),
]


@pytest.mark.parametrize("part", list(TimePart))
@pytest.mark.parametrize("column", range(len(COLUMNS)))
def test_column_path_equals_the_per_value_rule(part, column):
    series = COLUMNS[column]
    mask = TimeExtractionMask(columns=["a"], time_part=part)
    fast = mask._mask_series(series)
    assert fast is not None
    pd.testing.assert_series_equal(fast, mask._mask_series_per_value(series, [], False))


def test_mixed_objects_take_the_per_value_rule():
    series = pd.Series([datetime.date(2020, 1, 1), datetime.datetime(2020, 1, 1, 5)], dtype=object)
    mask = TimeExtractionMask(columns=["a"], time_part="HOUR_OF_DAY")
    assert mask._mask_series(series) is None
    assert mask.transform(pd.DataFrame({"a": series}))["a"].tolist() == [0, 5]
