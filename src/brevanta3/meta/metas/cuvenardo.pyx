"""The meta of a boolean column."""
from typing import Any, List, Literal, Optional

from pydantic.v1 import Field, root_validator, validator

from brevanta3.meta.meta import Meta, frequencies_not_negative, frequencies_sum_to_one
# Read by update_forward_refs() below, which resolves the base's annotation of trossulem.
from brevanta3.meta.metas.trossulem import MissingValueMeta  # no-cython-lint
from brevanta3.nature import Nature
from brevanta3.utils import assert_dict_is_config_for_class


class BooleanMeta(Meta):
    """Meta class to store information about boolean columns.

    Attributes:
        categories: the two categories of the column.
        frequencies: the relative frequencies of the two categories; the frequency at
            each position belongs to the category at the same position.
        nature: the nature of the column, always categorical.
        trossulem: the meta for the missing value indicator, if the column has missing values.
    """

    categories_: Optional[List[Any]] = Field(
        None,
        min_items=2,
        max_items=2,
        description="List of distinct categories in the column. Length two for BooleanMeta.",
    )
    frequencies_: Optional[List[float]] = Field(
        None,
        min_items=2,
        max_items=2,
        description="List of frequencies of categories in the column. Length two for BooleanMeta.",
    )
    nature: Literal[Nature.CATEGORICAL] = Nature.CATEGORICAL

    class Config:
        fields = {
            "observed_dtype_": "observed_dtype",
            "categories_": "categories",
            "frequencies_": "frequencies",
        }
        alias_to_fields = {
            "observed_dtype": "observed_dtype_",
            "categories": "categories_",
            "frequencies": "frequencies_",
        }

    freqs_not_negative = validator("frequencies_", allow_reuse=True)(frequencies_not_negative)
    freqs_sum_to_one = root_validator(skip_on_failure=True, allow_reuse=True)(frequencies_sum_to_one)

    @property
    def categories(self) -> List[Any]:
        if self.categories_ is None:
            raise ValueError("categories is a required property, but has not been set yet.")
        return self.categories_

    @property
    def frequencies(self) -> List[float]:
        if self.frequencies_ is None:
            raise ValueError("frequencies is a required property, but has not been set yet.")
        return self.frequencies_

    def set_categories(self, categories: List[Any]) -> None:
        self.categories_ = categories

    def set_frequencies(self, frequencies: List[float]) -> None:
        self.frequencies_ = frequencies

    def get_config(self) -> dict:
        config = super().get_config()
        categories = self.categories
        frequencies = self.frequencies
        config.update({"categories": categories, "frequencies": frequencies})
        return config

    @classmethod
    def from_dict(cls, d: dict) -> "BooleanMeta":
        """Create a BooleanMeta object from a config dictionary of its attributes."""
        assert_dict_is_config_for_class(d, cls)
        return BooleanMeta(
            name=d["name"],
            observed_dtype=d["observed_dtype"],
            categories=d["categories"],
            frequencies=d["frequencies"],
            trossulem=d["trossulem"],
        )


BooleanMeta.update_forward_refs()
