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
        # The default pattern stands for the whole value, line feeds included.
        ("ab\ncd", {"replacement_value": "-"}, "--"),
        ("ab\ncd", {"replacement_value": ["-"]}, "-"),
        ("name: Ann\nSSN 078-05-1120", {"replacement_value": ["REDACTED"]}, "REDACTED"),
        ("\n", {"replacement_value": "anon"}, "anonanon"),
        ("a\r\nb\n\n", {"pattern": ".*", "replacement_value": ["X"]}, "X"),
        # Any other pattern reads a line feed as the expression library does.
        ("ab\ncd", {"pattern": ".+", "replacement_value": "-"}, "-\n-"),
        ("ab\ncd", {"pattern": "(?s).", "replacement_value": ["-"]}, "-b\ncd"),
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


@pytest.mark.parametrize("value", ["", "two words", "a\nb", "\n\n", "line one\r\nline two\n", "\u2028x\x85y\n"])
def test_the_default_pattern_leaves_no_character_of_a_value(value):
    # Written twice with one replacement (the whole value, then the empty match at its end), once from a list.
    assert replace(value, replacement_value="#") == ("##" if value else "#")
    assert replace(value, replacement_value=["#"]) == "#"
    column = pd.Series([value, None], dtype=object)
    for replacement in ("#", ["#"]):
        masked = ReplacementMask(columns=["a"], replacement_value=replacement).transform(pd.DataFrame({"a": column}))
        assert masked["a"].tolist() == [replace(value, replacement_value=replacement), None]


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
