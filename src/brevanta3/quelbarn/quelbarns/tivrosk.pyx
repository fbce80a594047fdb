"""The data interface over a pandas DataFrame held in memory."""
import datetime
import math
import typing
from functools import cached_property, lru_cache, partial

cimport cython
from cpython.bytes cimport PyBytes_AS_STRING, PyBytes_CheckExact, PyBytes_GET_SIZE
from cpython.unicode cimport PyUnicode_DecodeUTF8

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
    is_unsigned_integer_dtype,
)

from brevanta3.column_type import ColumnType
from brevanta3.quelbarn import DataInterface, _replace_spaces
from brevanta3.quelbarn.quelbarns import ombrisett
from brevanta3.utils.nistorval import np_timedelta64_to_timedelta
from brevanta3.utils.obelraski import get_index, isin

_TIME_DTYPE_NAMES = ("datetime64[ns]", "timedelta64[ns]")
_NAT_NS = np.iinfo(np.int64).min
_NS_PER_SECOND = 1_000_000_000
# Whole seconds beyond this cannot be turned into nanoseconds in 64 bits with
# room for the fraction; such values take the exact per-value path.
_MAX_VECTOR_SECONDS = 9_223_372_035
_MAX_EXACT_FLOAT_INT = 2**53
_TIME_SCALARS = (datetime.datetime, datetime.timedelta, np.datetime64, np.timedelta64)
# Marks a key that cannot equal any cell of a column.
_NO_MATCH = object()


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

    _type_map_tf: typing.Dict[str, tf.DType] = {
        "boolean": tf.bool,
        "Int32": tf.int32,
        "Int64": tf.int64,
        "UInt32": tf.uint32,
        "UInt64": tf.uint64,
        "Float32": tf.float32,
        "Float64": tf.float64,
        "string": tf.string,
        "bool": tf.bool,
        "int32": tf.int32,
        "int64": tf.int64,
        "float32": tf.float32,
        "float64": tf.float64,
        "datetime64[ns]": tf.float64,
        "timedelta64[ns]": tf.int64,
    }
    _column_type_map: typing.Dict[str, ColumnType] = {
        "boolean": ColumnType.BOOLEAN,
        "Int32": ColumnType.INTEGER,
        "Int64": ColumnType.LONG,
        "UInt32": ColumnType.INTEGER,
        "UInt64": ColumnType.LONG,
        "Float32": ColumnType.FLOAT,
        "Float64": ColumnType.DOUBLE,
        "string": ColumnType.STRING,
        "bool": ColumnType.BOOLEAN,
        "int32": ColumnType.INTEGER,
        "int64": ColumnType.LONG,
        "float32": ColumnType.FLOAT,
        "float64": ColumnType.DOUBLE,
        "datetime64[ns]": ColumnType.DATETIME,
        "timedelta64[ns]": ColumnType.LONG,
    }
    _missing_values_type_map: typing.Dict[str, typing.List[typing.Any]] = {
        "boolean": [pd.NA],
        "Int32": [pd.NA],
        "Int64": [pd.NA],
        "UInt32": [pd.NA],
        "UInt64": [pd.NA],
        "Float32": [pd.NA],
        "Float64": [pd.NA],
        "string": [pd.NA],
        "bool": [],
        "int32": [],
        "int64": [],
        "uint32": [],
        "uint64": [],
        "float32": [np.float32("nan")],
        "float64": [np.float64("nan")],
        "datetime64[ns]": [np.datetime64("NaT", "ns")],
        "timedelta64[ns]": [np.timedelta64("NaT", "ns")],
    }
    _missing_value_type_replacement: typing.Dict[str, typing.Any] = {
        "boolean": False,
        "Int32": 0,
        "Int64": 0,
        "UInt32": 0,
        "UInt64": 0,
        "Float32": 0.0,
        "Float64": 0.0,
        "string": "\ufffd",
        "bool": False,
        "int32": 0,
        "int64": 0,
        "uint32": 0,
        "uint64": 0,
        "float32": 0.0,
        "float64": 0.0,
        "datetime64[ns]": 0.0,
        "timedelta64[ns]": 0,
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
                marker = self._first_missing_marker(df[label])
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
            return [int(nanoseconds) / _NS_PER_SECOND for nanoseconds in quantiles.to_numpy().view("i8")]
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
        if is_integer_dtype(dtype_name) and abs(value) > _MAX_EXACT_FLOAT_INT:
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

    @lru_cache
    def get_categories(self, col: str) -> list:
        categories = self._get_categories(col, self._df)
        if self._df[col].dtype.kind == "m":
            # The network sees durations as the batches carry them, whole seconds;
            # the categories are those keys, and durations within one second share one.
            return pd.unique(self._duration_batch_keys(categories)).tolist()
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
        column = self._df[col]
        non_nan_missing_values = self._non_nan_missing_values(col)
        # One hash pass gives the distinct values in order of first appearance and
        # each one's count: the shares pandas' normalised value counts give, looked
        # up for the categories all at once.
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
            keys = self._duration_batch_keys(distinct_values)
            frequencies = pd.Series(frequencies).groupby(keys, sort=False).sum().to_numpy()
        return list(frequencies)

    def get_unique_diff(self, col: str) -> list:
        if self.get_nunique(col) == 0:
            raise ValueError(f"Cannot calculate unique diff for column '{col}' which contains no numerical values.")
        dtype_name = self._dtype_name(col)
        if not self._is_admissible(dtype_name) or is_unsigned_integer_dtype(dtype_name):
            raise TypeError(f"Cannot calculate unique diff for column '{col}' which has dtype `{dtype_name}`.")
        differences = self._df[col].dropna().diff(1).iloc[1:].unique()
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
            return minimum.value / _NS_PER_SECOND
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
        df_copy = self._df.copy(deep=True)
        for col, meta in ravinoxe.items():
            col_type = self._schema[col]
            trossulem = meta.trossulem
            replaced = None
            replacement = None
            if trossulem is not None:
                missing_value_col = trossulem.name
                possible_missing_values = trossulem.possible_missing_values
                replacement = self._missing_value_type_replacement[col_type]
                self._check_float_nan_assumption(possible_missing_values)
                self._set_column(
                    df_copy,
                    missing_value_col,
                    self._get_missing_value_representation(
                        column_values=df_copy[col], possible_missing_values=possible_missing_values
                    ),
                )
                if col_type in _TIME_DTYPE_NAMES:
                    # The replacement is a number, which a time column cannot hold; the
                    # cells to replace are marked here and replaced by the conversion.
                    replaced = self._missing_value_mask(df_copy[col], possible_missing_values)
                else:
                    self._set_column(
                        df_copy,
                        col,
                        self._replace_missing_values(
                            column_values=df_copy[col],
                            possible_missing_values=possible_missing_values,
                            replacement=replacement,
                        ),
                    )
            if col_type in _TIME_DTYPE_NAMES:
                self._set_column(df_copy, col, self._time_column_to_seconds(df_copy[col], col, replaced, replacement))
        return df_copy

    @staticmethod
    def _check_float_nan_assumption(possible_missing_values: list):
        """Check that a NaN-like entry, if any, stands first in ``possible_missing_values``.

        Indicator 1 stands for every NaN-like value (a float NaN or NaT), so the
        first NaN-like entry must be the first entry.

        Raises:
            ValueError: when a NaN-like entry stands at any other position.
        """
        for m_val in possible_missing_values:
            if PandasDataInterface._is_nan_like(m_val) and get_index(m_val, possible_missing_values) != 0:
                raise ValueError(
                    "If a float-type nan is in the possible missing values, it must be first\n"
                    "                        in the list."
                )

    @staticmethod
    def _map_missing_values(value, missing_value_repr_map: dict) -> int:
        """Map missing values to their integer representation."""
        if PandasDataInterface._is_nan_like(value):
            return 1
        missing_value_repr = missing_value_repr_map.get(value)
        if missing_value_repr is not None:
            return missing_value_repr
        if isinstance(value, _TIME_SCALARS):
            # Pandas and numpy scalars of one instant (or of one instant in two
            # units) are equal but hash differently, so times are compared.
            for key, missing_value_repr in missing_value_repr_map.items():
                if isinstance(key, _TIME_SCALARS) and not PandasDataInterface._is_nan_like(key) and key == value:
                    return missing_value_repr
        return 0

    @staticmethod
    def _replace_missing_values(column_values, possible_missing_values: list, replacement):
        """Replace missing values with a replacement value.

        Returns the column with missing values replaced.
        """
        non_nan_missing_values = [value for value in possible_missing_values if pd.notna(value)]
        # Listed values are looked up in the column as it is, before the fill can
        # change its dtype.
        listed = column_values.isin(non_nan_missing_values) if non_nan_missing_values else None
        series_filled = column_values.fillna(replacement)
        if listed is not None and listed.any():
            series_filled = series_filled.mask(listed, replacement)
        return series_filled

    @staticmethod
    def _get_missing_value_representation(column_values, possible_missing_values: list):
        """Get the missing value representation from the column values.

        Returns:
            Series with the missing value representation.
        """
        missing_value_repr_map = {}
        for entry in possible_missing_values:
            missing_value_repr_map[entry] = get_index(entry, possible_missing_values) + 1
        codes = PandasDataInterface._missing_value_codes(column_values, missing_value_repr_map)
        return pd.Series(codes, index=column_values.index)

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
                column = self._text_as_objects(
                    values, missing_value_reprs, possible_missing_values, self._raw_missing_markers.get(output_col, pd.NA)
                )
                if column is not None:
                    result_columns[output_col] = column
                    continue
            column = self._column_from_values(
                values, missing_value_reprs, possible_missing_values, is_string, dtype_name
            )
            result_columns[output_col] = self._to_raw_dtype(column, output_col)
        # The columns are new and owned here: without a copy pandas keeps each in a
        # block of its own instead of copying same-dtype columns into one.
        return pd.DataFrame(result_columns, copy=False)

    # Helpers of the batch preparation and the rebuilding of frames. They work on
    # whole columns at once and give what the per-value rules above give.

    def _prepared_arrays(self, ravinoxe: "MetaCollection") -> dict:
        """The columns of ``_prepare_df_for_tensorflow(ravinoxe)`` as the arrays of its record view.

        Built straight from the interface's frame, without copying it first:
        columns the preparation changes are new arrays, the others read-only
        views of the interface's own.
        """
        arrays = dict.fromkeys(str(name) for name in self._df.columns)
        for col, meta in ravinoxe.items():
            col_type = self._schema[col]
            column = self._df[col]
            trossulem = meta.trossulem
            replaced = None
            replacement = None
            if trossulem is not None:
                possible_missing_values = trossulem.possible_missing_values
                replacement = self._missing_value_type_replacement[col_type]
                self._check_float_nan_assumption(possible_missing_values)
                cells = self._cell_values(column)
                missing_value_repr_map = {}
                for entry in possible_missing_values:
                    missing_value_repr_map[entry] = get_index(entry, possible_missing_values) + 1
                arrays[trossulem.name] = self._missing_value_codes(column, missing_value_repr_map, cells)
                if col_type in _TIME_DTYPE_NAMES:
                    replaced = self._missing_value_mask(column, possible_missing_values)
                else:
                    arrays[col] = self._replaced_array(column, possible_missing_values, replacement, cells)
            if col_type in _TIME_DTYPE_NAMES:
                arrays[col] = self._time_column_to_seconds(column, col, replaced, replacement).to_numpy()
        for name, values in arrays.items():
            if values is None:
                values = np.asarray(self._df[name]).view()
                values.flags.writeable = False
                arrays[name] = values
        return arrays

    @staticmethod
    def _replaced_array(column_values, possible_missing_values, replacement, cells=None):
        """The array of ``_replace_missing_values(column_values, ...)``, without the series between.

        ``cells`` are the column's ``_cell_values`` when they are at hand.
        """
        non_nan_missing_values = [value for value in possible_missing_values if pd.notna(value)]
        listed = column_values.isin(non_nan_missing_values).to_numpy() if non_nan_missing_values else None
        dtype = column_values.dtype
        array = column_values.array
        if isinstance(dtype, pd.StringDtype) and cells is not None:
            values = cells[0].copy()
            values[cells[2]] = replacement
        elif isinstance(dtype, pd.StringDtype):
            values = array.to_numpy(dtype=object, na_value=replacement)
        elif isinstance(array, (pd.arrays.IntegerArray, pd.arrays.FloatingArray, pd.arrays.BooleanArray)):
            values = array.to_numpy(dtype=dtype.numpy_dtype, na_value=replacement)
        elif isinstance(dtype, np.dtype) and dtype.kind in "biuf":
            values = column_values.to_numpy(copy=True)
            if dtype.kind == "f":
                values[np.isnan(values)] = replacement
        else:
            return np.asarray(
                PandasDataInterface._replace_missing_values(column_values, possible_missing_values, replacement)
            )
        if listed is not None and listed.any():
            values[listed] = replacement
        return values

    @staticmethod
    def _set_column(df, name, values):
        # Whole columns are replaced or appended, never written into; item
        # assignment would do the same, but from compiled code it trips pandas'
        # chained-assignment warning.
        if name in df.columns:
            df.isetitem(df.columns.get_loc(name), values)
        else:
            df.insert(len(df.columns), name, values)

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

    @staticmethod
    def _first_missing_marker(column):
        values = column.to_numpy()
        missing = pd.isna(values)
        if not missing.any():
            return pd.NA
        return values[int(np.argmax(missing))]

    @staticmethod
    def _is_nan_like(value) -> bool:
        if isinstance(value, (float, np.floating)):
            return value != value
        if isinstance(value, (np.datetime64, np.timedelta64)):
            return bool(np.isnat(value))
        return value is pd.NaT

    @staticmethod
    def _missing_value_mask(column_values, possible_missing_values):
        """Which cells the replacement step replaces: every missing one and every listed one."""
        mask = column_values.isna().to_numpy()
        non_nan_missing_values = [value for value in possible_missing_values if pd.notna(value)]
        if non_nan_missing_values:
            mask = mask | column_values.isin(non_nan_missing_values).to_numpy()
        return mask

    @staticmethod
    def _cell_values(column_values):
        """The cells of a column as a numpy array, with its kind, NA mask and NaN-like mask.

        Kinds: numpy's letters, with time cells as int64 nanoseconds, and "T"
        for text. None when the dtype has no fast path.
        """
        dtype = column_values.dtype
        array = column_values.array
        if isinstance(dtype, np.dtype):
            kind = dtype.kind
            values = column_values.to_numpy()
            if kind == "f":
                return values, kind, None, np.isnan(values)
            if kind in "mM":
                return values.view("i8"), kind, None, np.isnat(values)
            if kind in "biu":
                return values, kind, None, None
            return None
        if isinstance(array, (pd.arrays.IntegerArray, pd.arrays.FloatingArray, pd.arrays.BooleanArray)):
            numpy_dtype = dtype.numpy_dtype
            kind = numpy_dtype.kind
            missing = np.asarray(array.isna())
            fill = np.nan if kind == "f" else numpy_dtype.type(0)
            values = array.to_numpy(dtype=numpy_dtype, na_value=fill)
            nan_like = (np.isnan(values) & ~missing) if kind == "f" else None
            return values, kind, missing, nan_like
        if isinstance(dtype, pd.StringDtype):
            # One scan for the missing cells (scans of text are the costly ones);
            # they hold None in the copy, so that comparisons stay plain booleans.
            missing = np.asarray(array.isna())
            values = np.array(array.to_numpy(dtype=object), dtype=object, copy=True)
            values[missing] = None
            return values, "T", missing, None
        return None

    @staticmethod
    def _missing_value_codes(column_values, missing_value_repr_map: dict, cells=None) -> np.ndarray:
        if cells is None:
            cells = PandasDataInterface._cell_values(column_values)
        if cells is None:
            return PandasDataInterface._missing_value_codes_per_value(column_values, missing_value_repr_map)
        values, kind, missing, nan_like = cells
        codes = np.zeros(len(values), dtype=np.int64)
        present = np.ones(len(values), dtype=bool)
        if nan_like is not None:
            codes[nan_like] = 1
            present &= ~nan_like
        if missing is not None:
            # The NA marker is not NaN-like: it gets the code the map holds for it.
            codes[missing] = missing_value_repr_map.get(pd.NA, 0)
            present &= ~missing
        for key, missing_value_repr in missing_value_repr_map.items():
            if key is pd.NA or key is None or PandasDataInterface._is_nan_like(key):
                continue
            equal = PandasDataInterface._equal_cells(values, kind, key)
            if equal is None:
                return PandasDataInterface._missing_value_codes_per_value(column_values, missing_value_repr_map)
            if equal is _NO_MATCH:
                continue
            codes[equal & present & (codes == 0)] = missing_value_repr
        return codes

    @staticmethod
    def _missing_value_codes_per_value(column_values, missing_value_repr_map: dict) -> np.ndarray:
        map_value = PandasDataInterface._map_missing_values
        return np.fromiter(
            (map_value(value, missing_value_repr_map) for value in column_values.tolist()),
            dtype=np.int64,
            count=len(column_values),
        )

    @staticmethod
    def _equal_cells(values, kind, key):
        """Which cells equal ``key`` as the interpreter's ``==`` (and a dictionary lookup) decide.

        _NO_MATCH when no cell can equal it, None when this kind of key has no fast path.
        """
        if kind in "biuf":
            if isinstance(key, (np.datetime64, np.timedelta64)):
                # numpy's times count as integers, and compare (and hash) like
                # numbers in places; such keys take the per-value path.
                return None
            if isinstance(key, (bool, np.bool_, int, np.integer)):
                integer = int(key)
            elif isinstance(key, (float, np.float16, np.float32, np.float64)):
                as_float = float(key)
                if kind == "f":
                    return values.astype(np.float64, copy=False) == as_float
                if not as_float.is_integer():
                    return _NO_MATCH
                integer = int(as_float)
            elif isinstance(key, (str, bytes, datetime.date, datetime.timedelta)):
                return _NO_MATCH
            else:
                return None
            if kind == "f":
                # A float equals an integer only when the integer is exactly representable.
                if float(integer) != integer:
                    return _NO_MATCH
                return values.astype(np.float64, copy=False) == float(integer)
            if kind == "b":
                if integer not in (0, 1):
                    return _NO_MATCH
                return values == bool(integer)
            limits = np.iinfo(values.dtype)
            if not limits.min <= integer <= limits.max:
                return _NO_MATCH
            return values == values.dtype.type(integer)
        if kind == "M":
            if isinstance(key, (np.datetime64, datetime.datetime)):
                try:
                    instant = pd.Timestamp(key)
                except (ValueError, OverflowError):
                    return _NO_MATCH
                if instant.tz is not None:
                    return _NO_MATCH
                return values == instant.value
            if isinstance(key, (str, bytes, int, float, bool, np.number, np.bool_, datetime.date, datetime.timedelta, np.timedelta64)):
                return _NO_MATCH
            return None
        if kind == "m":
            if isinstance(key, (np.timedelta64, datetime.timedelta)):
                try:
                    duration = pd.Timedelta(key)
                except (ValueError, OverflowError):
                    return _NO_MATCH
                return values == duration.value
            if isinstance(key, (str, bytes, int, float, bool, np.number, np.bool_, datetime.date, np.datetime64)):
                return _NO_MATCH
            return None
        if kind == "T":
            if isinstance(key, str):
                return values == key
            if isinstance(key, (bytes, int, float, bool, np.number, np.bool_, datetime.date, datetime.timedelta, np.datetime64, np.timedelta64)):
                return _NO_MATCH
            return None
        return None

    @staticmethod
    def _time_column_to_seconds(column_values, col, replaced, replacement):
        """The cells of a time column in seconds, as the per-value conversion gives them.

        Timestamps give their POSIX time rounded to whole microseconds and
        durations their length floored to whole microseconds, as pandas' own
        scalar conversions do. Replaced cells hold ``replacement``.
        """
        nanoseconds = column_values.to_numpy().view("i8")
        all_nat = nanoseconds == _NAT_NS
        is_nat = all_nat if replaced is None else all_nat & ~replaced
        if is_nat.any():
            raise ValueError(
                f"Column {col} holds missing values but its meta has no missing-value meta, "
                "so they cannot be turned into seconds."
            )
        if all_nat.any():
            nanoseconds = np.where(all_nat, 0, nanoseconds)
        if column_values.dtype.kind == "M":
            seconds = PandasDataInterface._timestamps_to_seconds(nanoseconds)
        else:
            seconds = PandasDataInterface._durations_to_seconds(nanoseconds)
        if replaced is None or not replaced.any():
            return pd.Series(seconds, index=column_values.index)
        if replaced.all() and isinstance(replacement, int):
            # Every cell holds the integer replacement, as the per-value map would leave it.
            return pd.Series(np.full(len(seconds), replacement, dtype=np.int64), index=column_values.index)
        seconds[replaced] = replacement
        return pd.Series(seconds, index=column_values.index)

    @staticmethod
    def _timestamps_to_seconds(nanoseconds):
        # pandas gives round(ns / 1e9, 6). From the integer nanoseconds that is the
        # nearest whole microsecond, except where the float ns / 1e9 lies too close
        # to a half microsecond to tell; those few take the scalar path.
        seconds_estimate = nanoseconds / 1e9
        whole_microseconds, remainder = np.divmod(nanoseconds, 1000)
        microseconds = whole_microseconds + (remainder > 500)
        # Half an ulp of the float bounds its distance from the exact quotient; a
        # whole ulp covers an estimate that sits just below a power of two.
        window = np.spacing(np.abs(seconds_estimate)) * 1e9 + 2.0
        unsure = (np.abs(remainder - 500) <= window) | (np.abs(microseconds) > _MAX_EXACT_FLOAT_INT)
        seconds = microseconds.astype(np.float64) / 1e6
        for position in np.flatnonzero(unsure):
            seconds[position] = round(int(nanoseconds[position]) / _NS_PER_SECOND, 6)
        return seconds

    @staticmethod
    def _duration_batch_keys(durations) -> np.ndarray:
        """Durations as a training batch holds them: their seconds cast to the
        column's int64, so truncated toward zero."""
        nanoseconds = np.asarray(durations, dtype="timedelta64[ns]").view("i8")
        return PandasDataInterface._durations_to_seconds(nanoseconds).astype(np.int64)

    @staticmethod
    def _durations_to_seconds(nanoseconds):
        # pandas gives days * 86400 + seconds + microseconds / 1e6, from the
        # floored parts, with the fraction added last.
        days, remainder = np.divmod(nanoseconds, 86_400 * _NS_PER_SECOND)
        seconds, below_a_second = np.divmod(remainder, _NS_PER_SECOND)
        whole = (days * 86_400 + seconds).astype(np.float64)
        return whole + (below_a_second // 1000).astype(np.float64) / 1e6

    @staticmethod
    def _seconds_to_nanoseconds(value) -> int:
        """Nanoseconds of ``value`` seconds: whole seconds exactly, the fraction rounded to the nearest."""
        if isinstance(value, (int, np.integer)):
            return int(value) * _NS_PER_SECOND
        value = float(value)
        whole = math.floor(value)
        return whole * _NS_PER_SECOND + round((value - whole) * 1e9)

    @staticmethod
    def _seconds_array_to_nanoseconds(values, kind_name):
        """Nanoseconds of an array of seconds, as ``_seconds_to_nanoseconds`` gives them per value.

        NaN gives the not-a-time marker; values that 64-bit nanoseconds cannot
        hold raise the frame library's out-of-bounds error for ``kind_name``.
        """
        if values.dtype.kind in "iu":
            if len(values) and np.abs(values).max() > _MAX_VECTOR_SECONDS:
                return PandasDataInterface._seconds_to_nanoseconds_per_value(values, kind_name)
            return values.astype(np.int64) * _NS_PER_SECOND
        values = values.astype(np.float64, copy=False)
        is_nan = np.isnan(values)
        finite = np.where(is_nan, 0.0, values)
        if np.isinf(finite).any() or (len(finite) and np.abs(finite).max() > _MAX_VECTOR_SECONDS):
            return PandasDataInterface._seconds_to_nanoseconds_per_value(values, kind_name)
        whole = np.floor(finite)
        nanoseconds = whole.astype(np.int64) * _NS_PER_SECOND + np.rint((finite - whole) * 1e9).astype(np.int64)
        nanoseconds[is_nan] = _NAT_NS
        return nanoseconds

    @staticmethod
    def _seconds_to_nanoseconds_per_value(values, kind_name):
        nanoseconds = np.empty(len(values), dtype=np.int64)
        for position, value in enumerate(values.tolist()):
            if value != value:
                nanoseconds[position] = _NAT_NS
                continue
            if math.isinf(value):
                PandasDataInterface._raise_out_of_bounds(value, kind_name)
            count = PandasDataInterface._seconds_to_nanoseconds(value)
            if not -(2**63) < count < 2**63:
                PandasDataInterface._raise_out_of_bounds(value, kind_name)
            nanoseconds[position] = count
        return nanoseconds

    @staticmethod
    def _raise_out_of_bounds(value, kind_name):
        if kind_name == "datetime64[ns]":
            raise pd.errors.OutOfBoundsDatetime(f"{value} seconds lie outside the range of datetime64[ns].")
        raise pd.errors.OutOfBoundsTimedelta(f"{value} seconds lie outside the range of timedelta64[ns].")

    def _column_from_values(self, values, missing_value_reprs, possible_missing_values, is_string, dtype_name):
        """One column of a rebuilt frame, in the interface's dtype ``dtype_name``."""
        if missing_value_reprs is not None and len(missing_value_reprs) != len(values):
            return self._column_from_values_per_value(
                values, missing_value_reprs, possible_missing_values, is_string, dtype_name
            )
        raw_values = values
        imputations, imputed = self._imputations(len(values), missing_value_reprs, possible_missing_values)
        if is_string:
            values = self._decoded_array(values, imputed)
            imputations = [(mask, self._decoded(entry)) for mask, entry in imputations]
        column = self._fill_column(values, imputations, dtype_name)
        if column is None:
            return self._column_from_values_per_value(
                raw_values, missing_value_reprs, possible_missing_values, is_string, dtype_name
            )
        return column

    @staticmethod
    def _imputations(count, missing_value_reprs, possible_missing_values):
        """The (mask, missing value) pairs the indicators name, and the union of the masks."""
        imputations = []
        imputed = np.zeros(count, dtype=bool)
        if missing_value_reprs is not None:
            missing_value_reprs = missing_value_reprs.astype(np.int64, copy=False)
            for position, entry in enumerate(possible_missing_values):
                mask = missing_value_reprs == position + 1
                if mask.any():
                    imputations.append((mask, entry))
                    imputed |= mask
        return imputations, imputed

    def _text_as_objects(self, values, missing_value_reprs, possible_missing_values, marker):
        """Sampled byte strings as the caller's object column of text, skipping the string dtype between.

        Gives what decoding into the string dtype and casting to objects gives,
        or None when an entry is neither text nor missing.
        """
        if missing_value_reprs is not None and len(missing_value_reprs) != len(values):
            return None
        imputations, imputed = self._imputations(len(values), missing_value_reprs, possible_missing_values)
        entries = []
        for mask, entry in imputations:
            entry = self._decoded(entry)
            if self._is_na_entry(entry):
                entry = marker
            elif isinstance(entry, str):
                entry = str(entry)
            else:
                return None
            entries.append((mask, entry))
        text = self._decoded_array(values, imputed)
        for mask, entry in entries:
            text[mask] = entry
        return pd.Series(text, dtype=object)

    def _column_from_values_per_value(self, values, missing_value_reprs, possible_missing_values, is_string, dtype_name):
        column_values = values.tolist()
        if missing_value_reprs is not None:
            column_values = DataInterface.impute_missing_values(
                values=column_values,
                missing_value_reprs=missing_value_reprs.astype(np.int64).tolist(),
                possible_missing_values=possible_missing_values,
            )
        if is_string:
            column_values = DataInterface.decode_byte_strings(values=column_values)
        if dtype_name == "datetime64[ns]":
            column_values = [
                self._number_to_time(value, pd.Timestamp, dtype_name) for value in column_values
            ]
        elif dtype_name == "timedelta64[ns]":
            column_values = [
                self._number_to_time(value, pd.Timedelta, dtype_name) for value in column_values
            ]
        return pd.Series(column_values, dtype=dtype_name)

    @staticmethod
    def _is_seconds(value) -> bool:
        # numpy's times and booleans count as integers to isinstance; they are no numbers of seconds.
        if isinstance(value, (bool, np.bool_, np.datetime64, np.timedelta64)):
            return False
        return isinstance(value, (int, float, np.integer, np.floating))

    @staticmethod
    def _number_to_time(value, time_type, kind_name):
        if not PandasDataInterface._is_seconds(value):
            return value
        if value != value:
            return pd.NaT
        if math.isinf(value):
            PandasDataInterface._raise_out_of_bounds(value, kind_name)
        count = PandasDataInterface._seconds_to_nanoseconds(value)
        if not -(2**63) < count < 2**63:
            PandasDataInterface._raise_out_of_bounds(value, kind_name)
        return time_type(count, unit="ns")

    @staticmethod
    def _decoded(value):
        if isinstance(value, bytes):
            return str(value.decode("utf-8"))
        return value

    @staticmethod
    def _decoded_array(values, imputed):
        """The values with byte strings decoded, as an object array.

        Cells about to be imputed are decoded too when that succeeds; a cell
        that does not decode raises only when no imputation replaces it.
        """
        decode = PandasDataInterface._decoded
        cells = values.tolist()
        try:
            return _decode_utf8(cells, decode)
        except UnicodeDecodeError:
            if not imputed.any():
                raise
        decoded = [item if skip else decode(item) for item, skip in zip(cells, imputed.tolist())]
        result = np.empty(len(decoded), dtype=object)
        result[:] = decoded
        return result

    @staticmethod
    def _fill_column(values, imputations, dtype_name):
        """The column in ``dtype_name`` with each mask of ``imputations`` set to its entry.

        None when the values or an entry are of a kind this fast path does not
        take; the caller then builds the column value by value.
        """
        kind = values.dtype.kind
        if dtype_name == "string":
            if not all(isinstance(entry, str) or PandasDataInterface._is_na_entry(entry) for _, entry in imputations):
                return None
            text = values if kind == "O" else values.astype(object)
            if imputations:
                text = text.copy()
                for mask, entry in imputations:
                    text[mask] = entry
            return pd.Series(text, dtype="string")
        if dtype_name in _TIME_DTYPE_NAMES:
            if kind not in "iuf":
                return None
            nanoseconds = PandasDataInterface._seconds_array_to_nanoseconds(values, dtype_name)
            for mask, entry in imputations:
                entry_nanoseconds = PandasDataInterface._time_entry_nanoseconds(entry, dtype_name)
                if entry_nanoseconds is None:
                    return None
                nanoseconds[mask] = entry_nanoseconds
            return pd.Series(nanoseconds.view(dtype_name))
        target = pd.api.types.pandas_dtype(dtype_name)
        nullable = isinstance(target, pd.api.extensions.ExtensionDtype)
        numpy_target = target.numpy_dtype if nullable else target
        if not isinstance(numpy_target, np.dtype):
            return None
        target_kind = numpy_target.kind
        if target_kind == "b":
            fits = kind == "b"
        elif target_kind in "iu":
            fits = kind in "iu"
        elif target_kind == "f":
            fits = kind in "iuf"
        else:
            fits = False
        if not fits:
            return None
        for _, entry in imputations:
            if not PandasDataInterface._entry_fits(entry, target_kind, nullable):
                return None
        if nullable:
            # A copy: the values may be a read-only view of a tensor's memory.
            array = pd.array(values, dtype=target, copy=True)
            for mask, entry in imputations:
                array[mask] = pd.NA if PandasDataInterface._is_na_entry(entry) else entry
            return pd.Series(array)
        if target_kind in "iu" and len(values):
            limits = np.iinfo(numpy_target)
            if values.min() < limits.min or values.max() > limits.max:
                return None
        array = np.array(values, dtype=numpy_target, copy=True)
        for mask, entry in imputations:
            array[mask] = np.nan if PandasDataInterface._is_na_entry(entry) else entry
        return pd.Series(array)

    @staticmethod
    def _is_na_entry(entry) -> bool:
        return entry is None or entry is pd.NA or (isinstance(entry, (float, np.floating)) and entry != entry)

    @staticmethod
    def _entry_fits(entry, target_kind, nullable) -> bool:
        if PandasDataInterface._is_na_entry(entry):
            return nullable or target_kind == "f"
        if target_kind == "b":
            return isinstance(entry, (bool, np.bool_))
        if isinstance(entry, (bool, np.bool_)):
            return False
        if isinstance(entry, (int, np.integer)):
            return True
        if isinstance(entry, (float, np.float16, np.float32, np.float64)):
            return target_kind == "f" or (math.isfinite(entry) and float(entry).is_integer())
        return False

    @staticmethod
    def _time_entry_nanoseconds(entry, kind_name):
        if entry is None or entry is pd.NA or PandasDataInterface._is_nan_like(entry):
            return _NAT_NS
        if PandasDataInterface._is_seconds(entry):
            if math.isinf(entry):
                return None
            count = PandasDataInterface._seconds_to_nanoseconds(entry)
            return count if -(2**63) < count < 2**63 else None
        if kind_name == "datetime64[ns]" and isinstance(entry, (np.datetime64, pd.Timestamp)):
            instant = pd.Timestamp(entry)
            return None if instant.tz is not None else instant.value
        if kind_name == "timedelta64[ns]" and isinstance(entry, (np.timedelta64, pd.Timedelta)):
            return pd.Timedelta(entry).value
        return None

    def _to_raw_dtype(self, column, output_col):
        """The column cast to the dtype the caller's column had."""
        raw_dtype = self._raw_dtypes.get(output_col)
        if isinstance(raw_dtype, pd.DatetimeTZDtype):
            # The interface kept wall-clock times; the caller's zone is put back onto them.
            # A wall time that a clock change repeats is read as standard time, and one
            # that it skips is moved forward to the first existing time.
            localized = column.dt.tz_localize(
                raw_dtype.tz, ambiguous=np.zeros(len(column), dtype=bool), nonexistent="shift_forward"
            )
            return localized.astype(raw_dtype, copy=False)
        if raw_dtype is not None:
            return column.astype(raw_dtype, copy=False)
        raw_dtype_name = self._schema_raw[output_col]
        if raw_dtype_name == "object" and isinstance(column.dtype, (pd.StringDtype, pd.BooleanDtype)):
            # Object columns are the only ones cast to text or flags; they go back to
            # objects with the caller's own missing marker, in one step.
            marker = self._raw_missing_markers.get(output_col, pd.NA)
            return pd.Series(column.array.to_numpy(dtype=object, na_value=marker), dtype=object)
        return column.astype(raw_dtype_name, copy=False)


@cython.boundscheck(False)
@cython.wraparound(False)
cdef object _decode_utf8(list cells, object decode):
    # Sampled text arrives as one bytes object per cell; decoding them straight
    # from their buffers saves the method lookup and call of each.
    cdef Py_ssize_t position
    cdef Py_ssize_t count = len(cells)
    cdef object cell
    result = np.empty(count, dtype=object)
    cdef object[:] decoded = result
    for position in range(count):
        cell = cells[position]
        if PyBytes_CheckExact(cell):
            decoded[position] = PyUnicode_DecodeUTF8(PyBytes_AS_STRING(cell), PyBytes_GET_SIZE(cell), "strict")
        else:
            decoded[position] = decode(cell)
    return result
