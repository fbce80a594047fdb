"""Replacement: substitution with one value or a value drawn from a list."""
import re

import numpy as np
import pandas as pd
import pytest
from pydantic.v1 import ValidationError

from brevanta3.mask import ReplacementMask


def replace(value, **kwargs):
    return ReplacementMask(columns=["a"], **kwargs)._mask(value, "ignored")


@pytest.mark.parametrize(
    "value, kwargs, result",
    [
        ("two words", {"replacement_value": "anon"}, "anonanon"),
        ("", {"replacement_value": "anon"}, "anon"),
        ("two words", {"replacement_value": ["anon"]}, "anon"),
        ("ab\ncd", {"replacement_value": "-"}, "--\n--"),
        ("ab\ncd", {"replacement_value": ["-"]}, "-\ncd"),
        ("banana", {"pattern": "a", "replacement_value": "o"}, "bonono"),
        ("banana", {"pattern": "a", "replacement_value": ["o"]}, "bonana"),
        ("baaad", {"pattern": "(a+)", "replacement_value": r"<\1>"}, "b<aaa>d"),
        ("ab", {"pattern": "", "replacement_value": "-"}, "-a-b-"),
        ("ab", {"pattern": "", "replacement_value": ["-"]}, "-ab"),
        ("xyz", {"pattern": "q", "replacement_value": "-"}, "xyz"),
        ("xyz", {"pattern": "q", "replacement_value": ["-"]}, "xyz"),
    ],
)
def test_replacement(value, kwargs, result):
    assert replace(value, **kwargs) == result


def test_list_draws_come_from_numpys_global_state():
    mask = ReplacementMask(columns=["a"], replacement_value=["a", "b", "c", "d"])
    np.random.seed(3)
    first = [mask._mask("x") for _ in range(20)]
    np.random.seed(3)
    assert [mask._mask("x") for _ in range(20)] == first
    assert set(first) == {"a", "b", "c", "d"}


@pytest.mark.parametrize(
    "kwargs, message",
    [
        ({"replacement_value": 5}, "str type expected"),
        ({"replacement_value": ["a", 1]}, "str type expected"),
        ({"replacement_value": None}, "none is not an allowed value"),
        ({}, "field required"),
        ({"replacement_value": "x", "pattern": "("}, "( is not a valid regex pattern"),
        ({"replacement_value": "x", "pattern": None}, "none is not an allowed value"),
    ],
)
def test_construction_errors(kwargs, message):
    with pytest.raises(ValidationError, match=re.escape(message)):
        ReplacementMask(columns=["a"], **kwargs)


def test_masking_errors():
    with pytest.raises(ValueError):
        replace("x", replacement_value=[])
    with pytest.raises(re.error):
        replace("x", replacement_value="\\")
    with pytest.raises(TypeError, match=re.escape("Argument 'val' has incorrect type (expected str, got int)")):
        replace(5, replacement_value="x")


def test_column_output():
    out = ReplacementMask(columns=["a"], pattern="[0-9]", replacement_value="#").transform(pd.DataFrame({"a": ["a1", None]}))
    assert out["a"].dtype == object and out["a"].tolist() == ["a#", None]
