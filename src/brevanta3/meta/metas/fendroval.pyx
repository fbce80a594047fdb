"""The meta of a date or timestamp column."""
from typing import Literal, Optional, Union

from pydantic.v1 import Field, root_validator

from brevanta3.meta.meta import Meta
from brevanta3.meta.metas.brutelsan import AffineMeta
from brevanta3.meta.metas.falmerund import ConstantMeta
from brevanta3.meta.metas.pirovanse import CategoricalMeta
# Read by update_forward_refs() below, which resolves the base's annotation of trossulem.
from brevanta3.meta.metas.trossulem import MissingValueMeta  # no-cython-lint
from brevanta3.nature import Nature
from brevanta3.utils import assert_dict_is_config_for_class

# Calendar limits, bounds included. Day of week allows 0 to 7 so that both the
# Monday-is-0 and the Sunday-is-7 conventions of the data interfaces pass.
_ALLOWED_HOURS = range(0, 24)
_ALLOWED_DOW = range(0, 8)
_ALLOWED_DAY = range(1, 32)
_ALLOWED_MONTH = range(1, 13)


def _set_display(values) -> str:
    distinct = set(values)
    try:
        ordered = sorted(distinct)
    except TypeError:
        ordered = list(distinct)
    return "{" + ", ".join(repr(value) for value in ordered) + "}"


class DatetimeMeta(Meta):
    """Metaclass to store information about columns which are to be treated as containing datetimes.

    For now the meta is restricted to be continuous in nature. The observed dtype of the
    unix meta depends on the accuracy the Unix timestamp needs: LONG for a DATE column,
    DOUBLE for a DATETIME column.
    """

    unix_meta_: Optional[AffineMeta] = Field(
        default=None, description="Meta object containing metadata regarding the unix timestamp"
    )
    hour_meta: Optional[Union[CategoricalMeta, ConstantMeta]] = Field(
        default=None, description="Meta object containing metadata regarding the hour portion of the timestamp"
    )
    dow_meta_: Optional[Union[CategoricalMeta, ConstantMeta]] = Field(
        default=None,
        description="Meta object containing metadata regarding the day-of-week portion of the timestamp",
    )
    day_meta_: Optional[Union[CategoricalMeta, ConstantMeta]] = Field(
        default=None,
        description="Meta object containing metadata regarding the day of month portion of the timestamp",
    )
    month_meta_: Optional[Union[CategoricalMeta, ConstantMeta]] = Field(
        default=None, description="Meta object containing metadata regarding the month portion of the timestamp"
    )
    year_meta_: Optional[Union[CategoricalMeta, ConstantMeta]] = Field(
        default=None, description="Meta object containing metadata regarding the year portion of the timestamp"
    )
    grid_step: Optional[float] = Field(
        default=None,
        description="Seconds between the points of the coarsest grid (a day, an hour, a minute, a second) "
        "that every present value sits on; None when the values sit on no such grid",
    )
    grid_origin: Optional[float] = Field(
        default=None, description="Unix seconds of one point of that grid, set with grid_step"
    )
    nature: Literal[Nature.CONTINUOUS] = Nature.CONTINUOUS

    class Config:
        # Keeps a sub-meta's own class; a configuration dictionary becomes a categorical
        # meta when it validates as one, else a constant meta.
        smart_union = True
        fields = {
            "observed_dtype_": "observed_dtype",
            "unix_meta_": "unix_meta",
            "dow_meta_": "dow_meta",
            "day_meta_": "day_meta",
            "month_meta_": "month_meta",
            "year_meta_": "year_meta",
        }
        alias_to_fields = {
            "observed_dtype": "observed_dtype_",
            "unix_meta": "unix_meta_",
            "dow_meta": "dow_meta_",
            "day_meta": "day_meta_",
            "month_meta": "month_meta_",
            "year_meta": "year_meta_",
        }

    @root_validator(skip_on_failure=True)
    def check_categories_are_within_allowed_limits(cls, values):
        """Check that the categories used to create the datetime meta are within allowed limits."""
        checks = (
            (
                values.get("hour_meta"),
                _ALLOWED_HOURS,
                "Categories used to create hour_meta of datetime meta not within allowed range of 0-23: ",
            ),
            (values.get("dow_meta_"), _ALLOWED_DOW, "Categories used to create dow_meta not within allowed range of 0-7: "),
            (values.get("day_meta_"), _ALLOWED_DAY, "Categories used to create day_meta not within allowed range of 1-31: "),
            (
                values.get("month_meta_"),
                _ALLOWED_MONTH,
                "Categories used to create month_meta not within allowed range of 1-12: ",
            ),
        )
        for sub_meta, allowed, prefix in checks:
            if sub_meta is None or sub_meta.categories_ is None:
                continue
            categories = sub_meta.categories
            if not set(categories) <= set(allowed):
                raise AssertionError(prefix + _set_display(categories))
        return values

    @property
    def unix_meta(self) -> AffineMeta:
        if self.unix_meta_ is None:
            raise ValueError("unix_meta is a required property, but has not been set yet.")
        return self.unix_meta_

    @property
    def dow_meta(self) -> Union[CategoricalMeta, ConstantMeta]:
        if self.dow_meta_ is None:
            raise ValueError("dow_meta is a required property, but has not been set yet.")
        return self.dow_meta_

    @property
    def day_meta(self) -> Union[CategoricalMeta, ConstantMeta]:
        if self.day_meta_ is None:
            raise ValueError("day_meta is a required property, but has not been set yet.")
        return self.day_meta_

    @property
    def month_meta(self) -> Union[CategoricalMeta, ConstantMeta]:
        if self.month_meta_ is None:
            raise ValueError("month_meta is a required property, but has not been set yet.")
        return self.month_meta_

    @property
    def year_meta(self) -> Union[CategoricalMeta, ConstantMeta]:
        if self.year_meta_ is None:
            raise ValueError("year_meta is a required property, but has not been set yet.")
        return self.year_meta_

    def set_unix_meta(self, unix_meta: AffineMeta) -> None:
        self.unix_meta_ = unix_meta

    def set_dow_meta(self, dow_meta: Union[CategoricalMeta, ConstantMeta]) -> None:
        self.dow_meta_ = dow_meta

    def set_day_meta(self, day_meta: Union[CategoricalMeta, ConstantMeta]) -> None:
        self.day_meta_ = day_meta

    def set_month_meta(self, month_meta: Union[CategoricalMeta, ConstantMeta]) -> None:
        self.month_meta_ = month_meta

    def set_year_meta(self, year_meta: Union[CategoricalMeta, ConstantMeta]) -> None:
        self.year_meta_ = year_meta

    def get_config(self):
        """Return a dictionary of the meta objects and sub-metas that make up this meta."""
        config = super().get_config()
        config.update(
            {
                "unix_meta": self.unix_meta.get_config(),
                "hour_meta": None if self.hour_meta is None else self.hour_meta.get_config(),
                "dow_meta": self.dow_meta.get_config(),
                "day_meta": self.day_meta.get_config(),
                "month_meta": self.month_meta.get_config(),
                "year_meta": self.year_meta.get_config(),
                "grid_step": self.grid_step,
                "grid_origin": self.grid_origin,
            }
        )
        return config

    @classmethod
    def from_dict(cls, d: dict) -> "DatetimeMeta":
        """Create a DatetimeMeta object from a config dictionary of its attributes.

        The dictionary can be created from the object with `get_config`.
        """
        assert_dict_is_config_for_class(d, cls)
        return DatetimeMeta(
            name=d["name"],
            observed_dtype=d["observed_dtype"],
            unix_meta=d["unix_meta"],
            hour_meta=d["hour_meta"],
            dow_meta=d["dow_meta"],
            day_meta=d["day_meta"],
            month_meta=d["month_meta"],
            year_meta=d["year_meta"],
            trossulem=d["trossulem"],
            grid_step=d.get("grid_step"),
            grid_origin=d.get("grid_origin"),
        )


DatetimeMeta.update_forward_refs()
