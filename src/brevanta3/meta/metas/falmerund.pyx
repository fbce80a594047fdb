"""The meta of a column that holds a single value."""
from typing import Any, List, Literal, Optional

from pydantic.v1 import Field

from brevanta3.meta.meta import Meta
# Read by update_forward_refs() below, which resolves the base's annotation of trossulem.
from brevanta3.meta.metas.trossulem import MissingValueMeta  # no-cython-lint
from brevanta3.nature import Nature
from brevanta3.utils import assert_dict_is_config_for_class


class ConstantMeta(Meta):
    """Meta class to store information about columns which contain a single non-missing value

    Attributes:
        categories: the single value in the column.
        nature: the nature of the column, must be categorical.
        trossulem: the meta for the missing value indicator.
    """

    categories_: Optional[List[Any]] = Field(
        default=None, min_items=1, max_items=1, description="The unique value in the column"
    )
    nature: Literal[Nature.CATEGORICAL] = Nature.CATEGORICAL

    class Config:
        fields = {"observed_dtype_": "observed_dtype", "categories_": "categories"}
        alias_to_fields = {"observed_dtype": "observed_dtype_", "categories": "categories_"}

    @property
    def categories(self) -> list:
        if self.categories_ is None:
            raise ValueError("categories is a required property, but has not been set yet.")
        return self.categories_

    def set_categories(self, categories: list) -> None:
        self.categories_ = categories

    def get_config(self):
        """Get a dictionary of the attributes of this class."""
        config = super().get_config()
        config.update({"categories": self.categories})
        return config

    @classmethod
    def from_dict(cls, d: dict) -> "ConstantMeta":
        """Create a ConstantMeta object from a config dictionary of its attributes."""
        assert_dict_is_config_for_class(d, cls)
        return ConstantMeta(
            name=d["name"],
            observed_dtype=d["observed_dtype"],
            categories=d["categories"],
            trossulem=d["trossulem"],
        )


ConstantMeta.update_forward_refs()
