"""The base record of every column meta."""
from typing import Any, Dict, Optional

from pydantic.v1 import BaseModel, Extra, root_validator

from brevanta3.column_type import ColumnType
from brevanta3.nature import Nature

__all__ = ["Meta"]


class Meta(BaseModel):
    """What every column meta holds: the column's name, its observed type, its nature and,
    when the column has missing values, the `MissingValueMeta` of its indicator column.

    Subclasses narrow `nature` to one member and add their own fields; a field that is
    filled in by alias ends in an underscore and is read through a property of the
    alias's name.
    """

    name: str
    observed_dtype_: ColumnType
    nature: Nature
    # Resolved by every meta module with `update_forward_refs()` once MissingValueMeta exists.
    trossulem: Optional["MissingValueMeta"] = None  # noqa: F821

    class Config:
        fields = {"observed_dtype_": "observed_dtype"}
        # Configuration dictionaries carry "__class__" (and nested ones carry keys of the
        # parent's), which construction must pass over.
        extra = Extra.ignore
        validate_assignment = True
        # A meta keeps the very sub-metas it is given: the calendar metas of a datetime
        # column share their column's missing-value meta, and copies would break that.
        copy_on_model_validation = "none"

    @root_validator(pre=True, allow_reuse=True)
    def _refuse_the_base_itself(cls, values: Dict[str, Any]) -> Dict[str, Any]:
        # The base describes no kind of column; without this a record of it would fail
        # on its unresolved forward reference with a message about pydantic internals.
        if cls is Meta:
            raise TypeError("Meta is the base of the meta classes and cannot describe a column; use one of its subclasses.")
        return values

    @property
    def observed_dtype(self) -> ColumnType:
        return self.observed_dtype_

    def get_config(self) -> Dict[str, Any]:
        """Return a new dictionary of the base fields, with the class name under "__class__"."""
        return {
            "__class__": type(self).__name__,
            "name": self.name,
            "observed_dtype": self.observed_dtype,
            "trossulem": None if self.trossulem is None else self.trossulem.get_config(),
        }

    @classmethod
    def from_dict(cls, d: Dict[str, Any]) -> "Meta":
        raise NotImplementedError


def frequencies_not_negative(cls, frequencies, values: Dict[str, Any]):
    """Field validator of every meta's frequencies: none is negative.

    Shares that sum to one may still hold a negative one ([1.5, -0.5]), which would make
    the sampler draw only the other category: a configuration edited by hand is refused.
    """
    if frequencies is None:
        return frequencies
    for position, frequency in enumerate(frequencies):
        if frequency < 0:
            raise ValueError(
                f"The frequencies of {cls.__name__} '{values.get('name')}' must not be negative, but the one at "
                f"position {position} is {frequency}."
            )
    return frequencies


def frequencies_sum_to_one(cls, values: Dict[str, Any]) -> Dict[str, Any]:
    """Root validator of the categorical metas: frequencies, when given, sum to one."""
    frequencies = values.get("frequencies_")
    if frequencies is None:
        return values
    sum_freq = 0
    for frequency in frequencies:
        sum_freq = sum_freq + frequency
    if not abs(sum_freq - 1.0) < 1e-07:
        raise AssertionError(f"frequencies used to create {cls.__name__} '{values.get('name')}' do not sum to 1")
    return values
