"""Batch encoding of the pandas data interface: a frame's columns as training batches carry them.

The missing-value codes of a column, its cells with the missing ones replaced, and
times turned into seconds, each for a whole column at once. Every step gives what
the interface's per-value rules give (`_map_missing_values`,
`_cast_value_to_tf_acceptable_type`, `_replace_missing_values`); the tests check
each against a plain per-value reference (`reference_prepare` in
tests/quelbarn/test_tivrosk_batches.py), which is the reference of the whole
preparation.
"""
import datetime

import numpy as np
import pandas as pd

from brevanta3.utils.obelraski import get_index

TIME_DTYPE_NAMES = ("datetime64[ns]", "timedelta64[ns]")
NAT_NS = np.iinfo(np.int64).min
NS_PER_SECOND = 1_000_000_000
MAX_EXACT_FLOAT_INT = 2**53
_TIME_SCALARS = (datetime.datetime, datetime.timedelta, np.datetime64, np.timedelta64)
# Marks a key that cannot equal any cell of a column.
_NO_MATCH = object()


def is_nan_like(value) -> bool:
    if isinstance(value, (float, np.floating)):
        return value != value
    if isinstance(value, (np.datetime64, np.timedelta64)):
        return bool(np.isnat(value))
    return value is pd.NaT


def check_nan_first(possible_missing_values) -> None:
    """Raise ValueError when a NaN-like entry stands anywhere but first: indicator 1 stands for every NaN-like value."""
    for m_val in possible_missing_values:
        if is_nan_like(m_val) and get_index(m_val, possible_missing_values) != 0:
            raise ValueError(
                "If a float-type nan is in the possible missing values, it must be first\n"
                "                        in the list."
            )


def missing_value_repr_map(possible_missing_values) -> dict:
    """Each possible missing value to its indicator code: its position plus one."""
    return {entry: get_index(entry, possible_missing_values) + 1 for entry in possible_missing_values}


def map_missing_value(value, missing_value_repr_map: dict) -> int:
    """The indicator code of one cell: 1 for NaN-like, else the map's code, 0 for an ordinary value."""
    if is_nan_like(value):
        return 1
    missing_value_repr = missing_value_repr_map.get(value)
    if missing_value_repr is not None:
        return missing_value_repr
    if isinstance(value, _TIME_SCALARS):
        # Pandas and numpy scalars of one instant (or of one instant in two
        # units) are equal but hash differently, so times are compared.
        for key, missing_value_repr in missing_value_repr_map.items():
            if isinstance(key, _TIME_SCALARS) and not is_nan_like(key) and key == value:
                return missing_value_repr
    return 0


def replace_missing_values(column_values, possible_missing_values, replacement):
    """A new series in which every NA-like cell and every listed cell holds ``replacement``."""
    non_nan_missing_values = [value for value in possible_missing_values if pd.notna(value)]
    # Listed values are looked up in the column as it is, before the fill can
    # change its dtype.
    listed = column_values.isin(non_nan_missing_values) if non_nan_missing_values else None
    series_filled = column_values.fillna(replacement)
    if listed is not None and listed.any():
        series_filled = series_filled.mask(listed, replacement)
    return series_filled


def prepared_columns(df, schema: dict, ravinoxe, replacements: dict, as_arrays) -> dict:
    """The columns that batch preparation changes or adds, in the order the prepared frame holds them.

    For every meta of ``ravinoxe`` with a missing-value meta, its indicator codes
    (added) and the column with its missing cells replaced by the replacement of its
    dtype name; every time column in seconds. As series on the frame's index, or,
    with ``as_arrays``, as the arrays of the prepared frame's record view.
    """
    prepared = {}
    for col, meta in ravinoxe.items():
        col_type = schema[col]
        column = df[col]
        trossulem = meta.trossulem
        replaced = None
        replacement = None
        if trossulem is not None:
            possible_missing_values = trossulem.possible_missing_values
            replacement = replacements[col_type]
            check_nan_first(possible_missing_values)
            cells = cell_values(column)
            codes = missing_value_codes(column, missing_value_repr_map(possible_missing_values), cells)
            prepared[trossulem.name] = codes if as_arrays else pd.Series(codes, index=column.index)
            if col_type in TIME_DTYPE_NAMES:
                # The replacement is a number, which a time column cannot hold; the
                # cells to replace are marked here and replaced by the conversion.
                replaced = missing_value_mask(column, possible_missing_values)
            elif as_arrays:
                prepared[col] = replaced_array(column, possible_missing_values, replacement, cells)
            else:
                prepared[col] = replace_missing_values(column, possible_missing_values, replacement)
        if col_type in TIME_DTYPE_NAMES:
            seconds = time_column_to_seconds(column, col, replaced, replacement)
            prepared[col] = seconds.to_numpy() if as_arrays else seconds
    return prepared


def prepared_arrays(df, schema: dict, ravinoxe, replacements: dict) -> dict:
    """The arrays of the record view of the prepared frame, built without the frame.

    Columns the preparation changes are new arrays, the others read-only views of
    ``df``'s own, so that every batch is a cheap slice.
    """
    arrays = dict.fromkeys(str(name) for name in df.columns)
    arrays.update(prepared_columns(df, schema, ravinoxe, replacements, as_arrays=True))
    for name, values in arrays.items():
        if values is None:
            values = np.asarray(df[name]).view()
            values.flags.writeable = False
            arrays[name] = values
    return arrays


def set_column(df, name, values):
    # Whole columns are replaced or appended, never written into; item
    # assignment would do the same, but from compiled code it trips pandas'
    # chained-assignment warning.
    if name in df.columns:
        df.isetitem(df.columns.get_loc(name), values)
    else:
        df.insert(len(df.columns), name, values)


def replaced_array(column_values, possible_missing_values, replacement, cells=None):
    """The array of ``replace_missing_values(column_values, ...)``, without the series between.

    ``cells`` are the column's ``cell_values`` when they are at hand.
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
        return np.asarray(replace_missing_values(column_values, possible_missing_values, replacement))
    if listed is not None and listed.any():
        values[listed] = replacement
    return values


def missing_value_mask(column_values, possible_missing_values):
    """Which cells the replacement step replaces: every missing one and every listed one."""
    mask = column_values.isna().to_numpy()
    non_nan_missing_values = [value for value in possible_missing_values if pd.notna(value)]
    if non_nan_missing_values:
        mask = mask | column_values.isin(non_nan_missing_values).to_numpy()
    return mask


def cell_values(column_values):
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


def missing_value_codes(column_values, missing_value_repr_map: dict, cells=None) -> np.ndarray:
    """The indicator code of every cell, as ``map_missing_value`` gives it per cell."""
    if cells is None:
        cells = cell_values(column_values)
    if cells is None:
        return missing_value_codes_per_value(column_values, missing_value_repr_map)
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
        if key is pd.NA or key is None or is_nan_like(key):
            continue
        equal = equal_cells(values, kind, key)
        if equal is None:
            return missing_value_codes_per_value(column_values, missing_value_repr_map)
        if equal is _NO_MATCH:
            continue
        codes[equal & present & (codes == 0)] = missing_value_repr
    return codes


def missing_value_codes_per_value(column_values, missing_value_repr_map: dict) -> np.ndarray:
    return np.fromiter(
        (map_missing_value(value, missing_value_repr_map) for value in column_values.tolist()),
        dtype=np.int64,
        count=len(column_values),
    )


def equal_cells(values, kind, key):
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


def time_column_to_seconds(column_values, col, replaced, replacement):
    """The cells of a time column in seconds, as the per-value conversion gives them.

    Timestamps give their POSIX time rounded to whole microseconds and
    durations their length floored to whole microseconds, as pandas' own
    scalar conversions do. Replaced cells hold ``replacement``.
    """
    nanoseconds = column_values.to_numpy().view("i8")
    all_nat = nanoseconds == NAT_NS
    is_nat = all_nat if replaced is None else all_nat & ~replaced
    if is_nat.any():
        raise ValueError(
            f"Column {col} holds missing values but its meta has no missing-value meta, "
            "so they cannot be turned into seconds."
        )
    if all_nat.any():
        nanoseconds = np.where(all_nat, 0, nanoseconds)
    if column_values.dtype.kind == "M":
        seconds = timestamps_to_seconds(nanoseconds)
    else:
        seconds = durations_to_seconds(nanoseconds)
    if replaced is None or not replaced.any():
        return pd.Series(seconds, index=column_values.index)
    if replaced.all() and isinstance(replacement, int):
        # Every cell holds the integer replacement, as the per-value map would leave it.
        return pd.Series(np.full(len(seconds), replacement, dtype=np.int64), index=column_values.index)
    seconds[replaced] = replacement
    return pd.Series(seconds, index=column_values.index)


def timestamps_to_seconds(nanoseconds):
    # pandas gives round(ns / 1e9, 6). From the integer nanoseconds that is the
    # nearest whole microsecond, except where the float ns / 1e9 lies too close
    # to a half microsecond to tell; those few take the scalar path.
    seconds_estimate = nanoseconds / 1e9
    whole_microseconds, remainder = np.divmod(nanoseconds, 1000)
    microseconds = whole_microseconds + (remainder > 500)
    # Half an ulp of the float bounds its distance from the exact quotient; a
    # whole ulp covers an estimate that sits just below a power of two.
    window = np.spacing(np.abs(seconds_estimate)) * 1e9 + 2.0
    unsure = (np.abs(remainder - 500) <= window) | (np.abs(microseconds) > MAX_EXACT_FLOAT_INT)
    seconds = microseconds.astype(np.float64) / 1e6
    for position in np.flatnonzero(unsure):
        seconds[position] = round(int(nanoseconds[position]) / NS_PER_SECOND, 6)
    return seconds


def duration_batch_keys(durations) -> np.ndarray:
    """Durations as a training batch holds them: their seconds cast to the
    column's int64, so truncated toward zero."""
    nanoseconds = np.asarray(durations, dtype="timedelta64[ns]").view("i8")
    return durations_to_seconds(nanoseconds).astype(np.int64)


def durations_to_seconds(nanoseconds):
    # pandas gives days * 86400 + seconds + microseconds / 1e6, from the
    # floored parts, with the fraction added last.
    days, remainder = np.divmod(nanoseconds, 86_400 * NS_PER_SECOND)
    seconds, below_a_second = np.divmod(remainder, NS_PER_SECOND)
    whole = (days * 86_400 + seconds).astype(np.float64)
    return whole + (below_a_second // 1000).astype(np.float64) / 1e6
