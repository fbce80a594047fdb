"""Casts that bring the columns of a pandas frame to the dtypes the in-memory interface knows."""
import typing  # no-cython-lint: named in the string annotations
import warnings

import numpy as np
import pandas as pd
from pandas.api.types import is_datetime64_any_dtype, is_timedelta64_dtype


# Narrow dtypes, and unsigned ones, read as their wider kin: the interface's tables know the
# wider ones, and the frame given back is cast to the caller's dtype again, which holds every
# value the synthesizer samples for the column (all lie within the values it was built from;
# an identifier enumerated past them is refused before the cast). A 64-bit unsigned column is
# read as int64, which holds its values up to int64's largest only: one beyond is refused.
_WIDER_DTYPES = {
    "int8": "int32",
    "int16": "int32",
    "uint8": "int32",
    "uint16": "int32",
    "uint32": "int64",
    "uint64": "int64",
    "Int8": "Int32",
    "Int16": "Int32",
    "UInt8": "Int32",
    "UInt16": "Int32",
    "UInt32": "Int64",
    "UInt64": "Int64",
    "float16": "float32",
}
_INT64_MAX = int(np.iinfo(np.int64).max)


def is_narrow_dtype(dtype_name: str) -> bool:
    """Whether a column of dtype ``dtype_name`` is read in a wider dtype."""
    return dtype_name in _WIDER_DTYPES


def read_dtype_names() -> list:
    """The names of the dtypes read as a wider kin."""
    return list(_WIDER_DTYPES)


def widen_narrow_dtype(series: "pd.Series", label: str = None) -> "pd.Series":
    """The series in the wider dtype that stands for its narrow one; any other series as it is.

    Refuses a 64-bit unsigned series holding a value beyond int64, naming the column
    ``label``: the cast would wrap it.
    """
    dtype_name = str(series.dtype)
    wider = _WIDER_DTYPES.get(dtype_name)
    if wider is None:
        return series
    if dtype_name.lower() == "uint64":
        largest = series.max()
        if not pd.isna(largest) and int(largest) > _INT64_MAX:
            raise ValueError(
                f"Column '{series.name if label is None else label}' holds values up to {int(largest)}, beyond "
                f"{_INT64_MAX}, the largest a {dtype_name} column is read with (as {wider}); cast it to float64 "
                "or to text first."
            )
    return series.astype(wider)


def cast_float_to_int(series: "pd.Series") -> "pd.Series":
    """Try to cast a float series to integer type."""
    values = series.drop_duplicates().dropna()
    if values.dtype == pd.Float32Dtype() or values.dtype == pd.Float64Dtype():
        numpy_dtype = values.dtype.numpy_dtype
        if numpy_dtype is None:
            raise AssertionError(f"The dtype {values.dtype} has no numpy counterpart.")
        float_values = values.astype(numpy_dtype).to_numpy()
    elif values.dtype == np.dtype("float32") or values.dtype == np.dtype("float64"):
        float_values = values.to_numpy()
    else:
        raise ValueError(f"Expected series with float-like dtype. Received dtype: {series.dtype}")

    with warnings.catch_warnings():
        # A value the integer width cannot hold warns while casting; that fails the attempt.
        warnings.simplefilter("error", RuntimeWarning)
        try:
            if (float_values.astype("int32") == float_values).all():
                return _as_nullable_integers(series, "Int32")
        except RuntimeWarning:
            pass
        try:
            if (float_values.astype("int64") == float_values).all():
                return _as_nullable_integers(series, "Int64")
        except RuntimeWarning:
            pass
    return series


def _as_nullable_integers(series, dtype_name):
    # What series.astype(dtype_name) gives once every value is known to fit; for
    # numpy floats pandas' own cast checks each value again, many times slower.
    if not isinstance(series.dtype, np.dtype):
        return series.astype(dtype_name)
    values = series.to_numpy()
    missing = np.isnan(values)
    data = np.where(missing, 0, values).astype(dtype_name.lower())
    return pd.Series(pd.arrays.IntegerArray(data, missing), index=series.index, name=series.name)


def cast_object_to_bool(series: "pd.Series", missing_values: list) -> "pd.Series":
    """Try to cast an object series to a pandas nullable boolean series.

    This is for scenarios where an object array contains only True, False and missing_values.
    """
    if series.dtype.kind != "O":
        raise ValueError(f"Expected series with object-like dtype. Received dtype: {series.dtype}")
    values = series.drop_duplicates().dropna()
    values = values[~values.isin(missing_values)]
    if values.isin([True, False]).all():

        def missing_to_na(value):
            if value in missing_values:
                return pd.NA
            return value

        return series.map(missing_to_na, na_action="ignore").astype("boolean")
    return series


def cast_object_to_string(series: "pd.Series") -> "pd.Series":
    """Try to cast an object series to a pandas StringDtype series.

    This should be the last case scenario where object columns have not been successfully cast
    to any other dtype - they should be converted into a string to fix their dtype.
    """
    if series.dtype.kind != "O":
        raise ValueError(f"Expected series with object-like dtype. Received dtype: {series.dtype}")
    return series.astype(pd.StringDtype())


def cast_timelike_units(series: "pd.Series") -> "pd.Series":
    """Cast the units of a datetime or timedelta object to nanoseconds"""
    if is_datetime64_any_dtype(series.dtype):
        if isinstance(series.dtype, pd.DatetimeTZDtype):
            # Pandas refuses to cast a zoned column to a naive dtype; the unit is
            # changed with the zone kept, and the interface removes the zone itself.
            return series.astype(pd.DatetimeTZDtype("ns", series.dtype.tz))
        return series.astype("datetime64[ns]")
    if is_timedelta64_dtype(series.dtype):
        return series.astype("timedelta64[ns]")
    raise ValueError(f"Expected series with datetime64 or timedelta64 dtypes. Received dtype: {series.dtype}")


def apply_all_casts(
    df: "pd.DataFrame", missing_values_mapping: "typing.Optional[typing.Mapping[str, list]]" = None
) -> "pd.DataFrame":
    """Apply all supported automated casting to whole dataframe based on column dtype."""
    if not missing_values_mapping:
        missing_values_mapping = {}
    df = df.copy(deep=False)
    # Columns are replaced by position (isetitem), which never writes into the
    # caller's arrays that the shallow copy shares. Item assignment does the same
    # but, called from compiled code, trips pandas' chained-assignment warning.
    for position, col in enumerate(df.columns):
        # Each test reads the dtype the previous step left.
        if str(df.iloc[:, position].dtype) in _WIDER_DTYPES:
            df.isetitem(position, widen_narrow_dtype(df.iloc[:, position], col))
        if df.iloc[:, position].dtype.kind == "f":
            df.isetitem(position, cast_float_to_int(df.iloc[:, position]))
        if df.iloc[:, position].dtype.kind == "O":
            df.isetitem(position, cast_object_to_bool(df.iloc[:, position], missing_values_mapping.get(col, [])))
        if df.iloc[:, position].dtype.kind == "O":
            df.isetitem(position, cast_object_to_string(df.iloc[:, position]))
        dtype = df.iloc[:, position].dtype
        if is_datetime64_any_dtype(dtype) or is_timedelta64_dtype(dtype):
            df.isetitem(position, cast_timelike_units(df.iloc[:, position]))
    return df
