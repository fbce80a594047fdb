"""Frame rebuilding of the pandas data interface: sampled tensors back into the caller's columns.

The values of each column with the missing values that the indicators name put
back, text decoded, seconds turned into timestamps and durations, and the column
cast to the caller's dtype, each for a whole column at once. A column that these
fast paths do not take is built value by value (`column_from_values_per_value`),
as the interface's rules state them.
"""
import math

cimport cython
from cpython.bytes cimport PyBytes_AS_STRING, PyBytes_CheckExact, PyBytes_GET_SIZE
from cpython.unicode cimport PyUnicode_DecodeUTF8

import numpy as np
import pandas as pd

from brevanta3.quelbarn import DataInterface
from brevanta3.quelbarn.quelbarns.pandas_batches import NAT_NS, NS_PER_SECOND, TIME_DTYPE_NAMES, is_nan_like

# Whole seconds beyond this cannot be turned into nanoseconds in 64 bits with
# room for the fraction; such values take the exact per-value path.
_MAX_VECTOR_SECONDS = 9_223_372_035


def column_from_values(values, missing_value_reprs, possible_missing_values, is_string, dtype_name):
    """One column of a rebuilt frame, in the interface's dtype ``dtype_name``."""
    if missing_value_reprs is not None and len(missing_value_reprs) != len(values):
        return column_from_values_per_value(
            values, missing_value_reprs, possible_missing_values, is_string, dtype_name
        )
    raw_values = values
    imputations, imputed = missing_value_imputations(len(values), missing_value_reprs, possible_missing_values)
    if is_string:
        values = decoded_array(values, imputed)
        imputations = [(mask, decoded(entry)) for mask, entry in imputations]
    column = fill_column(values, imputations, dtype_name)
    if column is None:
        return column_from_values_per_value(
            raw_values, missing_value_reprs, possible_missing_values, is_string, dtype_name
        )
    return column


def missing_value_imputations(count, missing_value_reprs, possible_missing_values):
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


def text_as_objects(values, missing_value_reprs, possible_missing_values, marker):
    """Sampled byte strings as the caller's object column of text, skipping the string dtype between.

    Gives what decoding into the string dtype and casting to objects gives,
    or None when an entry is neither text nor missing.
    """
    if missing_value_reprs is not None and len(missing_value_reprs) != len(values):
        return None
    imputations, imputed = missing_value_imputations(len(values), missing_value_reprs, possible_missing_values)
    entries = []
    for mask, entry in imputations:
        entry = decoded(entry)
        if is_na_entry(entry):
            entry = marker
        elif isinstance(entry, str):
            entry = str(entry)
        else:
            return None
        entries.append((mask, entry))
    text = decoded_array(values, imputed)
    for mask, entry in entries:
        text[mask] = entry
    return pd.Series(text, dtype=object)


def column_from_values_per_value(values, missing_value_reprs, possible_missing_values, is_string, dtype_name):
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
            number_to_time(value, pd.Timestamp, dtype_name) for value in column_values
        ]
    elif dtype_name == "timedelta64[ns]":
        column_values = [
            number_to_time(value, pd.Timedelta, dtype_name) for value in column_values
        ]
    return pd.Series(column_values, dtype=dtype_name)


def is_seconds(value) -> bool:
    # numpy's times and booleans count as integers to isinstance; they are no numbers of seconds.
    if isinstance(value, (bool, np.bool_, np.datetime64, np.timedelta64)):
        return False
    return isinstance(value, (int, float, np.integer, np.floating))


def number_to_time(value, time_type, kind_name):
    if not is_seconds(value):
        return value
    if value != value:
        return pd.NaT
    if math.isinf(value):
        raise_out_of_bounds(value, kind_name)
    count = seconds_to_nanoseconds(value)
    if not -(2**63) < count < 2**63:
        raise_out_of_bounds(value, kind_name)
    return time_type(count, unit="ns")


def decoded(value):
    if isinstance(value, bytes):
        return str(value.decode("utf-8"))
    return value


def decoded_array(values, imputed):
    """The values with byte strings decoded, as an object array.

    Cells about to be imputed are decoded too when that succeeds; a cell
    that does not decode raises only when no imputation replaces it.
    """
    decode = decoded
    cells = values.tolist()
    try:
        return _decode_utf8(cells, decode)
    except UnicodeDecodeError:
        if not imputed.any():
            raise
    decoded_cells = [item if skip else decode(item) for item, skip in zip(cells, imputed.tolist())]
    result = np.empty(len(decoded_cells), dtype=object)
    result[:] = decoded_cells
    return result


def fill_column(values, imputations, dtype_name):
    """The column in ``dtype_name`` with each mask of ``imputations`` set to its entry.

    None when the values or an entry are of a kind this fast path does not
    take; the caller then builds the column value by value.
    """
    kind = values.dtype.kind
    if dtype_name == "string":
        if not all(isinstance(entry, str) or is_na_entry(entry) for _, entry in imputations):
            return None
        text = values if kind == "O" else values.astype(object)
        if imputations:
            text = text.copy()
            for mask, entry in imputations:
                text[mask] = entry
        return pd.Series(text, dtype="string")
    if dtype_name in TIME_DTYPE_NAMES:
        if kind not in "iuf":
            return None
        nanoseconds = seconds_array_to_nanoseconds(values, dtype_name)
        for mask, entry in imputations:
            entry_nanoseconds = time_entry_nanoseconds(entry, dtype_name)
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
        if not entry_fits(entry, target_kind, nullable):
            return None
    if nullable:
        # A copy: the values may be a read-only view of a tensor's memory.
        array = pd.array(values, dtype=target, copy=True)
        for mask, entry in imputations:
            array[mask] = pd.NA if is_na_entry(entry) else entry
        return pd.Series(array)
    if target_kind in "iu" and len(values):
        limits = np.iinfo(numpy_target)
        if values.min() < limits.min or values.max() > limits.max:
            return None
    array = np.array(values, dtype=numpy_target, copy=True)
    for mask, entry in imputations:
        array[mask] = np.nan if is_na_entry(entry) else entry
    return pd.Series(array)


def is_na_entry(entry) -> bool:
    return entry is None or entry is pd.NA or (isinstance(entry, (float, np.floating)) and entry != entry)


def entry_fits(entry, target_kind, nullable) -> bool:
    if is_na_entry(entry):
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


def time_entry_nanoseconds(entry, kind_name):
    if entry is None or entry is pd.NA or is_nan_like(entry):
        return NAT_NS
    if is_seconds(entry):
        if math.isinf(entry):
            return None
        count = seconds_to_nanoseconds(entry)
        return count if -(2**63) < count < 2**63 else None
    if kind_name == "datetime64[ns]" and isinstance(entry, (np.datetime64, pd.Timestamp)):
        instant = pd.Timestamp(entry)
        return None if instant.tz is not None else instant.value
    if kind_name == "timedelta64[ns]" and isinstance(entry, (np.timedelta64, pd.Timedelta)):
        return pd.Timedelta(entry).value
    return None


def seconds_to_nanoseconds(value) -> int:
    """Nanoseconds of ``value`` seconds: whole seconds exactly, the fraction rounded to the nearest."""
    if isinstance(value, (int, np.integer)):
        return int(value) * NS_PER_SECOND
    value = float(value)
    whole = math.floor(value)
    return whole * NS_PER_SECOND + round((value - whole) * 1e9)


def seconds_array_to_nanoseconds(values, kind_name):
    """Nanoseconds of an array of seconds, as ``_seconds_to_nanoseconds`` gives them per value.

    NaN gives the not-a-time marker; values that 64-bit nanoseconds cannot
    hold raise the frame library's out-of-bounds error for ``kind_name``.
    """
    if values.dtype.kind in "iu":
        if len(values) and np.abs(values).max() > _MAX_VECTOR_SECONDS:
            return seconds_to_nanoseconds_per_value(values, kind_name)
        return values.astype(np.int64) * NS_PER_SECOND
    values = values.astype(np.float64, copy=False)
    is_nan = np.isnan(values)
    finite = np.where(is_nan, 0.0, values)
    if np.isinf(finite).any() or (len(finite) and np.abs(finite).max() > _MAX_VECTOR_SECONDS):
        return seconds_to_nanoseconds_per_value(values, kind_name)
    whole = np.floor(finite)
    nanoseconds = whole.astype(np.int64) * NS_PER_SECOND + np.rint((finite - whole) * 1e9).astype(np.int64)
    nanoseconds[is_nan] = NAT_NS
    return nanoseconds


def seconds_to_nanoseconds_per_value(values, kind_name):
    nanoseconds = np.empty(len(values), dtype=np.int64)
    for position, value in enumerate(values.tolist()):
        if value != value:
            nanoseconds[position] = NAT_NS
            continue
        if math.isinf(value):
            raise_out_of_bounds(value, kind_name)
        count = seconds_to_nanoseconds(value)
        if not -(2**63) < count < 2**63:
            raise_out_of_bounds(value, kind_name)
        nanoseconds[position] = count
    return nanoseconds


def raise_out_of_bounds(value, kind_name):
    if kind_name == "datetime64[ns]":
        raise pd.errors.OutOfBoundsDatetime(f"{value} seconds lie outside the range of datetime64[ns].")
    raise pd.errors.OutOfBoundsTimedelta(f"{value} seconds lie outside the range of timedelta64[ns].")


def to_raw_dtype(column, raw_dtype, raw_dtype_name, marker):
    """The column cast to the dtype the caller's column had.

    ``raw_dtype`` is the caller's dtype where its name does not say it all (zones,
    categories), else None; ``marker`` the missing marker of the caller's object column.
    """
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
    if raw_dtype_name == "object" and isinstance(column.dtype, (pd.StringDtype, pd.BooleanDtype)):
        # Object columns are the only ones cast to text or flags; they go back to
        # objects with the caller's own missing marker, in one step.
        return pd.Series(column.array.to_numpy(dtype=object, na_value=marker), dtype=object)
    return column.astype(raw_dtype_name, copy=False)


def first_missing_marker(column):
    values = column.to_numpy()
    missing = pd.isna(values)
    if not missing.any():
        return pd.NA
    return values[int(np.argmax(missing))]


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
