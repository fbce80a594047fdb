"""Redaction: portions, patterns, checks and the pattern-less column path."""
import re

import pandas as pd
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st
from pydantic.v1 import ValidationError

from brevanta3.mask import RedactionMask


def redact(value, **kwargs):
    return RedactionMask(columns=["a"], **kwargs)._mask(value, "ignored")


@pytest.mark.parametrize(
    "value, kwargs, result",
    [
        ("abcdef", {"portion": 0.5, "replacement_value": "*"}, "***def"),
        ("abcdef", {"portion": 0.5, "replacement_value": "*", "mask_start": False}, "abc***"),
        ("abcdef", {"portion": 0.5}, "def"),
        ("abcdef", {}, ""),
        ("", {"portion": 0.5, "replacement_value": "*"}, ""),
        ("ab\ncd", {"portion": 0.5, "replacement_value": "#"}, "##cd"),
        ("abc", {"portion": 0.01, "replacement_value": "#"}, "#bc"),
        ("x" * 100, {"portion": 0.07, "replacement_value": "#"}, "#" * 8 + "x" * 92),
        ("a1b2", {"pattern": r"\d", "replacement_value": "*"}, "a*b*"),
        ("a1b2", {"pattern": r"\d", "replacement_value": "*", "portion": 0.5}, "a*b*"),
        ("2009 W. 6th St.", {"pattern": r"\d+", "replacement_value": "#"}, "#### W. #th St."),
        ("2009 W. 6th St.", {"pattern": r"\d+", "replacement_value": "#", "mask_start": False}, "#### W. #th St."),
        ("2009 W. 6th St.", {"pattern": r"\d+"}, " W. th St."),
        ("2009 W.\n 6th", {"pattern": r"\d+", "replacement_value": "\\"}, "\\\\\\\\ W. \\th"),
        ("abc", {"pattern": "x*", "replacement_value": "#"}, "abc"),
        ("abcd", {"pattern": "", "portion": 0.5, "replacement_value": "*"}, "**cd"),
        ("abcd", {"portion": 0.5, "replacement_value": ""}, "cd"),
        ("ab\r\ncd", {"portion": 0.4, "replacement_value": "-", "mask_start": False}, "ab\r--"),
    ],
)
def test_redaction(value, kwargs, result):
    assert redact(value, **kwargs) == result


@pytest.mark.parametrize(
    "value, portion, pattern, redacted",
    [("ab", 1.0, None, "\\\\"), ("abcd", 0.5, None, "\\\\cd"), ("abc", 0.2, None, "\\bc"), ("a1b22", 1.0, "[0-9]", "a\\b\\\\")],
)
def test_backslash_replacement_is_written_as_it_is(value, portion, pattern, redacted):
    mask = RedactionMask(columns=["a"], portion=portion, pattern=pattern, replacement_value="\\")
    assert mask._mask(value) == redacted
    assert mask.transform(pd.DataFrame({"a": [value, None]}))["a"].tolist() == [redacted, None]


def test_value_must_be_exactly_text():
    with pytest.raises(TypeError, match=re.escape("Argument 'val' has incorrect type (expected str, got int)")):
        redact(5)


@pytest.mark.parametrize(
    "kwargs, message",
    [
        ({"pattern": "("}, "( is not a valid regex pattern"),
        ({"portion": 0}, "greater than 0"),
        ({"portion": 1.5}, "less than or equal to 1"),
        ({"portion": "half"}, "not a valid float"),
        ({"replacement_value": "**"}, "at most 1 character"),
    ],
)
def test_construction_errors(kwargs, message):
    with pytest.raises(ValidationError, match=re.escape(message)):
        RedactionMask(columns=["a"], **kwargs)


def test_explicit_none_pattern_is_no_pattern():
    assert RedactionMask(columns=["a"], pattern=None) == RedactionMask(columns=["a"])


def test_column_output():
    frame = pd.DataFrame({"a": ["secret", None]})
    out = RedactionMask(columns=["a"], portion=0.5, replacement_value="x").transform(frame)["a"]
    assert out.dtype == object and out.tolist() == ["xxxret", None]


TRICKY = ["", "a", "\n", "\n\n\nabc", "ab\ncd\n", "日本語テキスト", "a\u2028b\r\x85c", "\\1\\g<0>", "$^.*", "x" * 1000]


@pytest.mark.parametrize("portion", [1.0, 0.5, 0.07, 0.01, 1 / 3])
@pytest.mark.parametrize("replacement_value", [None, "", "*", "$", "é", "\\"])
@pytest.mark.parametrize("mask_start", [True, False])
def test_column_path_equals_the_per_value_rule(portion, replacement_value, mask_start):
    mask = RedactionMask(columns=["a"], portion=portion, replacement_value=replacement_value, mask_start=mask_start)
    series = pd.Series(TRICKY + [None], dtype=object)
    pd.testing.assert_series_equal(mask._mask_series(series), mask._mask_series_per_value(series, [], False))


@settings(max_examples=60, deadline=None)
@given(
    st.lists(st.one_of(st.none(), st.text()), max_size=20),
    st.floats(min_value=1e-9, max_value=1.0, exclude_min=False),
    st.sampled_from([None, "", "#"]),
    st.booleans(),
)
def test_column_path_equals_the_per_value_rule_on_any_text(values, portion, replacement_value, mask_start):
    mask = RedactionMask(columns=["a"], portion=portion, replacement_value=replacement_value, mask_start=mask_start)
    series = pd.Series(values, dtype=object)
    pd.testing.assert_series_equal(mask._mask_series(series), mask._mask_series_per_value(series, [], False))


def test_non_text_cells_take_the_per_value_rule_and_fail_there():
    mask = RedactionMask(columns=["a"])
    series = pd.Series(["ab", 3], dtype=object)
    assert mask._mask_series(series) is None
    with pytest.raises(TypeError, match="expected str, got int"):
        mask.transform(pd.DataFrame({"a": series}))
