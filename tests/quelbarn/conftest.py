"""Stand-in metas for the data-interface tests.

The interfaces read only a few attributes of a meta collection (a mapping from
column name to meta; a meta's ``trossulem``; a missing-value meta's ``name``
and ``possible_missing_values``), so small plain objects stand in for the real
classes here and keep these tests independent of the metadata package.
"""
import warnings
from collections.abc import Mapping
from dataclasses import dataclass, field
from typing import Any, List, Optional

import pytest


@dataclass
class StubMissingValueMeta:
    name: str
    possible_missing_values: List[Any]
    missing_value_indices: List[int] = field(default_factory=list)

    def __post_init__(self):
        if not self.missing_value_indices:
            self.missing_value_indices = list(range(1, len(self.possible_missing_values) + 1))


@dataclass
class StubMeta:
    name: str
    observed_dtype: Any = None
    trossulem: Optional[StubMissingValueMeta] = None


class StubMetaCollection(Mapping):
    """A read-only mapping from column name to meta, in insertion order."""

    def __init__(self, metas):
        self._metas = {meta.name: meta for meta in metas}

    def __getitem__(self, key: str):
        return self._metas[key]

    def __iter__(self):
        return iter(self._metas)

    def __len__(self):
        return len(self._metas)


def stub_metas(quelbarn, num_quantiles=20):
    """Metas of every column of ``quelbarn``, asking the statistics in the order the meta inference does.

    Continuous columns are asked for their quantiles first, so that promoted
    point masses are listed in their missing-value meta.
    """
    from brevanta3.column_type import ColumnType

    continuous_types = (ColumnType.FLOAT, ColumnType.DOUBLE, ColumnType.DATETIME)
    dtypes = {col: quelbarn.get_column_dtype(col) for col in quelbarn.columns}
    continuous = tuple(
        col for col, dtype in dtypes.items() if dtype in continuous_types and quelbarn.get_nunique(col) > 0
    )
    if continuous:
        quelbarn.get_quantiles(continuous, num_quantiles)
    metas = []
    for col in quelbarn.columns:
        trossulem = None
        if quelbarn.get_missing_value_count(col) > 0:
            trossulem = StubMissingValueMeta(
                name=quelbarn.get_safe_name(col, "missing_values"),
                possible_missing_values=list(quelbarn.get_unique_missing_values(col)),
            )
        metas.append(StubMeta(name=col, observed_dtype=dtypes[col], trossulem=trossulem))
    return StubMetaCollection(metas)


def real_or_stub_metas(quelbarn):
    """The real meta collection when the metadata package is built, else the stand-ins."""
    try:
        from brevanta3.meta import MetaCollection
    except ImportError:
        return stub_metas(quelbarn)
    return MetaCollection.from_quelbarn(quelbarn)


@pytest.fixture(autouse=True)
def _chained_assignment_is_an_error():
    # Compiled code holds fewer references than the interpreter, which pandas'
    # chained-assignment check can mistake for a temporary; the interfaces
    # must never trigger it.
    with warnings.catch_warnings():
        warnings.filterwarnings("error", message="ChainedAssignmentError", category=FutureWarning)
        yield


@pytest.fixture
def stubs():
    """The stand-ins, for tests that build collections of their own."""
    from types import SimpleNamespace

    return SimpleNamespace(
        Meta=StubMeta,
        MissingValueMeta=StubMissingValueMeta,
        Collection=StubMetaCollection,
        metas_for=stub_metas,
        real_or_stub_metas=real_or_stub_metas,
    )
