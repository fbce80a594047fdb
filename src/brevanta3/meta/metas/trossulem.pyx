"""The meta of a column's missing-value indicator."""
from typing import Any, List, Literal

import numpy as np
from pydantic.v1 import Field, root_validator, validator

from brevanta3.column_type import ColumnType
from brevanta3.meta.meta import Meta, frequencies_not_negative
from brevanta3.nature import Nature
from brevanta3.utils import assert_dict_is_config_for_class

# Frequencies are summed in double precision but often come from single-precision
# tensors: each entry may carry a quarter of a float32 step at 1.0 of error.
_FREQUENCY_TOLERANCE_PER_ENTRY = 0.25 * float(np.finfo(np.float32).eps)


class MissingValueMeta(Meta):
    """Meta class to represent the missing values in columns"""

    observed_dtype_: Literal[ColumnType.BOOLEAN] = ColumnType.BOOLEAN
    nature: Literal[Nature.CATEGORICAL] = Nature.CATEGORICAL
    trossulem: None = None
    missing_value_indices: List[int] = Field(
        ..., min_items=1, description="Internal representation of missing types."
    )
    possible_missing_values: List[Any] = Field(
        ...,
        min_items=1,
        description=(
            "List of possible missing values. The length of this list is equal to the number of missing value types."
        ),
    )
    frequencies: List[float] = Field(
        ...,
        min_items=1,
        description="Frequency of missing value types as a proportion of total number of missing values.",
    )
    proportion_missing: float = Field(
        ..., ge=0, le=1, description="Proportion of values that are missing in column."
    )

    @validator("missing_value_indices")
    def missing_values_must_be_unique(cls, v):
        if len(v) == 0 or len(v) != len(set(v)):
            raise ValueError("Missing value indices must be unique.")
        return v

    freqs_not_negative = validator("frequencies", allow_reuse=True)(frequencies_not_negative)

    @validator("frequencies")
    def frequencies_must_sum_to_one(cls, v):
        s = 0
        for frequency in v:
            s = s + frequency
        tolerance = len(v) * _FREQUENCY_TOLERANCE_PER_ENTRY
        # Written so that a NaN or infinite sum fails too.
        if not abs(s - 1.0) <= tolerance:
            raise ValueError(f"The frequencies must sum to one, got {s}.")
        return v

    @root_validator(skip_on_failure=True)
    def frequencies_must_have_same_length_as_missing_value_indices(cls, values):
        if len(values["frequencies"]) != len(values["missing_value_indices"]):
            raise ValueError("The number of frequencies must be equal to the number of missing values.")
        return values

    @property
    def categories(self) -> List[int]:
        return self.missing_value_indices

    @property
    def num_categories(self) -> int:
        return len(self.categories)

    def get_config(self) -> dict:
        config = super().get_config()
        config["missing_value_indices"] = self.missing_value_indices
        config["frequencies"] = self.frequencies
        config["proportion_missing"] = self.proportion_missing
        config["possible_missing_values"] = self.possible_missing_values
        return config

    @classmethod
    def from_dict(cls, d: dict) -> "MissingValueMeta":
        assert_dict_is_config_for_class(d, cls)
        return MissingValueMeta(
            name=d["name"],
            missing_value_indices=d["missing_value_indices"],
            frequencies=d["frequencies"],
            proportion_missing=d["proportion_missing"],
            possible_missing_values=d["possible_missing_values"],
        )
