"""The data interface over a pandas DataFrame held in memory."""
import datetime
import math
import typing
from functools import cached_property, lru_cache

import numpy as np
import pandas as pd
import tensorflow as tf
from pandas.api.types import (
    is_bool_dtype,
    is_datetime64_any_dtype,
    is_float_dtype,
    is_integer_dtype,
    is_numeric_dtype,
    is_timedelta64_dtype,
)

from brevanta3.column_type import MISSING_TEXT_PLACEHOLDER, ColumnType
from brevanta3.quelbarn import DataInterface, _replace_spaces
from brevanta3.quelbarn.quelbarn import ColumnFindings, _few
from brevanta3.quelbarn.quelbarns import ombrisett, pandas_batches, pandas_frames
from brevanta3.quelbarn.quelbarns.pandas_batches import MAX_EXACT_FLOAT_INT, NS_PER_SECOND
from brevanta3.utils.nistorval import np_timedelta64_to_timedelta
from brevanta3.utils.obelraski import isin

# Every dtype name a processed column can have, with what the interface makes of it:
# its TensorFlow type and column type, its possible missing values and the value that
# replaces a missing one in the training batches. Narrow and unsigned dtypes never
# reach it: they are read as their wider kin (`ombrisett`).
_DTYPES = (
    # dtype name, TensorFlow type, column type, possible missing values, replacement
    ("boolean", tf.bool, ColumnType.BOOLEAN, [pd.NA], False),
    ("Int32", tf.int32, ColumnType.INTEGER, [pd.NA], 0),
    ("Int64", tf.int64, ColumnType.LONG, [pd.NA], 0),
    ("Float32", tf.float32, ColumnType.FLOAT, [pd.NA], 0.0),
    ("Float64", tf.float64, ColumnType.DOUBLE, [pd.NA], 0.0),
    ("string", tf.string, ColumnType.STRING, [pd.NA], MISSING_TEXT_PLACEHOLDER),
    ("bool", tf.bool, ColumnType.BOOLEAN, [], False),
    ("int32", tf.int32, ColumnType.INTEGER, [], 0),
    ("int64", tf.int64, ColumnType.LONG, [], 0),
    ("float32", tf.float32, ColumnType.FLOAT, [np.float32("nan")], 0.0),
    ("float64", tf.float64, ColumnType.DOUBLE, [np.float64("nan")], 0.0),
    # Times travel as seconds: Unix seconds with fractions, whole seconds of duration.
    ("datetime64[ns]", tf.float64, ColumnType.DATETIME, [np.datetime64("NaT", "ns")], 0.0),
    ("timedelta64[ns]", tf.int64, ColumnType.LONG, [np.timedelta64("NaT", "ns")], 0),
)

# The caller's integer dtypes by lower-case name (nullable ones as numpy's): their ranges are numpy's.
_INTEGER_DTYPE_NAMES = ("int8", "int16", "int32", "int64", "uint8", "uint16", "uint32", "uint64")


def _integer_differences(values) -> list:
    """The distinct differences between consecutive ``values`` (int64), in order of first
    appearance, exact: pandas' own go through float64, which rounds a step beyond 2**53, and
    one that int64 cannot hold (which wraps) is taken in Python's integers."""
    differences = np.diff(values)
    wrapped = (values[1:] > values[:-1]) != (differences > 0)
    if wrapped.any():
        differences = differences.astype(object)
        differences[wrapped] = [int(after) - int(before) for before, after in zip(values[:-1][wrapped], values[1:][wrapped])]
    return pd.unique(differences).tolist()


class PandasDataInterface(DataInterface):
    """Data interface for pandas dataframes.

    It keeps its own normalised copy of the caller's frame (casts applied,
    safe column names, time zones removed) and answers every question from it.

    Example:
        >>> from brevanta3.utils.docs import get_example_pandas_df
        >>> from brevanta3.quelbarn.quelbarns import PandasDataInterface
        >>> quelbarn = PandasDataInterface(get_example_pandas_df())
        >>> quelbarn.columns
        ['x_nans', 'age', 'gender', 'income', 'DOB']
    """

    frame_kind = "pandas"

    # The type tables by dtype name, all read from the one table above.
    _type_map_tf: typing.Dict[str, tf.DType] = {name: tf_type for name, tf_type, _, _, _ in _DTYPES}
    _column_type_map: typing.Dict[str, ColumnType] = {name: column_type for name, _, column_type, _, _ in _DTYPES}
    _missing_values_type_map: typing.Dict[str, typing.List[typing.Any]] = {
        name: missing_values for name, _, _, missing_values, _ in _DTYPES
    }
    _missing_value_type_replacement: typing.Dict[str, typing.Any] = {
        name: replacement for name, _, _, _, replacement in _DTYPES
    }

    def __init__(self, df):
        if not isinstance(df, pd.DataFrame):
            raise TypeError(f"PandasDataInterface reads a pandas DataFrame, but was given {self._type_name(df)}.")
        if df.empty:
            raise ValueError("df can't be empty")
        self._check_column_labels(df.columns)
        duplicated = df.columns[df.columns.duplicated()]
        if len(duplicated):
            raise ValueError(f"Column labels must be unique; these appear more than once: {list(duplicated)}.")
        self._schema_raw = {str(label): str(dtype.name) for label, dtype in zip(df.columns, df.dtypes)}
        # What the way back to the caller's frame needs beyond the dtype names:
        # the dtypes a name does not fully give (zones, categories) and the
        # missing marker of each object column.
        self._raw_dtypes = {}
        self._raw_missing_markers = {}
        for label, dtype in zip(df.columns, df.dtypes):
            if isinstance(dtype, (pd.DatetimeTZDtype, pd.CategoricalDtype)):
                self._raw_dtypes[str(label)] = dtype
            elif dtype == np.dtype("O"):
                marker = pandas_frames.first_missing_marker(df[label])
                if marker is not pd.NA:
                    self._raw_missing_markers[str(label)] = marker
        self._df = self._apply_pandas_preprocessing(df.copy(deep=True))
        processed_duplicates = self._df.columns[self._df.columns.duplicated()]
        if len(processed_duplicates):
            raise ValueError(
                f"Different column labels give the same safe name {list(processed_duplicates)}; rename the columns."
            )
        self.column_name_mapping = dict(zip(self._df.columns, df.columns))
        super().__init__(df)

    def _get_missing_values_column_map(self) -> typing.Dict[str, typing.List[typing.Any]]:
        return self._missing_values_by_schema(
            {label: str(dtype.name) for label, dtype in zip(self._df.columns, self._df.dtypes)}
        )

    @property
    def inv_column_name_mapping(self) -> typing.Dict[str, str]:
        return {raw_name: name for name, raw_name in self.column_name_mapping.items()}

    def _non_nan_missing_values(self, col: str) -> list:
        if col not in self.missing_values_column_map:
            raise KeyError(f"Column {col} not found in missing_values_column_map")
        return [value for value in self.missing_values_column_map[col] if pd.notna(value)]

    @staticmethod
    def _remove_timezones(df):
        for position, dtype in enumerate(df.dtypes):
            if isinstance(dtype, pd.DatetimeTZDtype):
                # Wall-clock times are kept; the instants are not converted to UTC.
                df.isetitem(position, df.iloc[:, position].dt.tz_localize(None))
        return df

    def _apply_pandas_preprocessing(self, df):
        df = ombrisett.apply_all_casts(df)
        df.rename(columns=_replace_spaces, inplace=True)
        return self._remove_timezones(df)

    @property
    def raw_dataframe(self):
        return self._df

    @property
    def columns(self) -> list:
        return list(self._df.columns)

    @property
    def num_rows(self) -> int:
        return len(self._df.index)

    def expand_datetime(self, col: str, exogenous_features: list):
        """Split the datetime column ``col`` into the requested calendar features."""
        column = self._df[col]
        extractors = {
            "second": lambda selected: selected.dt.second,
            "minute": lambda selected: selected.dt.minute,
            "hour": lambda selected: selected.dt.hour,
            "day": lambda selected: selected.dt.day,
            "dow": lambda selected: selected.dt.dayofweek,
            "month": lambda selected: selected.dt.month,
            "year": lambda selected: selected.dt.year,
        }
        if any(feature not in extractors for feature in exogenous_features):
            raise ValueError(
                f"Cannot expand column {col} with exogenous features {exogenous_features}. "
                f"Valid exogenous features are {list(extractors)}"
            )
        expanded = {}
        for feature in exogenous_features:
            # Suffixed where the table already has a column of that name.
            name = self.get_safe_name(col, feature)
            if name not in expanded:
                expanded[name] = extractors[feature](column)
        return pd.DataFrame(expanded)

    @staticmethod
    def _infer_datetime_format_from_sample(col, sample_size=10):
        """The date, as "%Y-%m-%d", of the first of the sampled distinct values that parses."""
        for value in col.dropna().unique()[:sample_size]:
            try:
                return pd.to_datetime(value, errors="raise").strftime("%Y-%m-%d")
            except (ValueError, TypeError):
                continue
        return None

    @lru_cache
    def get_column_dtype(self, col: str) -> ColumnType:
        if col not in self._df.columns:
            raise KeyError(f"Cannot get ColumnType for {col} as it is not in dataframe")
        dtype_name = str(self._df[col].dtype.name)
        if dtype_name not in self._column_type_map:
            raise TypeError(f"Cannot get ColumnType for {col} as dtype {dtype_name} is not supported.")
        return self._column_type_map[dtype_name]

    def _get_tf_signature(
        self, ravinoxe: "MetaCollection", batch_size: typing.Optional[int] = None
    ) -> typing.Dict[str, tf.TensorSpec]:
        shape = () if batch_size is None else (batch_size,)
        signature = {}
        for col, meta in ravinoxe.items():
            dtype = self._type_map_tf[str(self._df[col].dtype.name)]
            signature[col] = tf.TensorSpec(shape=shape, dtype=dtype)
            if meta.trossulem is not None:
                signature[meta.trossulem.name] = tf.TensorSpec(shape=shape, dtype=tf.int32)
        return signature

    def get_quantiles(self, cols: tuple, num_quantiles: int) -> typing.Dict[str, typing.List[float]]:
        quantiles = {}
        for col in cols:
            quantiles[col] = self._get_quantiles(col, num_quantiles, tuple(self.missing_values_column_map[col]))
        return quantiles

    @lru_cache
    def _get_quantiles(self, col: str, num_quantiles: int, possible_missing_values: tuple) -> typing.List[float]:
        quantiles = self._compute_quantiles(col, num_quantiles, possible_missing_values)
        return self._post_process_quantiles(col, quantiles)

    def _quantiles_without_post_processing(self, col: str, num_quantiles: int, possible_missing_values: tuple):
        return self._compute_quantiles(col, num_quantiles, possible_missing_values)

    def _compute_quantiles(self, col: str, num_quantiles: int, possible_missing_values: tuple) -> list:
        if num_quantiles <= 0:
            raise ValueError("num_quantiles must be greater than 0")
        # No more quantiles than rows, but two at least: a transformer needs both ends of
        # the range, even when one row makes them equal.
        num_quantiles = min(num_quantiles, max(self.num_rows, 2))
        errors = []
        if self.get_nunique(col) == 0:
            errors.append(f"Cannot calculate quantiles for column '{col}' which contains no numerical values.")
        if errors:
            raise ValueError("\n".join(errors))
        dtype_name = self._dtype_name(col)
        if not self._is_admissible(dtype_name):
            raise TypeError("Column must be numerical or interpretable as a datetime/timestamp.")
        column = self._df[col]
        # NA-like entries go with the missing cells below; only listed ordinary values need a lookup.
        listed = [value for value in possible_missing_values if pd.notna(value)]
        listed += [value for value in self._promote_infinities(col, dtype_name) if value not in listed]
        values = column[~column.isin(listed)] if listed else column
        if is_integer_dtype(dtype_name):
            values = values.astype("float64")
        values = values.dropna()
        quantiles = values.quantile(np.linspace(0, 1, num_quantiles))
        if self._is_time(dtype_name):
            return [int(nanoseconds) / NS_PER_SECOND for nanoseconds in quantiles.to_numpy().view("i8")]
        return quantiles.tolist()

    def _promote_infinities(self, col: str, dtype_name: str) -> list:
        """The infinities that a float column holds, listed among its possible missing values.

        A single infinity would make every quantile interpolated across it NaN. Like
        a point mass, each one the column holds is left out of the quantiles and
        carried by the missing-value indicator, which gives it back in its share.
        """
        if not is_float_dtype(dtype_name):
            return []
        values = self._df[col].to_numpy(dtype=np.float64, na_value=np.nan)
        listed = self.missing_values_column_map[col]
        found = []
        for infinity in (-math.inf, math.inf):
            if (values == infinity).any():
                found.append(infinity)
                if not isin(infinity, listed):
                    listed.append(infinity)
        return found

    def _quantile_as_missing_value(self, col: str, value):
        dtype_name = self._dtype_name(col)
        if is_integer_dtype(dtype_name) and abs(value) > MAX_EXACT_FLOAT_INT:
            # Integers this large share their float with their neighbours: the quantile
            # is a point mass only when one integer alone gives it.
            cells = self._df[col].dropna()
            matching = pd.unique(cells[cells.astype(np.float64) == value])
            return int(matching[0]) if len(matching) == 1 else None
        if not self._is_time(dtype_name):
            return value
        # Time quantiles are seconds, the cells nanoseconds: the promoted value is the
        # cell the quantile stands for, so that it matches the cells it is meant to mark.
        cells = self._df[col].dropna().to_numpy().view("i8")
        nearest = int(cells[np.argmin(np.abs(cells.astype(np.float64) - value * 1e9))])
        if dtype_name == "datetime64[ns]":
            return np.datetime64(nearest, "ns")
        return np.timedelta64(nearest, "ns")

    def get_value_range(self, col: str) -> tuple:
        return self._value_range_beside(col, self.missing_values_column_map[col])

    def _value_range_beside(self, col: str, listed: list) -> tuple:
        """The smallest and largest present value of ``col`` that ``listed`` does not hold, in the
        unit of the quantiles; (None, None) when there is none."""
        values = self._present_beside(col, listed)
        if values.empty:
            return None, None
        return self._in_quantile_unit(col, values.min()), self._in_quantile_unit(col, values.max())

    def _present_beside(self, col: str, listed: list):
        values = self._df[col].dropna()
        ordinary = [value for value in listed if not pd.isna(value)]
        return values[~values.isin(ordinary)] if ordinary else values

    def _in_quantile_unit(self, col: str, value):
        if self._is_time(self._dtype_name(col)):
            # As the quantiles give them: whole nanoseconds over a second, in Python's exact division.
            return value.value / NS_PER_SECOND
        return float(value)

    def _shown_value(self, col: str, value, is_category=False):
        dtype_name = self._dtype_name(col)
        if is_category or not self._is_time(dtype_name):
            return value
        nanoseconds = int(round(value * NS_PER_SECOND))
        return pd.Timestamp(nanoseconds) if is_datetime64_any_dtype(dtype_name) else pd.Timedelta(nanoseconds)

    def _profile_findings(self, profiles: dict) -> dict:
        findings = {}
        for col, profile in profiles.items():
            column = self._df[col]
            # The batches read every kind of missing cell as one: any the meta lists carries them all.
            carried = any(pd.isna(value) for value in profile.listed)
            uncarried = 0 if carried else int(column.isna().sum())
            unknown, unknown_rows, low, high = [], 0, None, None
            if profile.check_values and profile.categories is not None:
                keys = self._category_keys(col, self._present_beside(col, profile.listed))
                outside = ~keys.isin(profile.categories)
                unknown_rows = int(outside.sum())
                unknown = _few(pd.unique(keys[outside]).tolist()) if unknown_rows else []
            elif profile.check_values and profile.value_range is not None:
                low, high = self._value_range_beside(col, profile.listed)
            listed_rows = ()
            if profile.check_values and profile.listed:
                listed_rows = self._listed_rows(column, profile.listed)
            findings[col] = ColumnFindings(uncarried, unknown, unknown_rows, low, high, listed_rows)
        return findings

    @staticmethod
    def _listed_rows(column, listed: list) -> tuple:
        """The rows of ``column`` that hold each of the ``listed`` values, by the codes the batches give them."""
        pandas_batches.check_nan_first(listed)
        codes = pandas_batches.missing_value_codes(column, pandas_batches.missing_value_repr_map(listed))
        return tuple(np.bincount(codes, minlength=len(listed) + 1)[1:].tolist())

    def _category_shares(self, profiles: dict) -> dict:
        shares = {}
        for col, profile in profiles.items():
            keys, frequencies = _value_shares(self._df[col], [value for value in profile.listed if pd.notna(value)])
            by_key = dict(zip(keys, frequencies))
            shares[col] = [by_key.get(category, 0.0) for category in profile.categories] if by_key else None
        return shares

    @staticmethod
    def _category_keys(col: str, values):
        """The present values of a column as its categories hold them (``get_categories``)."""
        if values.dtype.kind == "m":
            return pd.Series(pandas_batches.duration_batch_keys(values.to_numpy()), index=values.index)
        if values.dtype.kind == "M":
            return pd.Series(values.to_numpy().view("i8"), index=values.index)
        return values

    @lru_cache
    def get_categories(self, col: str) -> list:
        categories = self._get_categories(col, self._df)
        if self._df[col].dtype.kind == "m":
            # The network sees durations as the batches carry them, whole seconds;
            # the categories are those keys, and durations within one second share one.
            return pd.unique(pandas_batches.duration_batch_keys(categories)).tolist()
        return categories.tolist()

    def _get_categories(self, col: str, df) -> np.ndarray:
        non_nan_missing_values = self._non_nan_missing_values(col)
        # Hash-based distinct values come out in order of first appearance.
        values = np.asarray(pd.unique(df[col].dropna()))
        if not non_nan_missing_values:
            return values
        return values[~np.isin(values, non_nan_missing_values, assume_unique=True)]

    @lru_cache
    def get_frequencies(self, col: str) -> typing.List[float]:
        return _value_shares(self._df[col], self._non_nan_missing_values(col))[1]

    def get_unique_diff(self, col: str) -> list:
        if self.get_nunique(col) == 0:
            raise ValueError(f"Cannot calculate unique diff for column '{col}' which contains no numerical values.")
        dtype_name = self._dtype_name(col)
        if not self._is_admissible(dtype_name):
            raise TypeError(f"Cannot calculate unique diff for column '{col}' which has dtype `{dtype_name}`.")
        values = self._df[col].dropna()
        if is_integer_dtype(dtype_name):
            return _integer_differences(values.to_numpy(dtype=np.int64))
        differences = values.diff(1).iloc[1:].unique()
        if self._is_time(dtype_name):
            differences = differences / np.timedelta64(1, "s")
        return differences.tolist()

    @lru_cache
    def get_min_value(self, col: str):
        if self.get_nunique(col) == 0:
            raise ValueError(f"Cannot get minimum value for column '{col}' which contains no numerical values.")
        dtype_name = self._dtype_name(col)
        if not self._is_admissible(dtype_name):
            raise TypeError(f"Cannot calculate min value for column '{col}' which has dtype `{dtype_name}`.")
        minimum = self._df[col].min()
        if self._is_time(dtype_name):
            return minimum.value / NS_PER_SECOND
        return minimum

    @lru_cache
    def get_missing_value_frequencies(self, col: str) -> typing.List[float]:
        unique_missing_values = self.get_unique_missing_values(col)
        missing_value_count = self.get_missing_value_count(col)
        column = self._df[col]
        frequencies = []
        for value in unique_missing_values:
            if pd.isna(value):
                frequencies.append(column.isna().sum() * 1.0 / missing_value_count)
            else:
                frequencies.append(column.isin([value]).sum() * 1.0 / missing_value_count)
        return frequencies

    def is_duration(self, col: str) -> bool:
        return self._df[col].dtype.kind == "m"

    def get_unique_missing_values(self, col: str) -> list:
        return self._get_unique_missing_values(col, tuple(self.missing_values_column_map[col]))

    @lru_cache
    def _get_unique_missing_values(self, col: str, potential_missing_values: tuple) -> list:
        column = self._df[col]
        has_missing_entry = bool(column.isna().any())
        # The distinct present values are needed only for a listed ordinary value.
        present_values = None
        unique_missing_values = []
        for value in potential_missing_values:
            if pd.isna(value):
                if has_missing_entry:
                    unique_missing_values.append(value)
                continue
            if present_values is None:
                present_values = pd.unique(column.dropna())
            if value in present_values:
                unique_missing_values.append(value)
        return unique_missing_values

    def get_missing_value_count(self, col: str) -> int:
        return self._get_all_missing_value_count(col, tuple(self._non_nan_missing_values(col)))

    @lru_cache
    def _get_all_missing_value_count(self, col: str, non_nan_missing_values: tuple):
        column = self._df[col]
        count = np.sum(pd.isna(column))
        if non_nan_missing_values:
            count = count + np.sum(column.isin(list(non_nan_missing_values)))
        return count.item()

    @lru_cache
    def get_nunique(self, col: str) -> int:
        return len(self.get_categories(col))

    @cached_property
    def _schema(self) -> typing.Dict[str, str]:
        return {str(label): str(dtype.name) for label, dtype in zip(self._df.columns, self._df.dtypes)}

    @property
    def _schema_raw(self) -> dict:
        return self._schema_raw_

    @_schema_raw.setter
    def _schema_raw(self, schema: dict):
        self._schema_raw_ = schema

    @staticmethod
    def _cast_value_to_tf_acceptable_type(value):
        if isinstance(value, datetime.datetime) and value.tzinfo is not None:
            return pd.Timestamp(value).to_pydatetime(warn=False).timestamp()
        if isinstance(value, np.timedelta64):
            return np_timedelta64_to_timedelta(value).total_seconds()
        if isinstance(value, np.datetime64) and value.dtype == np.dtype("datetime64[ns]"):
            return int(value.astype(np.int64)) / 1e9
        if isinstance(value, datetime.datetime):
            # Pandas reads a naive timestamp as UTC; a standard naive datetime is read the same way.
            return pd.Timestamp(value).timestamp()
        if isinstance(value, datetime.timedelta):
            return value.total_seconds()
        return value

    def _prepare_df_for_tensorflow(self, ravinoxe: "MetaCollection"):
        """Prepare the dataframe for tensorflow."""
        # The same column steps as the batches of `_generate_data`, which read them as
        # arrays; the tests check both against plain per-value rules.
        df_copy = self._df.copy(deep=True)
        prepared = pandas_batches.prepared_columns(
            self._df, self._schema, ravinoxe, self._missing_value_type_replacement, as_arrays=False
        )
        for name, values in prepared.items():
            pandas_batches.set_column(df_copy, name, values)
        return df_copy

    @staticmethod
    def _check_float_nan_assumption(possible_missing_values: list):
        """Check that a NaN-like entry, if any, stands first in ``possible_missing_values``.

        Indicator 1 stands for every NaN-like value (a float NaN or NaT), so the
        first NaN-like entry must be the first entry.

        Raises:
            ValueError: when a NaN-like entry stands at any other position.
        """
        pandas_batches.check_nan_first(possible_missing_values)

    @staticmethod
    def _map_missing_values(value, missing_value_repr_map: dict) -> int:
        """Map missing values to their integer representation."""
        return pandas_batches.map_missing_value(value, missing_value_repr_map)

    @staticmethod
    def _replace_missing_values(column_values, possible_missing_values: list, replacement):
        """Replace missing values with a replacement value.

        Returns the column with missing values replaced.
        """
        return pandas_batches.replace_missing_values(column_values, possible_missing_values, replacement)

    @staticmethod
    def _get_missing_value_representation(column_values, possible_missing_values: list):
        """Get the missing value representation from the column values.

        Returns:
            Series with the missing value representation.
        """
        repr_map = pandas_batches.missing_value_repr_map(possible_missing_values)
        return pd.Series(pandas_batches.missing_value_codes(column_values, repr_map), index=column_values.index)

    def _generate_data(self, ravinoxe: "MetaCollection", batch_size: int) -> typing.Iterator[typing.Dict[str, typing.Any]]:
        """Generate a batch of data."""
        self._check_batch_size_fits(batch_size)
        self._check_batch_size(batch_size)
        max_batches = self.num_rows // batch_size
        # The arrays of the record view of the prepared frame, built without the
        # frame and kept one per column, so that every batch is a cheap slice.
        prepared_columns = self._prepared_arrays(ravinoxe)
        for batch_num in range(max_batches):
            start = batch_num * batch_size
            stop = start + batch_size
            yield {name: values[start:stop] for name, values in prepared_columns.items()}

    def _leave_out_rows(self) -> None:
        # No row, but every column with its dtype: the way back to a frame reads nothing else.
        self._df = self._df.iloc[:0].copy()

    def from_tensors(self, tensors: typing.Dict[str, tf.Tensor], ravinoxe: "MetaCollection", **kwargs):
        """Method for creating a dataframe with observed_dtypes from a tensor dictionary.

        Args:
            tensors: Dictionary of tensors.
            ravinoxe: MetaCollection to use for the data.
            **kwargs: Additional keyword arguments.
        """
        self._assert_metas_fit(ravinoxe)
        processed_values = {}
        for col, meta in ravinoxe.items():
            output_col = self.column_name_mapping[col]
            tensor = tensors[col]
            values = np.asarray(tensor)
            is_string = self._is_string_tensor(tensor, values)
            missing_value_reprs = None
            possible_missing_values = None
            trossulem = meta.trossulem
            if trossulem is not None:
                missing_value_reprs = np.asarray(tensors[trossulem.name])
                possible_missing_values = trossulem.possible_missing_values
            processed_values[output_col] = (
                values,
                missing_value_reprs,
                possible_missing_values,
                is_string,
                isinstance(tensor, tf.Tensor) and is_string,
            )

        inv_column_name_mapping = self.inv_column_name_mapping
        result_columns = {}
        for output_col, (values, missing_value_reprs, possible_missing_values, is_string, all_bytes) in (
            processed_values.items()
        ):
            dtype_name = self._schema[inv_column_name_mapping[output_col]]
            if all_bytes and dtype_name == "string" and self._schema_raw[output_col] == "object":
                column = pandas_frames.text_as_objects(
                    values, missing_value_reprs, possible_missing_values, self._raw_missing_markers.get(output_col, pd.NA)
                )
                if column is not None:
                    result_columns[output_col] = column
                    continue
            raw_name = self._schema_raw[output_col]
            if ombrisett.is_narrow_dtype(raw_name):
                limits = np.finfo(raw_name) if raw_name == "float16" else np.iinfo(raw_name.lower())
                self._check_sampled_values_fit(output_col, values, raw_name, limits.min, limits.max)
            column = pandas_frames.column_from_values(
                values, missing_value_reprs, possible_missing_values, is_string, dtype_name
            )
            result_columns[output_col] = pandas_frames.to_raw_dtype(
                column,
                self._raw_dtypes.get(output_col),
                self._schema_raw[output_col],
                self._raw_missing_markers.get(output_col, pd.NA),
            )
        # The columns are new and owned here: without a copy pandas keeps each in a
        # block of its own instead of copying same-dtype columns into one.
        return pd.DataFrame(result_columns, copy=False)

    def _prepared_arrays(self, ravinoxe: "MetaCollection") -> dict:
        """The columns of ``_prepare_df_for_tensorflow(ravinoxe)`` as the arrays of its record view.

        Built straight from the interface's frame, without copying it first.
        """
        return pandas_batches.prepared_arrays(self._df, self._schema, ravinoxe, self._missing_value_type_replacement)

    def _readable_type_names(self) -> list:
        # The caller's dtypes that are read as a wider kin are read too.
        return sorted(set(super()._readable_type_names()) | set(ombrisett.read_dtype_names()))

    def _integer_type_of(self, col: str) -> tuple:
        raw_name = self._schema_raw[self.column_name_mapping[col]]
        if raw_name.lower() not in _INTEGER_DTYPE_NAMES:
            return None
        limits = np.iinfo(raw_name.lower())
        return raw_name, int(limits.min), int(limits.max)

    def _dtype_name(self, col: str) -> str:
        return str(self._df[col].dtype.name)

    @staticmethod
    def _is_admissible(dtype_name) -> bool:
        if is_bool_dtype(dtype_name):
            return False
        return is_numeric_dtype(dtype_name) or is_datetime64_any_dtype(dtype_name) or is_timedelta64_dtype(dtype_name)

    @staticmethod
    def _is_time(dtype_name) -> bool:
        return is_datetime64_any_dtype(dtype_name) or is_timedelta64_dtype(dtype_name)


def _value_shares(column, non_nan_missing_values: list) -> tuple:
    """The categories of ``column`` as ``get_categories`` gives them and each one's share of the
    cells that are not NA, the ``non_nan_missing_values`` left out after the count.

    One hash pass gives the distinct values in order of first appearance and each one's
    count: the shares pandas' normalised value counts give, looked up for the categories all
    at once.
    """
    codes, distinct = pd.factorize(column, use_na_sentinel=True)
    present = codes >= 0
    counts = np.bincount(codes[present], minlength=len(distinct))
    frequencies = counts / np.int64(present.sum())
    distinct_values = np.asarray(distinct)
    if non_nan_missing_values:
        kept = ~np.isin(distinct_values, non_nan_missing_values, assume_unique=True)
        frequencies, distinct_values = frequencies[kept], distinct_values[kept]
    if column.dtype.kind == "m":
        # One share per category key, as get_categories gives them.
        grouped = pd.Series(frequencies).groupby(pandas_batches.duration_batch_keys(distinct_values), sort=False).sum()
        return grouped.index.tolist(), list(grouped.to_numpy())
    return distinct_values.tolist(), list(frequencies)
