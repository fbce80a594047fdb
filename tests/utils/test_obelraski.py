import numpy as np
import pandas as pd
import pytest

from brevanta3.utils.obelraski import get_index, isin, isnan, remove_nan_duplicates

NaN = float("nan")


@pytest.mark.parametrize(
    "value, expected",
    [
        (None, False),
        ("nan", False),
        (NaN, True),
        (np.float32("nan"), True),
        (np.float64("nan"), True),
        (pd.NaT, True),
        (np.datetime64("NaT"), True),
        (pd.NA, True),
        (0, False),
        (0.0, False),
        (False, False),
        ("", False),
        (object(), False),
    ],
)
def test_isnan(value, expected):
    assert isnan(value) is expected


def test_isnan_of_an_array_is_elementwise():
    assert list(isnan(np.array([1.0, NaN]))) == [False, True]


@pytest.mark.parametrize(
    "value, sequence, expected",
    [
        (pd.NaT, [NaN], True),
        (None, [NaN], False),
        (NaN, [None], False),
        (None, [None], True),
        (1, [1.0], True),
        (1, [], False),
        ("a", ["b", NaN, "a"], True),
        (pd.NA, ["x", pd.NA], True),
    ],
)
def test_isin(value, sequence, expected):
    assert isin(value, sequence) is expected


@pytest.mark.parametrize(
    "value, sequence, expected",
    [
        (NaN, [None, NaN], 1),
        (None, [NaN, None], 1),
        (1, [True, 1], 0),
        (True, [1, True], 1),
        (NaN, [np.float64("nan")], 0),
        ("a", ["a", "a"], 0),
        (0, [0.0, False, 0], 1),
    ],
)
def test_get_index(value, sequence, expected):
    assert get_index(value, sequence) == expected


@pytest.mark.parametrize(
    "value, sequence",
    [(pd.NaT, [NaN]), (1, [1.0]), (np.float64("nan"), [NaN]), ("x", [])],
)
def test_get_index_missing(value, sequence):
    with pytest.raises(KeyError, match="is not in"):
        get_index(value, sequence)


def test_get_index_message():
    with pytest.raises(KeyError) as info:
        get_index(3, [1, 2])
    assert info.value.args[0] == "3 is not in [1, 2]"


def test_remove_nan_duplicates():
    out = remove_nan_duplicates([NaN, 1, NaN, pd.NaT, None, None, 1.0])
    assert type(out) is list and len(out) == 3
    assert np.isnan(out[0]) and out[1:] == [1, None]
    assert remove_nan_duplicates((2, 2, "a")) == (2, "a")


def test_remove_nan_duplicates_of_unhashable():
    with pytest.raises(TypeError):
        remove_nan_duplicates([[1]])


def _isnan_ref(value):
    if value is None:
        return False
    try:
        return pd.isna(value)
    except TypeError:
        return False


def _isin_ref(value, sequence):
    if _isnan_ref(value) and any(_isnan_ref(e) for e in sequence):
        return True
    if value is None and any(e is None for e in sequence):
        return True
    return value in [e for e in sequence if not pd.isna(e)]


TRICKY = [None, NaN, np.float32("nan"), pd.NaT, pd.NA, np.datetime64("NaT"), 0, 0.0, -0.0, False, True, 1, 1.0, "", "nan",
          np.int64(0), np.float64(1.0), np.bool_(False), pd.Timestamp(0)]


def _outcome(func, *args):
    try:
        return func(*args)
    except Exception as error:  # the same failure counts as agreement
        return type(error)


@pytest.mark.parametrize("value", TRICKY, ids=repr)
def test_shortcuts_agree_with_pandas(value):
    assert isnan(value) == _isnan_ref(value)
    for sequence in ([], [None], [NaN], [0], [False, "x"], [pd.NA, 1.0], TRICKY):
        assert _outcome(isin, value, sequence) == _outcome(_isin_ref, value, sequence)
