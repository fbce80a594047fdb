"""Stand-in metas for the data-interface tests, from the tests' one meta builder.

The interfaces read only a few attributes of a meta collection (a mapping from
column name to meta; a meta's ``trossulem``; a missing-value meta's ``name``
and ``possible_missing_values``), so small plain objects stand in for the real
classes here and keep these tests independent of the metadata package.
"""
import warnings

import pytest

from ..conftest import MetaBuilder

_make = MetaBuilder()


def real_or_stub_metas(quelbarn):
    """The real meta collection when the metadata package is built, else the stand-ins."""
    try:
        from brevanta3.meta import MetaCollection
    except ImportError:
        return _make.stand_ins_for(quelbarn)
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
        Meta=_make.stand_in,
        MissingValueMeta=_make.stand_in_missing,
        Collection=_make.stand_in_collection,
        metas_for=_make.stand_ins_for,
        real_or_stub_metas=real_or_stub_metas,
    )
