"""A small stand-in data interface for the meta tests.

It answers every statistic the meta factory asks for from a pandas frame, in the
units and forms of the data interface contract, and records each request so that
tests can check which statistics were asked for and in which order.
"""
from typing import Any, Dict, List

import numpy as np
import pandas as pd
import pytest

from brevanta3.column_type import ColumnType
from brevanta3.quelbarn import DataInterface

_DTYPE_TO_COLUMN_TYPE = {
    "Int32": ColumnType.INTEGER,
    "int32": ColumnType.INTEGER,
    "Int64": ColumnType.LONG,
    "int64": ColumnType.LONG,
    "Float32": ColumnType.FLOAT,
    "float32": ColumnType.FLOAT,
    "Float64": ColumnType.DOUBLE,
    "float64": ColumnType.DOUBLE,
    "boolean": ColumnType.BOOLEAN,
    "bool": ColumnType.BOOLEAN,
    "string": ColumnType.STRING,
    "object": ColumnType.STRING,
}

_CALENDAR = {
    "second": lambda s: s.dt.second,
    "minute": lambda s: s.dt.minute,
    "hour": lambda s: s.dt.hour,
    "day": lambda s: s.dt.day,
    "dow": lambda s: s.dt.dayofweek,
    "month": lambda s: s.dt.month,
    "year": lambda s: s.dt.year,
}


def _scalar(value):
    return value.item() if isinstance(value, np.generic) else value


class StubInterface:
    """Statistics of a pandas frame. Class attributes tune a subclass:

    - ``DATE_COLUMNS``: datetime columns reported as DATE instead of DATETIME;
    - ``POINT_MASSES``: {column: value}; the first quantile request appends the value
      to the column's possible missing values, as quantile post-processing does for a
      heavily repeated value.
    """

    DATE_COLUMNS: tuple = ()
    POINT_MASSES: Dict[str, Any] = {}

    def __init__(self, df: pd.DataFrame):
        self._df = df
        self.calls: List[tuple] = []
        self.missing_values_column_map = {column: self._own_missing_values(column) for column in df.columns}

    def _own_missing_values(self, column) -> list:
        dtype = self._df[column].dtype
        if pd.api.types.is_datetime64_any_dtype(dtype) or pd.api.types.is_timedelta64_dtype(dtype):
            return [np.datetime64("NaT", "ns")]
        if str(dtype) in ("float32", "float64"):
            return [float("nan")]
        if str(dtype) in ("bool", "int32", "int64"):
            return []
        return [pd.NA]

    def _record(self, name, *args, **kwargs):
        self.calls.append((name, args, kwargs))

    def call_names(self) -> List[str]:
        return [call[0] for call in self.calls]

    # -- contract -------------------------------------------------------------------
    @property
    def columns(self) -> List[str]:
        self._record("columns")
        return list(self._df.columns)

    @property
    def num_rows(self) -> int:
        return len(self._df)

    def get_column_dtype(self, col):
        self._record("get_column_dtype", col)
        dtype = self._df[col].dtype
        if pd.api.types.is_datetime64_any_dtype(dtype):
            return ColumnType.DATE if col in self.DATE_COLUMNS else ColumnType.DATETIME
        return _DTYPE_TO_COLUMN_TYPE[str(dtype)]

    def _is_missing(self, col) -> pd.Series:
        series = self._df[col]
        missing = series.isna()
        for value in self.missing_values_column_map[col]:
            if not pd.isna(value):
                missing = missing | (series == value).fillna(False).astype(bool)
        return missing

    def _present(self, col) -> pd.Series:
        return self._df[col][~self._is_missing(col)]

    def _numbers(self, col) -> np.ndarray:
        """Present values as numbers: timestamps in Unix seconds, whole seconds for dates."""
        present = self._present(col)
        if pd.api.types.is_datetime64_any_dtype(present.dtype):
            nanoseconds = present.astype("int64").to_numpy()
            return nanoseconds // 10**9 if col in self.DATE_COLUMNS else nanoseconds / 1e9
        return present.to_numpy()

    def get_nunique(self, col) -> int:
        self._record("get_nunique", col)
        return int(self._present(col).nunique())

    # Recorded as called (by position or by keyword), then bound to the parameters.
    def get_quantiles(self, *args, **kwargs):
        self._record("get_quantiles", *args, **kwargs)
        return self._get_quantiles(*args, **kwargs)

    def _get_quantiles(self, cols, num_quantiles):
        for col in cols:
            if col in self.POINT_MASSES and self.POINT_MASSES[col] not in self.missing_values_column_map[col]:
                self.missing_values_column_map[col].append(self.POINT_MASSES[col])
        grid = np.linspace(0.0, 1.0, num_quantiles)
        result = {}
        for col in cols:
            numbers = self._numbers(col).astype("float64")
            if len(numbers) == 0:
                raise ValueError(f"Cannot calculate quantiles for column '{col}' which contains no numerical values.")
            result[col] = [float(q) for q in np.quantile(numbers, grid)]
        return result

    def get_categories(self, col) -> list:
        self._record("get_categories", col)
        return [_scalar(value) for value in pd.unique(self._present(col))]

    def get_frequencies(self, col) -> list:
        self._record("get_frequencies", col)
        present = self._present(col)
        counts = present.value_counts(sort=False)
        return [float(counts[value]) / len(present) for value in pd.unique(present)]

    def get_unique_diff(self, col) -> list:
        self._record("get_unique_diff", col)
        return [_scalar(value) for value in np.unique(np.diff(np.sort(self._numbers(col))))]

    def get_min_value(self, col):
        self._record("get_min_value", col)
        return _scalar(self._numbers(col).min())

    def is_duration(self, col) -> bool:
        # Not recorded: it reads the column's dtype, no statistic.
        return pd.api.types.is_timedelta64_dtype(self._df[col].dtype)

    def get_value_range(self, col):
        self._record("get_value_range", col)
        numbers = self._numbers(col).astype("float64")
        return (float(numbers.min()), float(numbers.max())) if len(numbers) else (None, None)

    def get_time_grid(self, col, steps, tolerance):
        self._record("get_time_grid", col)
        # The interfaces' common way, from the two statistics above.
        return DataInterface.get_time_grid(self, col, steps, tolerance)

    def get_missing_value_count(self, col) -> int:
        self._record("get_missing_value_count", col)
        return int(self._is_missing(col).sum())

    def _matches(self, col, value) -> pd.Series:
        series = self._df[col]
        if pd.isna(value):
            return series.isna()
        return (series == value).fillna(False).astype(bool)

    def get_unique_missing_values(self, *args, **kwargs) -> list:
        self._record("get_unique_missing_values", *args, **kwargs)
        return self._unique_missing_values(*args, **kwargs)

    def _unique_missing_values(self, col) -> list:
        return [value for value in self.missing_values_column_map[col] if self._matches(col, value).any()]

    def get_missing_value_frequencies(self, col) -> list:
        self._record("get_missing_value_frequencies", col)
        total = self._is_missing(col).sum()
        return [float(self._matches(col, value).sum()) / total for value in self._unique_missing_values(col)]

    def expand_datetime(self, *args, **kwargs):
        self._record("expand_datetime", *args, **kwargs)
        return self._expand_datetime(*args, **kwargs)

    def _expand_datetime(self, col, exogenous_features):
        series = self._df[col]
        return pd.DataFrame({f"{col}_{feature}": _CALENDAR[feature](series) for feature in exogenous_features})

    def get_safe_name(self, col, name_postfix):
        self._record("get_safe_name", col, name_postfix)
        if col not in self._df.columns:
            raise ValueError(f"Column {col} is not in the data interface but an extension is being attempted to be created")
        name = f"{col}_{name_postfix}"
        counter = 1
        while name in self._df.columns:
            name = f"{col}_{name_postfix}_{counter}"
            counter += 1
        return name

    @staticmethod
    def _get_missing_value_repr(possible_missing_values: list, value) -> int:
        for position, candidate in enumerate(possible_missing_values):
            both_missing = candidate is not None and value is not None and pd.isna(candidate) and pd.isna(value)
            if both_missing or candidate is value or (not pd.isna(candidate) and candidate == value):
                return position + 1
        return 0

    def assert_column_names_exist(self, column_names, optional_text=""):
        self._record("assert_column_names_exist", column_names, optional_text)
        absent = set(column_names) - set(self._df.columns)
        if absent:
            raise KeyError(
                f"The following column names do not exist in the data interface: {absent}. {optional_text}"
            )


class DateStubInterface(StubInterface):
    """Reports the column "d" as a DATE column."""

    DATE_COLUMNS = ("d",)


@pytest.fixture
def mixed_frame() -> pd.DataFrame:
    """Ten rows: an identifier, a low-cardinality integer, floats with NaN, strings with NA,
    booleans, and timestamps with a NaT."""
    timestamps = pd.to_datetime(
        ["2021-01-04 05:00", "2021-02-05 06:30", None, "2021-03-06 07:00", "2021-04-07 08:00"] * 2
    )
    return pd.DataFrame(
        {
            "id": pd.array(range(100, 110), dtype="Int64"),
            "level": pd.array([1, 2, 3, 1, 2, 3, 1, 2, 3, 1], dtype="Int32"),
            "x": [0.5, 1.5, np.nan, 2.5, 3.5, 4.5, 5.5, np.nan, 6.5, 7.5],
            "s": pd.array(["a", "b", None, "a", "b", "a", "b", "a", "b", "a"], dtype="string"),
            "flag": pd.array([True, False] * 5, dtype="boolean"),
            "t": timestamps,
        }
    )


@pytest.fixture
def stub(mixed_frame) -> StubInterface:
    return StubInterface(mixed_frame)


@pytest.fixture
def stubs():
    """The stand-in classes, for tests that build their own frames or subclass them."""
    import types

    return types.SimpleNamespace(StubInterface=StubInterface, DateStubInterface=DateStubInterface)
