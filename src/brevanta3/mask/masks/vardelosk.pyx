"""Time extraction: one calendar or clock component of dates and datetimes, as integers."""
import datetime
from enum import Enum
from typing import Optional

import numpy as np
import pandas as pd
from pydantic.v1 import Field
from pyspark.sql.types import DataType, IntegerType

from brevanta3.mask.mask import Mask

__all__ = ["TimeExtractionMask", "TimePart"]

_EPOCH_ORDINAL = datetime.date(1970, 1, 1).toordinal()


class TimePart(Enum):
    """Enum to define what part of the date or datetime to extract in TimeExtractionMask"""

    YEAR = "YEAR"
    MONTH = "MONTH"
    DAY_OF_MONTH = "DAY_OF_MONTH"
    DAY_OF_WEEK = "DAY_OF_WEEK"
    WEEK_OF_YEAR = "WEEK_OF_YEAR"
    HOUR_OF_DAY = "HOUR_OF_DAY"
    MINUTE_OF_HOUR = "MINUTE_OF_HOUR"
    SECOND_OF_MINUTE = "SECOND_OF_MINUTE"
    MICROSECOND_OF_SECOND = "MICROSECOND_OF_SECOND"


_CLOCK_PARTS = {
    TimePart.HOUR_OF_DAY: "hour",
    TimePart.MINUTE_OF_HOUR: "minute",
    TimePart.SECOND_OF_MINUTE: "second",
    TimePart.MICROSECOND_OF_SECOND: "microsecond",
}


class TimeExtractionMask(Mask):
    """Replaces every date or datetime by one integer component of it, chosen by `time_part`.

    Weeks of the year are counted from Monday: the week holding 1 January is week 1 and each
    following Monday starts the next, so the range is 1 to 54 (not the ISO week number).
    Components are read in the value's own time zone.
    """

    time_part: TimePart = Field(..., description="Enum specifying which part of the date or datetime to extract")

    @property
    def pd_output_type(self) -> pd.Int64Dtype:
        """Return the pandas dtype of the output of the mask"""
        return pd.Int64Dtype()

    @property
    def ps_output_type(self) -> DataType:
        """Return the spark dtype of the output of the mask"""
        return IntegerType()

    @staticmethod
    def get_first_weekday_of_year(year: int) -> int:
        """Given an input year, returns the day of the week [1-7] of the 1st day of that year."""
        return datetime.date(year, 1, 1).isoweekday()

    @staticmethod
    def _validate_val(val) -> None:
        """Validate that the inputted value is a date or datetime object."""
        if not isinstance(val, (datetime.date, datetime.datetime)):
            raise ValueError(f"Value must be a date or datetime type but received a {type(val)} dtype.")

    def _mask(self, val, *args):
        """Logic to extract required component"""
        self._validate_val(val)
        time_part = self.time_part
        if time_part == TimePart.YEAR:
            return val.year
        if time_part == TimePart.MONTH:
            return val.month
        if time_part == TimePart.DAY_OF_MONTH:
            return val.day
        if time_part == TimePart.DAY_OF_WEEK:
            return val.isoweekday()
        if time_part == TimePart.WEEK_OF_YEAR:
            day_of_year = val.timetuple().tm_yday
            first_weekday = self.get_first_weekday_of_year(val.year)
            first_weekday_offset = first_weekday - 2
            offset_day_of_year = day_of_year + first_weekday_offset
            return offset_day_of_year // 7 + 1
        if time_part in _CLOCK_PARTS:
            if type(val) is datetime.date:
                return 0
            return getattr(val, _CLOCK_PARTS[time_part])
        raise ValueError(f"The TimePart entered is not supported. TimePart entered: {time_part}.")

    def _mask_series(self, series: pd.Series, *exogenous: pd.Series) -> Optional[pd.Series]:
        time_part = self.time_part
        if not isinstance(time_part, TimePart):
            return None
        dtype = series.dtype
        if isinstance(dtype, pd.DatetimeTZDtype) or pd.api.types.is_datetime64_dtype(dtype):
            accessor = series.dt
            if time_part in _CLOCK_PARTS:
                values = getattr(accessor, _CLOCK_PARTS[time_part])
            elif time_part == TimePart.YEAR:
                values = accessor.year
            elif time_part == TimePart.MONTH:
                values = accessor.month
            elif time_part == TimePart.DAY_OF_MONTH:
                values = accessor.day
            elif time_part == TimePart.DAY_OF_WEEK:
                values = accessor.dayofweek + 1
            else:
                values = _week_of_year(
                    accessor.year.to_numpy(dtype=np.float64, na_value=0).astype(np.int64),
                    accessor.dayofyear.to_numpy(dtype=np.float64, na_value=1).astype(np.int64),
                )
            return _int_column(np.asarray(values, dtype=np.float64), series.isna().to_numpy(), series)
        if dtype != object:
            return None
        # A column of plain dates (no datetimes among them): calendar arithmetic on day numbers.
        values = series.tolist()
        missing = series.isna().to_numpy()
        present = np.flatnonzero(~missing).tolist()
        dates = [values[position] for position in present]
        for value in dates:
            if type(value) is not datetime.date:
                return None
        days = np.zeros(len(values), dtype=np.int64)
        days[present] = np.array([value.toordinal() for value in dates], dtype=np.int64) - _EPOCH_ORDINAL
        calendar_days = days.astype("datetime64[D]")
        years = calendar_days.astype("datetime64[Y]")
        if time_part in _CLOCK_PARTS:
            result = np.zeros(len(values), dtype=np.int64)
        elif time_part == TimePart.YEAR:
            result = years.astype(np.int64) + 1970
        elif time_part == TimePart.MONTH:
            result = calendar_days.astype("datetime64[M]").astype(np.int64) % 12 + 1
        elif time_part == TimePart.DAY_OF_MONTH:
            result = (calendar_days - calendar_days.astype("datetime64[M]")).astype(np.int64) + 1
        elif time_part == TimePart.DAY_OF_WEEK:
            result = _isoweekday(days)
        else:
            result = _week_of_year(
                years.astype(np.int64) + 1970,
                (calendar_days - years.astype("datetime64[D]")).astype(np.int64) + 1,
            )
        return _int_column(result, missing, series)


def _isoweekday(days):
    # Day 0 (1970-01-01) was a Thursday, ISO day 4.
    return (days + 3) % 7 + 1


def _week_of_year(years, days_of_year):
    first_days = (years - 1970).astype("datetime64[Y]").astype("datetime64[D]").astype(np.int64)
    return (days_of_year + _isoweekday(first_days) - 2) // 7 + 1


def _int_column(values, missing, series: pd.Series) -> pd.Series:
    integers = pd.arrays.IntegerArray(np.where(missing, 0, values).astype(np.int64), missing.copy())
    return pd.Series(integers, index=series.index, name=series.name)
