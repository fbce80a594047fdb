"""The meta of a categorical column."""
from typing import Any, List, Literal, Optional

from pydantic.v1 import Field, root_validator, validator

from brevanta3.meta.meta import Meta, frequencies_not_negative, frequencies_sum_to_one
# Read by update_forward_refs() below, which resolves the base's annotation of trossulem.
from brevanta3.meta.metas.trossulem import MissingValueMeta  # no-cython-lint
from brevanta3.nature import Nature
from brevanta3.utils import assert_dict_is_config_for_class


class CategoricalMeta(Meta):
    """Meta class to store information about columns which are to be treated as containing
    categories.

    Attributes:
        categories: the list of distinct categories in the column.
        frequencies: the frequencies of the categories in the column.
        nature: the nature of the column, must be categorical.
        trossulem: the meta for the missing value indicator.
        num_categories: the number of categories in the column.
    """

    categories_: Optional[List[Any]] = Field(
        default=None, min_items=2, description="List of distinct categories in the column."
    )
    frequencies_: Optional[List[float]] = Field(
        default=None, min_items=2, description="List of frequencies of categories in the column."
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

    @root_validator(skip_on_failure=True)
    def len_freqs_categs_equal(cls, values):
        """Check that the frequencies and categories have the same length."""
        frequencies = values.get("frequencies_")
        categories = values.get("categories_")
        if frequencies is None or categories is None:
            return values
        if len(frequencies) != len(categories):
            raise AssertionError(
                f"len of frequencies and categories used to create CategoricalMeta '{values.get('name')}' are not equal"
            )
        return values

    @property
    def categories(self):
        if self.categories_ is None:
            raise ValueError("categories is a required property, but has not been set yet.")
        return self.categories_

    def set_categories(self, categories):
        self.categories_ = categories

    @property
    def frequencies(self):
        if self.frequencies_ is None:
            raise ValueError("frequencies is a required property, but has not been set yet.")
        return self.frequencies_

    def set_frequencies(self, frequencies):
        self.frequencies_ = frequencies

    @property
    def num_categories(self):
        """Return the number of categories in the column."""
        return len(self.categories)

    def get_config(self):
        """Get a dictionary of the attributes of this class."""
        config = super().get_config()
        config.update({"categories": self.categories, "frequencies": self.frequencies})
        return config

    @classmethod
    def from_dict(cls, d: dict) -> "CategoricalMeta":
        """Create a CategoricalMeta object from a config dictionary of its attributes."""
        assert_dict_is_config_for_class(d, cls)
        return CategoricalMeta(
            name=d["name"],
            observed_dtype=d["observed_dtype"],
            categories=d["categories"],
            frequencies=d["frequencies"],
            trossulem=d["trossulem"],
        )


CategoricalMeta.update_forward_refs()
