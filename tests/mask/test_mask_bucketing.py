"""Bucketing: labels, validation, and the column path against the per-value rule."""
import datetime
import re

import numpy as np
import pandas as pd
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st
from pydantic.v1 import ValidationError

from brevanta3.mask import BucketingMask, CustomisedBucket

EXAMPLE_BUCKETS = [
    {"min": 0, "max": 10, "replacement_value": "Low"},
    {"min": 20, "max": 30, "replacement_value": "Medium"},
    {"min": 30, "max": 40, "replacement_value": "High"},
]


def global_mask(lower, upper, size):
    return BucketingMask(columns=["a"], lower_bound=lower, upper_bound=upper, bucket_size=size)


@pytest.mark.parametrize(
    "bounds, value, label",
    [
        ((0.0, 100.0, 10), -5, "<0.0"),
        ((0.0, 100.0, 10), 0, "0.0:10.0"),
        ((0.0, 100.0, 10), 9.99, "0.0:10.0"),
        ((0.0, 100.0, 10), 10, "10.0:20.0"),
        ((0.0, 100.0, 10), 99.9, "90.0:100.0"),
        ((0.0, 100.0, 10), 100, "100.0:110.0"),
        ((0.0, 100.0, 10), 100.5, ">100.0"),
        ((0.0, 25.0, 10), 24, "20.0:30.0"),
        ((0.0, 25.0, 10), 25, "20.0:30.0"),
        ((0.0, 25.0, 10), 25.5, ">25.0"),
        ((0.0, 10.0, 0.1), 0.25, "0.2:0.30000000000000004"),
        ((0.0, 10.0, 0.1), 1.7, "1.6:1.7000000000000002"),
        ((0.8, 10.0, 0.7), 2.9, "2.8999999999999995:3.5999999999999996"),
        ((-10.0, 10.0, 5), -7, "-10.0:-5.0"),
        ((0, 100, 10), 7, "0:10"),
        ((0, 100, 10), -1, "<0"),
        ((0.5, 10, 2.5), 3.1, "3.0:5.5"),
        ((0, 1e16, 1e15), 5, "0.0:1000000000000000.0"),
    ],
)
def test_global_labels(bounds, value, label):
    mask = global_mask(*bounds)
    assert mask._mask(value, "ignored") == label
    assert mask.transform(pd.DataFrame({"a": [value]}))["a"].tolist() == [label]


def test_numbers_keep_their_kind():
    mask = global_mask(0.5, 10, 2.5)
    assert (mask.lower_bound, mask.upper_bound, mask.bucket_size) == (0.5, 10, 2.5)
    assert type(mask.upper_bound) is int and type(mask.bucket_size) is float
    bucket = CustomisedBucket(min=0.5, max=2)
    assert (bucket.min, type(bucket.max)) == (0.5, int)


@pytest.mark.parametrize(
    "value, result",
    [(0, "Low"), (10, "Low"), (30, "Medium"), (40, "High"), (55, "50:60"), (0.25, "0.1:0.5")],
)
def test_custom_labels(value, result):
    buckets = [{"min": 0.1, "max": 0.5, "replacement_value": ""}] + EXAMPLE_BUCKETS + [{"min": 50, "max": 60}]
    mask = BucketingMask(columns=["a"], bucket_config=buckets)
    assert mask._mask(value) == result


@pytest.mark.parametrize("value", [15, 40.5])
def test_value_outside_every_bucket(value):
    mask = BucketingMask(columns=["a"], bucket_config=EXAMPLE_BUCKETS)
    message = "A value is not in any bucket range. Please check your bucket_config."
    with pytest.raises(ValueError) as error:
        mask._mask(value)
    assert str(error.value) == message
    with pytest.raises(ValueError) as error:
        mask.transform(pd.DataFrame({"a": [1, value, 16]}))
    assert str(error.value) == "BucketingMask could not mask column 'a'. " + message


@pytest.mark.parametrize("value", ["52000", datetime.date(2020, 1, 1), b"7"])
@pytest.mark.parametrize("config", [
    {"bucket_config": EXAMPLE_BUCKETS},
    {"lower_bound": 0, "upper_bound": 10, "bucket_size": 2},
])
def test_a_value_that_is_no_number_is_refused_in_the_masks_words(value, config):
    with pytest.raises(TypeError) as error:
        BucketingMask(columns=["a"], **config).transform(pd.DataFrame({"a": [1, value]}))
    assert str(error.value) == (
        "BucketingMask could not mask column 'a'. The mask buckets numbers that it can compare with its bounds and "
        f"subtract from them, and a value is of type {type(value).__name__}."
    )


def test_empty_bucket_config_fails_every_value_but_not_missing_ones():
    mask = BucketingMask(columns=["a"], bucket_config=[])
    assert mask.transform(pd.DataFrame({"a": [np.nan]}))["a"].tolist() == [None]
    with pytest.raises(ValueError, match="not in any bucket range"):
        mask.transform(pd.DataFrame({"a": [1.0]}))


NEITHER = (
    "Please provide either a customised bucket_config or all global bucketing\n"
    "                arguments (bucket_size, lower_bound and upper_bound)"
)


@pytest.mark.parametrize(
    "kwargs, message",
    [
        ({}, NEITHER),
        ({"bucket_size": 1, "lower_bound": 0}, NEITHER),
        ({"bucket_size": 1, "lower_bound": 0, "upper_bound": 5, "bucket_config": []}, NEITHER + ", not both"),
        (
            {"bucket_size": 1, "lower_bound": 10.0, "upper_bound": 5.0, "bucket_config": []},
            "lower_bound (10.0) must be less than\n                    upper_bound (5.0)",
        ),
        ({"bucket_size": 1, "lower_bound": 5, "upper_bound": 5}, "lower_bound (5) must be less than"),
        ({"bucket_size": 0, "lower_bound": 0, "upper_bound": 5}, "greater than 0"),
        ({"bucket_size": -2.5, "lower_bound": 0, "upper_bound": 5}, "greater than 0"),
        ({"bucket_size": 1, "lower_bound": float("-inf"), "upper_bound": 5}, "lower_bound must be a finite number"),
        ({"bucket_size": float("inf"), "lower_bound": 0, "upper_bound": 5}, "bucket_size must be a finite number"),
        ({"bucket_config": [{"min": 1}]}, "field required"),
    ],
)
def test_construction_errors(kwargs, message):
    with pytest.raises(ValidationError, match=re.escape(message)):
        BucketingMask(columns=["a"], **kwargs)


def test_partial_global_fields_beside_a_config_are_custom_mode():
    mask = BucketingMask(columns=["a"], lower_bound=3, bucket_config=EXAMPLE_BUCKETS)
    assert mask._mask(5) == "Low"


def test_column_output_and_missing_cells():
    frame = pd.DataFrame({"a": [1.0, np.nan, 55.0], "b": [1, 2, 3]})
    out = global_mask(0, 50, 10).transform(frame)
    assert out["a"].dtype == object and out["a"].tolist() == ["0:10", None, ">50"]
    assert out["b"].tolist() == [1, 2, 3]


def same_as_per_value(mask, series):
    fast = mask._mask_series(series)
    reference = mask._mask_series_per_value(series, [], False)
    assert fast is not None
    pd.testing.assert_series_equal(fast, reference)


TRICKY_FLOATS = [0.1, 0.7, 1.7, 2.9, -0.0, 1e-300, 2**52 + 0.5, -(2**53), 99.99999999999999, 100.0, np.inf, -np.inf]


@pytest.mark.parametrize(
    "bounds",
    [(0.0, 100.0, 10), (0.0, 10.0, 0.1), (0.8, 10.0, 0.7), (-10, 10, 3), (0, 100, 7), (-3.3, 2**40, 1e-3), (1, 2, 1)],
)
@pytest.mark.parametrize("dtype", ["float64", "float32", "Float64", "int64", "Int64", "uint16"])
def test_column_path_equals_the_per_value_rule(bounds, dtype):
    values = np.linspace(-12, 110, 977).tolist() + TRICKY_FLOATS
    if dtype in ("int64", "Int64", "uint16"):
        values = [int(v) for v in values if np.isfinite(v) and abs(v) < 2**50 and (v >= 0 or dtype != "uint16")]
    series = pd.Series(values, dtype=dtype)
    if dtype[0] in "FI":
        series = pd.concat([series, pd.Series([None], dtype=dtype)], ignore_index=True)
    same_as_per_value(global_mask(*bounds), series)
    buckets = [{"min": -5, "max": 0.1}, {"min": 0.1, "max": 2**51, "replacement_value": "big"}, {"min": 2**51, "max": np.inf}, {"min": -np.inf, "max": 0}]
    same_as_per_value(BucketingMask(columns=["a"], bucket_config=buckets), series)


@settings(max_examples=60, deadline=None)
@given(
    lower=st.one_of(st.integers(-1000, 1000), st.floats(-1e6, 1e6)),
    width=st.one_of(st.integers(1, 100), st.floats(1e-6, 1e5)),
    values=st.lists(st.one_of(st.floats(allow_nan=True), st.floats(-2e6, 2e6)), max_size=40),
)
def test_column_path_equals_the_per_value_rule_on_any_numbers(lower, width, values):
    mask = global_mask(lower, lower + width * 37.5 + 1, width)
    series = pd.Series(values, dtype="float64")
    fast = mask._mask_series(series)
    if fast is not None:
        pd.testing.assert_series_equal(fast, mask._mask_series_per_value(series, [], False))


def test_values_beyond_exact_float_range_take_the_per_value_rule():
    mask = global_mask(0, 2**60, 2**50)
    series = pd.Series([2**55 + 1, 3], dtype="int64")
    assert mask._mask_series(series) is None
    assert mask.transform(pd.DataFrame({"a": series}))["a"].tolist() == [mask._mask(2**55 + 1), "0:1125899906842624"]


def test_booleans_and_objects_take_the_per_value_rule():
    mask = global_mask(0, 10, 1)
    assert mask._mask_series(pd.Series([True, False])) is None
    assert mask.transform(pd.DataFrame({"a": [True, 3.5, None]}))["a"].tolist() == ["1:2", "3:4", None]
