"""Value search that treats all missing values as equal to one another.

The interpreter's ``==`` and ``in`` never match a NaN with a NaN; these
functions do, so that a column value can be looked up among the column's
possible missing values.
"""
from typing import Any, Collection, Iterable, Sequence, Set

import pandas as pd


def isnan(value: Any) -> bool:
    """Whether ``value`` is missing in pandas' sense (NaN, NaT, pd.NA); None is not."""
    if value is None:
        return False
    # Shortcuts for the exact built-in types that rows are made of; they give
    # what pd.isna gives, without its dispatch.
    value_type = type(value)
    if value_type is float:
        return value != value
    if value_type is str or value_type is int or value_type is bool:
        return False
    try:
        return pd.isna(value)
    except TypeError:
        return False


def isin(value: Any, sequence: Collection[Any]) -> bool:
    """Whether ``sequence`` holds ``value``; a missing value matches any missing element."""
    is_nan_value = isnan(value)
    is_any_nan_in_sequence = any(isnan(element) for element in sequence)
    is_none_value = value is None
    is_any_none_in_sequence = any(element is None for element in sequence)
    if is_nan_value and is_any_nan_in_sequence:
        return True
    if is_none_value and is_any_none_in_sequence:
        return True
    return value in [element for element in sequence if not _isna(element)]


def _isna(value) -> bool:
    """pd.isna for one value, with shortcuts for the exact built-in types.

    Unlike `isnan`, None counts as missing and a TypeError is not caught.
    """
    if value is None:
        return True
    value_type = type(value)
    if value_type is float:
        return value != value
    if value_type is str or value_type is int or value_type is bool:
        return False
    return pd.isna(value)


def get_index(value, sequence: Sequence) -> int:
    """Position of the first element of ``sequence`` of the type of ``value`` that matches it.

    Raises KeyError when none does.
    """
    value_type = type(value)
    value_is_nan = isnan(value)
    index = 0
    for element in sequence:
        if isinstance(element, value_type):
            if value_is_nan and isnan(element):
                return index
            if value == element:
                return index
        index += 1
    raise KeyError(f"{value} is not in {sequence}")


def remove_nan_duplicates(values: Iterable[Any]) -> Iterable[Any]:
    """Drop duplicates from ``values``, keeping first occurrences; all missing values count as one."""
    values_type = type(values)
    seen: Set = set()
    kept = []
    for element in values:
        if not isin(element, seen):
            kept.append(element)
            seen.add(element)
    return values_type(kept)
