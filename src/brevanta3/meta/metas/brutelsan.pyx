"""The meta of a continuous column."""
from typing import List, Literal, Optional

from pydantic.v1 import Field, validator

from brevanta3.meta.meta import Meta
# Read by update_forward_refs() below, which resolves the base's annotation of trossulem.
from brevanta3.meta.metas.trossulem import MissingValueMeta  # no-cython-lint
from brevanta3.nature import Nature
from brevanta3.utils import assert_dict_is_config_for_class


class AffineMeta(Meta):
    """Meta class to store information about columns which are to be treated as continuous.

    Attributes:
        quantiles: the quantile bin edges used to discretise the column.
        nature: the nature of the column, always continuous.
        min_value: the minimum value in the column; set for integer columns only.
        intervals: the distinct intervals between the column's entries; set for integer
            columns only.
        grid_step, grid_origin: for a duration column, the coarsest grid (a day, an hour,
            a minute, a second) that every present value sits on and one point of it, in
            the unit of the quantiles; None otherwise.
        profiled_min, profiled_max: the smallest and the largest value the quantiles were
            taken from (missing values and the values listed beside them left out; times
            in the unit of the quantiles). A frame to be fitted must hold no other value
            outside them. None in a meta of an older configuration, or one made by hand:
            no range is then checked.
    """

    quantiles_: Optional[List[float]] = Field(
        None, min_items=1, description="Quantile bin edges used in feature pipeline preprocessing."
    )
    nature: Literal[Nature.CONTINUOUS] = Nature.CONTINUOUS
    min_value: Optional[int] = Field(description="Minimum value present in column.")
    intervals: Optional[List[int]] = Field(
        min_items=1, description="List of the unique intervals between entries within the column."
    )
    grid_step: Optional[float] = Field(
        default=None,
        description="For a duration column, the step of the coarsest grid (a day, an hour, a minute, a second) "
        "that every present value sits on, in the unit of the quantiles; None when there is none",
    )
    grid_origin: Optional[float] = Field(
        default=None, description="One point of that grid, in the unit of the quantiles, set with grid_step"
    )
    profiled_min: Optional[float] = Field(None, description="Smallest value the quantiles were taken from.")
    profiled_max: Optional[float] = Field(None, description="Largest value the quantiles were taken from.")

    class Config:
        fields = {"observed_dtype_": "observed_dtype", "quantiles_": "quantiles"}
        alias_to_fields = {"observed_dtype": "observed_dtype_", "quantiles": "quantiles_"}

    @validator("quantiles_")
    def quantiles_do_not_decrease(cls, quantiles, values):
        # Decreasing quantiles (a configuration edited by hand) would send every sampled
        # value to one end of the column.
        if quantiles is None:
            return quantiles
        for position in range(1, len(quantiles)):
            if quantiles[position] < quantiles[position - 1]:
                raise ValueError(
                    f"The quantiles of AffineMeta '{values.get('name')}' must not decrease, but the one at position "
                    f"{position} ({quantiles[position]}) is smaller than the one before it ({quantiles[position - 1]})."
                )
        return quantiles

    @property
    def quantiles(self) -> List[float]:
        if self.quantiles_ is None:
            raise ValueError("quantiles is a required property, but has not been set yet.")
        return self.quantiles_

    def set_quantiles(self, quantiles: List[float]) -> None:
        self.quantiles_ = quantiles

    def get_config(self) -> dict:
        config = super().get_config()
        config["grid_step"] = self.grid_step
        config["grid_origin"] = self.grid_origin
        config["profiled_min"] = self.profiled_min
        config["profiled_max"] = self.profiled_max
        config["quantiles"] = self.quantiles
        config["intervals"] = self.intervals
        config["min_value"] = self.min_value
        return config

    @classmethod
    def from_dict(cls, d: dict) -> "AffineMeta":
        """Create an AffineMeta object from a config dictionary of its attributes."""
        assert_dict_is_config_for_class(d, cls)
        return AffineMeta(
            name=d["name"],
            observed_dtype=d["observed_dtype"],
            quantiles=d["quantiles"],
            trossulem=d["trossulem"],
            intervals=d["intervals"],
            min_value=d["min_value"],
            # Configurations written before durations kept a grid have none.
            grid_step=d.get("grid_step"),
            grid_origin=d.get("grid_origin"),
            # Absent from configurations written before the range was recorded.
            profiled_min=d.get("profiled_min"),
            profiled_max=d.get("profiled_max"),
        )


AffineMeta.update_forward_refs()
