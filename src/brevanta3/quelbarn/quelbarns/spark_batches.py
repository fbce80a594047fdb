"""Arrow columns of the Spark data interface, both ways: record batches of the working
frame turned into training columns (one array of values per column and one of
missing-value indicators per column that has a missing-value meta, as the interface's
per-row rule gives them, column by column), and sampled columns turned into Arrow arrays."""
from typing import Any, Callable, NamedTuple, Optional, Sequence

import numpy as np
import pyarrow as pa
import pyspark.sql as ps
from pyspark.sql.pandas.types import to_arrow_type

from brevanta3.quelbarn.quelbarns.spark_times import INFINITIES
from brevanta3.utils.obelraski import isin


class ColumnCodec(NamedTuple):
    """What turning one column of a batch needs.

    ``process_cell`` is the per-row rule for one value: it gives the value (or its
    replacement) under ``name`` and its indicator under ``indicator``, and refuses a
    missing value of the type that ``possible_missing_values`` does not list.
    """

    name: str
    indicator: Optional[str] = None
    possible_missing_values: Sequence[Any] = ()
    type_missing_values: Sequence[Any] = ()
    replacement: Any = None
    process_cell: Optional[Callable] = None


def concatenate(chunks: list) -> dict:
    """The column arrays of several processed batches, end to end."""
    if len(chunks) == 1:
        return chunks[0]
    return {name: np.concatenate([chunk[name] for chunk in chunks]) for name in chunks[0]}


def whole_batches(parts, batch_size: int):
    """Batches of exactly ``batch_size`` rows cut from ``parts``, pairs of processed columns
    (as ``process_arrow_batch`` gives them) and their row count, in stream order; the rows
    left at the end, fewer than a batch, are dropped."""
    pending = []
    pending_rows = 0
    for columns, num_rows in parts:
        pending.append(columns)
        pending_rows += num_rows
        if pending_rows < batch_size:
            continue
        merged = concatenate(pending)
        start = 0
        while pending_rows - start >= batch_size:
            stop = start + batch_size
            yield {name: values[start:stop] for name, values in merged.items()}
            start = stop
        pending = [{name: values[start:] for name, values in merged.items()}]
        pending_rows -= start


def process_arrow_batch(arrow_batch, codecs: list) -> dict:
    """Every row of an Arrow batch through the per-row rule, as one array per key.

    ``codecs`` gives one ``ColumnCodec`` per column of the batch, in its order.
    """
    processed = {}
    for position, codec in enumerate(codecs):
        array = arrow_batch.column(position)
        if codec.indicator is None:
            processed[codec.name] = plain_values(array)
            continue
        values, codes = values_and_codes(array, codec)
        processed[codec.name] = values
        processed[codec.indicator] = codes
    return processed


def plain_values(array):
    """The values of a column without a missing-value meta."""
    if array.null_count:
        # Nulls pass through as None, as they do row by row.
        values = np.empty(len(array), dtype=object)
        values[:] = array.to_pylist()
        return values
    return array.to_numpy(zero_copy_only=False)


def values_and_codes(array, codec: ColumnCodec):
    """The values, missing ones replaced, and the indicators of a column with a missing-value meta."""
    possible_missing_values = list(codec.possible_missing_values)
    if not all(_is_whole_column_entry(entry) for entry in possible_missing_values):
        return values_and_codes_per_row(array, codec)
    replacement = codec.replacement
    is_null = array.is_null().to_numpy(zero_copy_only=False) if array.null_count else None
    values = (array.fill_null(replacement) if array.null_count else array).to_numpy(zero_copy_only=False)
    is_float = values.dtype.kind == "f"
    is_nan = np.isnan(values) if is_float else None
    codes = np.zeros(len(array), dtype=np.int32)
    # The first listed entry a cell matches gives its indicator, as get_index finds it.
    for position, entry in enumerate(possible_missing_values):
        if entry is None:
            matches = is_null
        elif not is_float:
            continue
        elif entry != entry:
            matches = is_nan
        else:
            matches = values == entry
        if matches is not None:
            codes[matches & (codes == 0)] = position + 1
    unlisted = []
    for cells, missing_value in ((is_null, None), (is_nan, float("nan"))):
        if cells is not None and isin(missing_value, codec.type_missing_values):
            positions = np.flatnonzero(cells & (codes == 0))
            if len(positions):
                unlisted.append((positions[0], missing_value))
    if unlisted:
        # The per-row rule's error, for the first cell that it would refuse.
        codec.process_cell(min(unlisted)[1])
    if is_float:
        listed = codes > 0
        if listed.any():
            values = values.copy() if not values.flags.writeable else values
            values[listed] = replacement
    return values, codes


def _is_whole_column_entry(entry) -> bool:
    """Whether a listed missing value is one the whole-column path matches: None, NaN or an infinity."""
    if entry is None:
        return True
    return type(entry) is float and (entry != entry or entry in INFINITIES)


def values_and_codes_per_row(array, codec: ColumnCodec):
    """``values_and_codes`` through the per-row rule, for listed values the whole-column path does not match."""
    values = []
    codes = []
    for value in array.to_pylist():
        cell = codec.process_cell(value)
        values.append(cell[codec.name])
        codes.append(cell[codec.indicator])
    return np.array(values, dtype=object), np.array(codes, dtype=np.int32)


def sampled_column(values, numpy_type, arrow_type, is_text, codes=None, possible_missing_values=()):
    """One column of sampled values as an Arrow array of its working type, missing values put back.

    ``codes`` are the column's missing-value indicators (or None): a row whose
    indicator is k, from 1 to the number of ``possible_missing_values``, holds
    the k-th of them (None a null), every other row its sampled value, as
    ``DataInterface.impute_missing_values`` gives them. Text comes as UTF-8
    bytes and is decoded.
    """
    values = np.asarray(values)
    # Text stays as the byte strings it came in: a cast to fixed-width bytes would
    # drop trailing NUL bytes.
    if values.dtype != numpy_type and not (numpy_type is np.string_ and values.dtype.kind in "OS"):
        values = values.astype(numpy_type)
    if values.dtype.kind == "S":
        # As Python byte strings, which drop the trailing NUL bytes of fixed-width ones.
        values = values.astype(object)
    nulls = None
    if codes is not None:
        codes = np.asarray(codes)
        copied = False
        for indicator, missing_value in enumerate(possible_missing_values, start=1):
            rows = codes == indicator
            if not rows.any():
                continue
            if missing_value is None:
                nulls = rows if nulls is None else nulls | rows
                continue
            if not copied:
                values = values.copy()
                copied = True
            values[rows] = missing_value.encode("utf-8") if is_text and isinstance(missing_value, str) else missing_value
    if is_text:
        return pa.array(values, type=pa.binary(), mask=nulls).cast(arrow_type)
    return pa.array(values, type=arrow_type, mask=nulls)


def sampled_schema(working_fields: list, ravinoxe) -> "ps.types.StructType":
    """The schema of sampled rows: the working frame's fields, nullable where their metas can give a missing value."""
    # Whatever the training frame said of a column: its metas decide what sampling gives.
    return ps.types.StructType([
        ps.types.StructField(field.name, field.dataType, field.nullable or bool(ravinoxe[field.name].trossulem))
        for field in working_fields
    ])


def sampled_arrays(tensors: dict, ravinoxe, working_fields: list, numpy_types: dict, check_fits: Callable) -> list:
    """The sampled columns of ``tensors`` as Arrow arrays of ``working_fields``, missing values put back.

    ``numpy_types`` gives the numpy type of a working type; ``check_fits(name, values)``
    refuses values that the caller's type of column ``name`` cannot hold.
    """
    # Matched by name, in the working frame's order: the metas keep the order of the frame
    # they were made from, which a training frame need not share.
    sampled = []
    for field in working_fields:
        trossulem = ravinoxe[field.name].trossulem
        codes = np.asarray(tensors[trossulem.name]) if trossulem else None
        sampled.append((field, np.asarray(tensors[field.name]), trossulem, codes))
    # The shortest column (or indicator) sets the row count.
    num_rows = min(len(array) for _, values, _, codes in sampled for array in (values, codes) if array is not None)
    arrays = []
    for field, values, trossulem, codes in sampled:
        check_fits(field.name, values[:num_rows])
        arrays.append(sampled_column(
            values[:num_rows],
            numpy_types[field.dataType],
            to_arrow_type(field.dataType),
            field.dataType == ps.types.StringType(),
            None if codes is None else codes[:num_rows],
            list(trossulem.possible_missing_values) if trossulem else (),
        ))
    return arrays
