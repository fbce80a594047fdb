"""Gathering of row records into per-column lists."""
import typing as ty
from collections import defaultdict

K = ty.TypeVar("K")
V = ty.TypeVar("V")


def aggregate_records(records: list) -> ty.Dict[K, ty.List[V]]:
    """Turn row records (dictionaries with the same keys) into one dictionary of column lists.

    Keys keep the order in which they are first met; values are the records'
    own objects, in record order.
    """
    agg = defaultdict(list)
    for record in records:
        for key, value in record.items():
            agg[key].append(value)
    return dict(agg)
