"""The datetime transformer: a Unix timestamp split into calendar features beside its own
quantile score, and the score mapped back to Unix seconds.
"""
from typing import Dict, Optional, Sequence

import numpy as np
import tensorflow as tf

from brevanta3.column_type import column_type_to_tf_type_map
from brevanta3.meta import ConstantMeta, DatetimeMeta
from brevanta3.transformer.transformer import Transformer
from brevanta3.transformer.transformers.dravelun import QuantileTransformer, round_and_cast, snap_to_grid
from brevanta3.transformer.transformers.justrevane import CategoricalTransformer
from brevanta3.utils import assert_dict_is_config_for_class

_SECONDS_PER_DAY = 86400
# Days from 0000-03-01 to 1970-01-01 in the proleptic Gregorian calendar, and the days
# of one 400-year era: the civil calendar repeats itself every era.
_DAYS_TO_EPOCH = 719468
_DAYS_PER_ERA = 146097


class DatetimeTransformer(Transformer[DatetimeMeta]):
    """Preprocessing layer to create additional exogenous features from a UNIX timestamp.

    Forward, the timestamp's own quantile score replaces the column, and each calendar
    field that varies in the data ("hour", "dow", "day", "month", "year") becomes a
    one-hot feature through a categorical transformer. Inverse, only the score is mapped
    back, to Unix seconds.

    `exogenous_features` maps a calendar field to its feature's name; its order is the
    order of the features and of the categorical sub-transformers, which follow the
    timestamp's quantile transformer.
    """

    def __init__(
        self,
        col: str,
        inverse,
        dtype,
        exogenous_features: Optional[dict] = None,
        sub_transformers: Optional[Sequence[Transformer]] = None,
        grid_step=None,
        grid_origin=None,
    ):
        self.grid_step = grid_step
        self.grid_origin = grid_origin
        if inverse or not exogenous_features:
            self.exogenous_features = {}
        else:
            self.exogenous_features = exogenous_features
        super().__init__(col=col, dtype=dtype, inverse=inverse, sub_transformers=sub_transformers)

        values = list(self.exogenous_features.values())
        if len(np.unique(values)) != len(values):
            raise AssertionError(
                f"Values in exogenous_features {values} are not unique. Please ensure unique feature names are provided."
            )
        n = len(self._sub_transformers)
        if self.inverse:
            if not (n == 1 and isinstance(self._sub_transformers[0], QuantileTransformer)):
                raise AssertionError(
                    "DatetimeTransformer should only be created with a single sub_transformer for the inverse call. "
                    f"Was created with {n}."
                )
        else:
            m = len(self.exogenous_features) + 1
            if n != m:
                raise AssertionError(
                    f"DatetimeTransformer was not created with the correct number of sub_transformers, {n}, "
                    f"for the number of features to process, {m}."
                )

    @property
    def columns(self) -> Sequence[str]:
        return [self._col]

    @property
    def features(self) -> Sequence[str]:
        return [self._col] + list(self.exogenous_features.values())

    @tf.autograph.experimental.do_not_convert
    def call(self, xs: dict, *args, **kwargs) -> Dict[str, tf.Tensor]:
        if not self.inverse:
            ys = calendar_features(xs[self._col])
            xs.update({str(name): ys[feature] for feature, name in self.exogenous_features.items()})
            for sub_transformer in self._sub_transformers:
                xs.update(dict(sub_transformer(xs).items()))
            return xs
        for sub_transformer in self._sub_transformers:
            xs.update(dict(sub_transformer(xs).items()))
        xs[self._col] = self._on_grid(xs[self._col])
        features = self.features
        return {name: value for name, value in xs.items() if name in features}

    def _on_grid(self, seconds: tf.Tensor) -> tf.Tensor:
        """Sampled seconds moved to the nearest point of the grid that the column's values sit on."""
        if self.grid_step is None:
            return seconds
        return round_and_cast(snap_to_grid(seconds, self.grid_step, self.grid_origin), seconds.dtype)

    def get_config(self) -> dict:
        d = super().get_config()
        d.update(
            {
                "grid_step": self.grid_step,
                "grid_origin": self.grid_origin,
                "exogenous_features": dict(self.exogenous_features.items()),
            }
        )
        return d

    @classmethod
    def from_dict(cls, d: dict, inverse) -> "DatetimeTransformer":
        assert_dict_is_config_for_class(d, cls)
        sub_transformers = cls._get_sub_transformers(d["sub_transformers"], inverse)
        return cls(
            col=d["col"],
            dtype=d["dtype"],
            exogenous_features=d["exogenous_features"],
            inverse=inverse,
            sub_transformers=sub_transformers,
            grid_step=d.get("grid_step"),
            grid_origin=d.get("grid_origin"),
        )

    @classmethod
    def from_meta(cls, meta: DatetimeMeta, inverse) -> "DatetimeTransformer":
        exogenous_features = {}
        sub_transformers = [QuantileTransformer.from_meta(meta.unix_meta, inverse=inverse)]
        if not inverse:
            hour_meta = meta.hour_meta
            # A date column has no hour; a constant field carries no information.
            if hour_meta and not isinstance(hour_meta, ConstantMeta):
                exogenous_features["hour"] = hour_meta.name
                sub_transformers.append(CategoricalTransformer.from_meta(meta=hour_meta, inverse=inverse))
            for feature, sub_meta in (
                ("dow", meta.dow_meta),
                ("day", meta.day_meta),
                ("month", meta.month_meta),
                ("year", meta.year_meta),
            ):
                if not isinstance(sub_meta, ConstantMeta):
                    exogenous_features[feature] = sub_meta.name
                    sub_transformers.append(CategoricalTransformer.from_meta(meta=sub_meta, inverse=inverse))
        return cls(
            col=meta.name,
            dtype=column_type_to_tf_type_map[meta.observed_dtype],
            exogenous_features=exogenous_features or None,
            inverse=inverse,
            sub_transformers=sub_transformers,
            grid_step=meta.grid_step,
            grid_origin=meta.grid_origin,
        )


def calendar_features(unix: tf.Tensor) -> Dict[str, tf.Tensor]:
    """Split Unix seconds into int32 hour, day of week (Monday 0), day, month and calendar year.

    Branch-free integer arithmetic (the civil-from-days algorithm of the proleptic
    Gregorian calendar, with floor division throughout), so it runs on whole batches
    inside a traced graph and holds for timestamps before 1970 too. Fractions of a
    second are dropped.
    """
    # Floor in the input's own dtype, before the cast: float64 seconds are exact to well
    # below a second at any date this system meets.
    days = tf.cast(tf.math.floordiv(unix, _SECONDS_PER_DAY), tf.int32)
    time = tf.cast(tf.math.floormod(unix, _SECONDS_PER_DAY), tf.int32)

    days_base = days + _DAYS_TO_EPOCH
    era = tf.math.floordiv(days_base, _DAYS_PER_ERA)
    doe = days_base - _DAYS_PER_ERA * era
    yoe = tf.math.floordiv(
        doe - tf.math.floordiv(doe, 1460) + tf.math.floordiv(doe, 36524) - tf.math.floordiv(doe, 146096), 365
    )
    year = yoe + 400 * era
    doy = doe - (365 * yoe + tf.math.floordiv(yoe, 4) - tf.math.floordiv(yoe, 100))
    days_since_march = tf.math.floordiv(5 * doy + 2, 153)
    day_of_month = doy - tf.math.floordiv(153 * days_since_march + 2, 5) + 1
    # March..December (0..9) become 3..12, January and February (10, 11) become 1 and 2.
    past_december = tf.math.floordiv(days_since_march, 10)
    month = days_since_march + 3 * tf.math.floormod(past_december + 1, 2) - 9 * past_december
    # January and February belong to the next calendar year of a year counted from March.
    year = year + tf.cast(tf.math.logical_xor(tf.cast(month - 1, tf.bool), tf.cast(month - 2, tf.bool)), year.dtype)

    return {
        "hour": tf.math.floordiv(time, 3600),
        "dow": tf.math.floormod(tf.math.floormod(days, 7) - 4, 7),
        "day": day_of_month,
        "month": month,
        "year": year,
    }
