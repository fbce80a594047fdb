"""Date shifting: moves dates and timestamps by random whole days."""
import datetime
import random
import secrets
from typing import List, Optional

import numpy as np
import pandas as pd
from pydantic.v1 import Field, root_validator, validator

from brevanta3.mask.mask import Mask

__all__ = ["DateShiftMask"]

# Day numbers of numpy's calendar (days since 1970-01-01) for the interpreter's date ordinals.
_EPOCH_ORDINAL = datetime.date(1970, 1, 1).toordinal()
_FIRST_DAY = datetime.date.min.toordinal() - _EPOCH_ORDINAL
_LAST_DAY = datetime.date.max.toordinal() - _EPOCH_ORDINAL


def _random_seed() -> int:
    return secrets.randbits(32)


def _out_of_range(error: Exception) -> Exception:
    # The library's message would show the shifted value: the caller's value, give or take a few days.
    return type(error)("A value moved by the shift falls outside the dates and timestamps that its type can hold.")


class DateShiftMask(Mask):
    """Moves every date or timestamp by a whole number of days drawn from an inclusive range.

    Modes: independent (`maintain_diff` false): every value gets its own shift from the
    operating system's secure source. Global (`maintain_diff` true, no `entity_col`): every value
    moves by `global_delta`, drawn once at construction from `seed`. Per entity (`maintain_diff`
    true and `entity_col`): the shift depends only on the row's entity value and `seed`.

    A zone-aware timestamp keeps its time of day: its wall time moves by whole days in its own
    zone, across clock changes too. A shifted wall time that a clock change repeats is read as
    standard time, and one that it skips moves forward to the first time that exists.

    Construction and every per-entity shift draw from a generator of their own, seeded as before,
    so masking leaves the interpreter's shared generator alone and may run on several threads.
    An entity keys its shift by its text; a whole float keys as the integer it holds and a NaN as
    a missing value, so an integer column with missing values (floats to pandas, longs to Spark)
    shifts its rows alike on both.
    """

    lower_bound_days: int = Field(
        -5,
        description="The lower_bound for the number of days to shift a date. For example, -5 means dates are "
        "shifted at most 5 days into the past. Must be less than upper_bound_days.",
    )
    upper_bound_days: int = Field(
        5,
        description="The upper bound of the number of days to shift a date. For example, 5 means dates are "
        "shifted at most 5 days into the future. Must be greater than lower_bound_days.",
    )
    maintain_diff: bool = Field(
        False, description="Whether to maintain the time interval between events in a sequence."
    )
    entity_col: Optional[str] = Field(
        None,
        description="Optional column that contains unique entities to groupby when maintaining the diff of "
        "events for a given entity.",
    )
    seed: Optional[int] = Field(
        default_factory=_random_seed,
        ge=0,
        description="The seed to use for the random number generator. If None, a random seed will be used. "
        "If maintain_diff is False, the seed has no effect",
    )

    _secret_fields = ("seed", "global_delta")

    @root_validator(pre=True)
    def _derive_global_delta_again(cls, values):
        # dict() carries global_delta so that a configuration shows the whole mask; it is derived
        # from the seed, so a configuration fed back in draws it again instead of naming it.
        if "global_delta" in values:
            values = dict(values)
            del values["global_delta"]
        return values

    @validator("seed", pre=True)
    def _none_draws_a_fresh_seed(cls, value):
        # A seed of None is a fresh secret seed, as leaving the seed out is: keyed on the word None,
        # every per-entity shift could be computed by anyone.
        if value is None:
            return _random_seed()
        return value

    @validator("entity_col")
    def _entity_col_names_a_column(cls, value):
        # An empty name would select per-entity shifts without any entity value to draw them from.
        if value is not None and not value:
            raise ValueError("entity_col must name a column; the empty string names none.")
        return value

    @root_validator(skip_on_failure=True)
    def validate_bounds(cls, values):
        """Validates that upper_bound_days is greater than lower_bound_days."""
        if values["upper_bound_days"] <= values["lower_bound_days"]:
            raise ValueError("upper_bound_days must be greater than lower_bound_days.")
        return values

    @root_validator(skip_on_failure=True)
    def check_maintain_diff_with_entity_true(cls, values):
        """Checks that maintain_diff is True if entity_col is not None."""
        if values["entity_col"] is not None and values["maintain_diff"] is not True:
            raise ValueError("'maintain_diff' must be True when 'entity_col' is specified.")
        return values

    @root_validator(skip_on_failure=True)
    def set_seed_and_global_delta(cls, values):
        """Sets the global_delta value to a random number
        between the lower and upper bound.
        """
        if values["maintain_diff"]:
            generator = random.Random(values["seed"])
            values["global_delta"] = generator.choice(range(values["lower_bound_days"], values["upper_bound_days"] + 1))
        return values

    @property
    def exogenous_cols(self) -> List[str]:
        """Returns the exogenous columns required by this mask
        when running in operational mode 1.
        """
        if self.entity_col:
            return [self.entity_col]
        return []

    @property
    def ps_output_type(self) -> None:
        """Sets the output dtype when masking a Pyspark DataFrame. None keeps the column's type."""
        return None

    @property
    def pd_output_type(self) -> None:
        """Sets the output dtype when masking a pandas DataFrame. None keeps the column's dtype."""
        return None

    def _mask(self, val, *args):
        """Shifts a date by a random amount between bounds."""
        shifts = range(self.lower_bound_days, self.upper_bound_days + 1)
        if not self.maintain_diff:
            delta = secrets.choice(shifts)
        elif self.entity_col is None:
            delta = self.global_delta
        else:
            text = _entity_text(args[0]) + str(self.seed)
            # A lone surrogate in an entity keys its own bytes: the codec's error would hold the seed.
            key = text.encode("utf-8", "surrogatepass")
            delta = random.Random(int.from_bytes(key, byteorder="big")).choice(shifts)
        if isinstance(val, pd.Timestamp) and val.tz is not None:
            # A pandas timestamp adds elapsed time; across a clock change that would move
            # its time of day. The wall time moves by whole days in its own zone instead.
            try:
                wall = val.tz_localize(None) + datetime.timedelta(days=delta)
                return wall.tz_localize(val.tz, ambiguous=False, nonexistent="shift_forward")
            except (OverflowError, ValueError) as error:
                raise _out_of_range(error) from None
        try:
            return val + datetime.timedelta(days=delta)
        except TypeError:
            raise TypeError(
                f"The mask shifts dates and timestamps, and a value is of type {type(val).__name__}."
            ) from None
        except (OverflowError, ValueError) as error:
            raise _out_of_range(error) from None

    def _mask_series(self, series: pd.Series, *exogenous: pd.Series) -> Optional[pd.Series]:
        if not self.maintain_diff or self.entity_col is not None:
            return None
        delta = self.global_delta
        dtype = series.dtype
        if isinstance(dtype, pd.DatetimeTZDtype) or pd.api.types.is_datetime64_dtype(dtype):
            try:
                if isinstance(dtype, pd.DatetimeTZDtype):
                    wall = series.dt.tz_localize(None) + np.timedelta64(delta, "D")
                    return wall.dt.tz_localize(
                        dtype.tz, ambiguous=np.zeros(len(series), dtype=bool), nonexistent="shift_forward"
                    )
                return series + np.timedelta64(delta, "D")
            except (OverflowError, ValueError):
                # Out of the column's range: the per-value rule raises its own error.
                return None
        if dtype != object:
            return None
        values = series.tolist()
        present = np.flatnonzero(~series.isna().to_numpy())
        dates = [values[position] for position in present.tolist()]
        for value in dates:
            if type(value) is not datetime.date:
                return None
        days = np.array([value.toordinal() for value in dates], dtype=np.int64) + (delta - _EPOCH_ORDINAL)
        if len(days) and (days.min() < _FIRST_DAY or days.max() > _LAST_DAY):
            return None
        shifted = np.full(len(values), None, dtype=object)
        shifted[present] = days.astype("datetime64[D]").astype(object)
        return pd.Series(shifted, index=series.index, dtype=object, name=series.name)


def _entity_text(value) -> str:
    """The text an entity keys its shift by: the same on pandas and Spark for the same rows.

    pandas reads an integer column with missing values as floats and Spark as longs with nulls;
    a whole float therefore keys as its integer and a NaN as None, the texts those rows had on Spark.
    """
    if isinstance(value, float):
        if value != value:
            return "None"
        if value.is_integer():
            return str(int(value))
    return str(value)
