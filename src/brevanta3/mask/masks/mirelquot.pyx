"""Bucketing of numeric columns into labelled ranges."""
import math
from typing import List, Optional, Union

import numpy as np
import pandas as pd
from pydantic.v1 import BaseModel, Field, PositiveFloat, conint, root_validator, validator
from pyspark.sql.types import DataType, StringType

from brevanta3.mask.mask import Mask, refuse_booleans_as_numbers

__all__ = ["BucketingMask", "CustomisedBucket"]

# An integer size stays an integer and a fractional one stays fractional: a non-strict integer
# member would truncate 2.5 to 2.
_PositiveInt = conint(strict=True, gt=0)

# Magnitudes up to which float64 holds every integer involved exactly, so the column path
# compares and rounds exactly as the per-value rule does on Python numbers.
_EXACT = float(2**52)


class CustomisedBucket(BaseModel):
    """Custom bucket class used to specify bucket edges and an alias for the bucket."""

    min: Union[int, float] = Field(..., description="Value of lower bucket edge.")
    max: Union[int, float] = Field(..., description="Value of upper bucket edge.")
    replacement_value: Optional[str] = Field(
        None, description="Optional string identifier for the bucket. Defaults to lower_bound-upper_bound"
    )

    class Config:
        # An edge keeps the kind of number it was given: 0.5 stays 0.5, 10 stays 10.
        smart_union = True

    _refuse_booleans_as_numbers = root_validator(pre=True, allow_reuse=True)(refuse_booleans_as_numbers)


class BucketingMask(Mask):
    """Replaces each number by the label of the bucket it falls into.

    Global mode (`bucket_size`, `lower_bound`, `upper_bound`): equal-width buckets from
    `lower_bound` on, labelled "lower:upper"; values below or above the bounds become
    "<lower_bound" or ">upper_bound". Custom mode (`bucket_config`): the first bucket of the list
    whose closed range holds the value gives its `replacement_value`, or "min:max" without one.

    Example of a custom configuration:
        bucket_config=[
            CustomisedBucket(min=0, max=10, replacement_value="Low"),
            CustomisedBucket(min=20, max=30, replacement_value="Medium"),
            CustomisedBucket(min=30, max=40, replacement_value="High"),
        ]
    """

    bucket_size: Optional[Union[_PositiveInt, PositiveFloat]] = Field(
        None, description="Width of each bucket. Only used in global bucketing mode."
    )
    lower_bound: Optional[Union[float, int]] = Field(
        None,
        description="Lower bound for bucketing. Values below this are set to the lower bound. "
        "Only used in global bucketing mode.",
    )
    upper_bound: Optional[Union[float, int]] = Field(
        None,
        description="Upper bound for bucketing. Values above this are set to the upper bound. "
        "Only used in global bucketing mode.",
    )
    bucket_config: Optional[List[CustomisedBucket]] = Field(
        None, description="List of CustomisedBuckets. Only used in custom bucketing mode. "
    )

    @validator("bucket_size", "lower_bound", "upper_bound")
    def _is_finite(cls, value, field):
        # An infinite or NaN bound or size leaves no bucket to compute; refuse it here rather
        # than fail on the first value masked.
        if value is not None and not math.isfinite(value):
            raise ValueError(f"{field.name} must be a finite number, got {value}.")
        return value

    @root_validator(skip_on_failure=True)
    def validate_config_or_global(cls, values):
        """Validates that we either have a bucket config or a bucket size and bounds.
        If we have a global config, validates that the bounds are valid.
        """
        got_global = all(values.get(name) is not None for name in ("bucket_size", "lower_bound", "upper_bound"))
        got_bucket_config = values.get("bucket_config") is not None
        if got_global and values["lower_bound"] >= values["upper_bound"]:
            raise ValueError(
                f"lower_bound ({values['lower_bound']}) must be less than\n"
                f"                    upper_bound ({values['upper_bound']})"
            )
        message = (
            "Please provide either a customised bucket_config or all global bucketing\n"
            "                arguments (bucket_size, lower_bound and upper_bound)"
        )
        if not got_global and not got_bucket_config:
            raise ValueError(message)
        if got_global and got_bucket_config:
            raise ValueError(message + ", not both")
        return values

    @property
    def pd_output_type(self) -> type:
        """Output type for pandas."""
        return np.object_

    @property
    def ps_output_type(self) -> DataType:
        """Output type for pyspark."""
        return StringType()

    def _mask(self, val, *args):
        """Masks column values into buckets."""
        try:
            if self.bucket_config is None:
                return self._transform_global(val)
            return self._transform_custom(val)
        except TypeError:
            raise TypeError(
                "The mask buckets numbers that it can compare with its bounds and subtract from them, and a value "
                f"is of type {type(val).__name__}."
            ) from None

    def _transform_global(self, val):
        """Returns a string representing the bucket that the value falls into."""
        if val < self.lower_bound:
            return "<" + str(self.lower_bound)
        if val > self.upper_bound:
            return ">" + str(self.upper_bound)
        n_bins_from_lower_bound = math.floor((val - self.lower_bound) / self.bucket_size)
        # The quotient may round across an edge; each edge is computed afresh from its index.
        if val < self.lower_bound + self.bucket_size * n_bins_from_lower_bound:
            n_bins_from_lower_bound -= 1
        elif val > self.lower_bound + self.bucket_size * (n_bins_from_lower_bound + 1):
            n_bins_from_lower_bound += 1
        return self._global_label(n_bins_from_lower_bound)

    def _global_label(self, index):
        lower = self.lower_bound + self.bucket_size * index
        upper = self.lower_bound + self.bucket_size * (index + 1)
        return str(lower) + ":" + str(upper)

    def _transform_custom(self, val):
        """Returns a string representing the bucket that the value falls into."""
        for bucket in self.bucket_config:
            if bucket.min <= val and val <= bucket.max:
                return _custom_label(bucket)
        raise ValueError("A value is not in any bucket range. Please check your bucket_config.")

    def _mask_series(self, series: pd.Series, *exogenous: pd.Series) -> Optional[pd.Series]:
        numbers = _exact_floats(series)
        if numbers is None:
            return None
        values, missing = numbers
        if self.bucket_config is None:
            labels = self._global_labels(values, missing)
        else:
            labels = self._custom_labels(values, missing)
        if labels is None:
            return None
        return pd.Series(labels, index=series.index, dtype=object, name=series.name)

    def _global_labels(self, values, missing):
        lower_bound, upper_bound, bucket_size = self.lower_bound, self.upper_bound, self.bucket_size
        if not all(_exact_number(number) for number in (lower_bound, upper_bound, bucket_size)):
            return None
        labels = np.full(len(values), None, dtype=object)
        present = ~missing
        below = present & (values < lower_bound)
        above = present & ~below & (values > upper_bound)
        inside = present & ~below & ~above
        labels[below] = "<" + str(lower_bound)
        labels[above] = ">" + str(upper_bound)
        inner = values[inside]
        if len(inner) == 0:
            return labels
        quotient = (inner - lower_bound) / bucket_size
        if not (np.abs(quotient) < _EXACT).all():
            return None
        index = np.floor(quotient)
        step_down = inner < lower_bound + bucket_size * index
        step_up = ~step_down & (inner > lower_bound + bucket_size * (index + 1))
        index = index - step_down + step_up
        unique, inverse = np.unique(index, return_inverse=True)
        unique_labels = np.array([self._global_label(int(number)) for number in unique.tolist()], dtype=object)
        labels[inside] = unique_labels[inverse]
        return labels

    def _custom_labels(self, values, missing):
        buckets = self.bucket_config
        if not all(_exact_number(bucket.min) and _exact_number(bucket.max) for bucket in buckets):
            return None
        labels = np.full(len(values), None, dtype=object)
        remaining = ~missing
        for bucket in buckets:
            hit = remaining & (bucket.min <= values) & (values <= bucket.max)
            labels[hit] = _custom_label(bucket)
            remaining &= ~hit
        if remaining.any():
            # A value outside every bucket is an error; the per-value rule raises it for the first.
            return None
        return labels


def _custom_label(bucket):
    if bucket.replacement_value:
        return bucket.replacement_value
    return str(bucket.min) + ":" + str(bucket.max)


def _exact_number(number) -> bool:
    # Floats compare and round alike in numpy and Python; integers only while float64 holds them.
    if isinstance(number, float):
        return True
    return isinstance(number, int) and not isinstance(number, bool) and abs(number) <= _EXACT


def _exact_floats(series: pd.Series):
    """The column as float64 with its missing flags, when that holds every value exactly."""
    dtype = series.dtype
    if pd.api.types.is_bool_dtype(dtype) or not (
        pd.api.types.is_integer_dtype(dtype) or pd.api.types.is_float_dtype(dtype)
    ):
        return None
    missing = series.isna().to_numpy()
    values = series.to_numpy(dtype=np.float64, na_value=np.nan)
    if pd.api.types.is_integer_dtype(dtype) and not (np.abs(values[~missing]) <= _EXACT).all():
        return None
    return values, missing
