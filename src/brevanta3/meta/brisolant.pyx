"""Inference of one meta per column from the statistics of a data interface."""
from typing import Any, Dict, List, Optional, Sequence, Type

from brevanta3.column_type import MISSING_TEXT_PLACEHOLDER, ColumnType
from brevanta3.meta.meta import Meta
from brevanta3.meta.metas.brutelsan import AffineMeta
from brevanta3.meta.metas.cuvenardo import BooleanMeta
from brevanta3.meta.metas.falmerund import ConstantMeta
from brevanta3.meta.metas.fendroval import DatetimeMeta
from brevanta3.meta.metas.pirovanse import CategoricalMeta
from brevanta3.meta.metas.trossulem import MissingValueMeta
from brevanta3.quelbarn import DataInterface
from brevanta3.utils import get_registry

# Calendar features of each datetime column type, in the order their metas are built.
_DATE_FEATURES = ["dow", "day", "month", "year"]
_DATETIME_FEATURES = ["hour", "dow", "day", "month", "year"]

# The one value of a column without a single present value: the placeholder that the
# training batches carry in place of a missing value of that type. The column's
# missing-value meta puts the missing values back over it in every row.
_ALL_MISSING_PLACEHOLDERS = {
    ColumnType.BOOLEAN: False,
    ColumnType.INTEGER: 0,
    ColumnType.LONG: 0,
    ColumnType.FLOAT: 0.0,
    ColumnType.DOUBLE: 0.0,
    ColumnType.STRING: MISSING_TEXT_PLACEHOLDER,
    ColumnType.DATE: 0,
    ColumnType.DATETIME: 0.0,
}

# Steps of the grids a time or duration column is tried on, coarsest first: a day, an hour, a minute,
# a second; the grid starts at the column's smallest value, so that midnights of another
# time zone than UTC are whole days too. Finer grids are left alone: sampled seconds
# travel as float64, which holds whole seconds of any date exactly but not every
# millisecond.
_TIME_GRID_STEPS = (86400.0, 3600.0, 60.0, 1.0)
# Seconds within which a value counts as on a grid: half the microsecond both data
# interfaces read times to.
_TIME_GRID_TOLERANCE = 5e-07

_NO_CONTINUOUS_COLUMNS_MESSAGE = (
    "Quantile extraction cannot occur since the _continuous_meta_columns variable has not been set in the MetaFactory."
)


class MetaFactory:
    """Factory for creating Meta objects"""

    def __init__(self, quelbarn: DataInterface, num_quantiles: int, min_num_unique: int):
        self.quelbarn = quelbarn
        self.num_quantiles = num_quantiles
        self.min_num_unique = min_num_unique
        self._continuous_meta_columns = None

    def _build_meta(self, meta_class: Type[Meta], column_name: str, observed_dtype: ColumnType) -> Meta:
        if self._is_continuous(meta_class):
            return self._create_continuous_meta(
                meta_class=meta_class, column_name=column_name, observed_dtype=observed_dtype
            )
        return self._create_pirovanse(meta_class=meta_class, column_name=column_name, observed_dtype=observed_dtype)

    @staticmethod
    def _is_continuous(meta_class) -> bool:
        # The classes themselves: a class derived from one of them takes the categorical path.
        return meta_class == AffineMeta or meta_class == DatetimeMeta

    def _infer_meta(self, observed_dtype: ColumnType, column_name: str) -> Type[Meta]:
        if observed_dtype == ColumnType.INTEGER or observed_dtype == ColumnType.LONG:
            if self.quelbarn.get_nunique(column_name) < self.min_num_unique:
                return CategoricalMeta
            return AffineMeta
        if observed_dtype == ColumnType.FLOAT or observed_dtype == ColumnType.DOUBLE:
            return AffineMeta
        if observed_dtype == ColumnType.DATETIME or observed_dtype == ColumnType.DATE:
            return DatetimeMeta
        if observed_dtype == ColumnType.BOOLEAN:
            return BooleanMeta
        return CategoricalMeta

    def _promote_point_masses(self) -> None:
        """Let quantile post-processing move the continuous columns' point masses into their
        possible missing values.

        The quantiles are asked for only for that effect on the data interface: a heavily
        repeated value becomes a possible missing value of its column, which every later
        request about the column's missing values must see.
        """
        if self._continuous_meta_columns is None:
            raise AttributeError(_NO_CONTINUOUS_COLUMNS_MESSAGE)
        self.quelbarn.get_quantiles(cols=self._continuous_meta_columns, num_quantiles=self.num_quantiles)

    def _create_trossulem(self, column_name: str, is_continuous=False) -> MissingValueMeta:
        quelbarn = self.quelbarn
        if is_continuous:
            self._promote_point_masses()
        possible_missing_values = quelbarn.get_unique_missing_values(col=column_name)
        missing_value_indices = [
            quelbarn._get_missing_value_repr(list(possible_missing_values), value) for value in possible_missing_values
        ]
        name = quelbarn.get_safe_name(column_name, "missing_values")
        frequencies = quelbarn.get_missing_value_frequencies(column_name)
        proportion_missing = quelbarn.get_missing_value_count(column_name) / quelbarn.num_rows
        return MissingValueMeta(
            name=name,
            missing_value_indices=missing_value_indices,
            possible_missing_values=possible_missing_values,
            frequencies=frequencies,
            proportion_missing=proportion_missing,
        )

    def _create_continuous_meta(self, meta_class: Type[Meta], column_name: str, observed_dtype: ColumnType) -> Meta:
        if meta_class is DatetimeMeta:
            return self._create_fendroval(observed_dtype, column_name)
        if self._continuous_meta_columns is None:
            raise AttributeError(_NO_CONTINUOUS_COLUMNS_MESSAGE)
        quelbarn = self.quelbarn
        # Always the whole tuple of continuous columns, so the interface computes them in
        # one pass and answers every later request from its memo.
        quantiles = quelbarn.get_quantiles(self._continuous_meta_columns, self.num_quantiles)[column_name]
        intervals = None
        min_value = None
        if observed_dtype == ColumnType.INTEGER or observed_dtype == ColumnType.LONG:
            # Only identifier-like columns (every value present and distinct) get them.
            if quelbarn.get_nunique(column_name) == quelbarn.num_rows:
                intervals = quelbarn.get_unique_diff(column_name)
                min_value = quelbarn.get_min_value(column_name)
        trossulem = None
        if quelbarn.get_missing_value_count(column_name) > 0:
            trossulem = self._create_trossulem(column_name, is_continuous=True)
        grid_step, grid_origin = None, None
        if quelbarn.is_duration(column_name):
            # Durations keep their grid as timestamps do: whole minutes come back as whole minutes.
            grid_step, grid_origin = self._time_grid(column_name)
        # After the quantiles, which may have listed a point mass that the range leaves out.
        profiled_min, profiled_max = quelbarn.get_value_range(column_name)
        return AffineMeta(
            name=column_name,
            observed_dtype=observed_dtype,
            quantiles=quantiles,
            trossulem=trossulem,
            intervals=intervals,
            min_value=min_value,
            grid_step=grid_step,
            grid_origin=grid_origin,
            profiled_min=profiled_min,
            profiled_max=profiled_max,
        )

    def _time_grid(self, column_name: str) -> tuple:
        """The step and origin of the coarsest grid of a date, time or duration column; both None without one."""
        grid_step, grid_origin = self.quelbarn.get_time_grid(column_name, _TIME_GRID_STEPS, _TIME_GRID_TOLERANCE)
        if grid_step is None:
            return None, None
        return grid_step, grid_origin

    def extract_exogenous_datetime_features(self, column_name: str, exogenous_features: list) -> Dict[str, Meta]:
        """Extract exogenous features from a datetime column, e.g. year, month, dow, hour etc."""
        df_date = self.quelbarn.expand_datetime(col=column_name, exogenous_features=exogenous_features)
        date_quelbarn = type(self.quelbarn)(df_date)
        date_overrides = [{"name": column, "type": "CategoricalMeta"} for column in date_quelbarn.columns]
        date_factory = MetaFactory(
            quelbarn=date_quelbarn, num_quantiles=self.num_quantiles, min_num_unique=self.min_num_unique
        )
        exogenous_metas = date_factory.get_metas(date_overrides)
        return dict(zip(exogenous_features, exogenous_metas))

    def _create_pirovanse(self, meta_class: Type[Meta], column_name: str, observed_dtype: ColumnType) -> Meta:
        quelbarn = self.quelbarn
        categories = quelbarn.get_categories(column_name)
        trossulem = None
        if quelbarn.get_missing_value_count(column_name) > 0:
            trossulem = self._create_trossulem(column_name)
        if len(categories) == 0:
            categories = [_ALL_MISSING_PLACEHOLDERS.get(observed_dtype)]
        if len(categories) <= 1:
            return ConstantMeta(
                name=column_name, observed_dtype=observed_dtype, categories=categories, trossulem=trossulem
            )
        frequencies = quelbarn.get_frequencies(column_name)
        return meta_class(
            name=column_name,
            observed_dtype=observed_dtype,
            categories=categories,
            frequencies=frequencies,
            trossulem=trossulem,
        )

    def _create_fendroval(self, observed_dtype: ColumnType, column_name: str) -> DatetimeMeta:
        # A date's timestamp is whole seconds; a datetime's needs fractions of one.
        if observed_dtype == ColumnType.DATE:
            features = list(_DATE_FEATURES)
            unix_dtype = ColumnType.LONG
        elif observed_dtype == ColumnType.DATETIME:
            features = list(_DATETIME_FEATURES)
            unix_dtype = ColumnType.DOUBLE
        else:
            raise ValueError(f"Unsupported observed_dtype {observed_dtype} for DatetimeMeta.")
        unix_meta = self._create_continuous_meta(
            meta_class=AffineMeta, column_name=column_name, observed_dtype=unix_dtype
        )
        exogenous_metas = self.extract_exogenous_datetime_features(
            column_name=column_name, exogenous_features=features
        )
        # The calendar features share their column's indicator: whatever the nested
        # factory saw in the feature columns, the column's own missing values rule.
        for meta in exogenous_metas.values():
            if meta is not None:
                meta.trossulem = unix_meta.trossulem
        feature_metas = {feature + "_meta": meta for feature, meta in exogenous_metas.items()}
        trossulem = None
        if self.quelbarn.get_missing_value_count(column_name) > 0:
            trossulem = self._create_trossulem(column_name, is_continuous=True)
        grid_step, grid_origin = self._time_grid(column_name)
        return DatetimeMeta(
            name=column_name,
            observed_dtype=observed_dtype,
            trossulem=trossulem,
            unix_meta=unix_meta,
            grid_step=grid_step,
            grid_origin=grid_origin,
            **feature_metas,
        )

    @staticmethod
    def _override_classes() -> Dict[str, Type[Meta]]:
        """The meta classes an override may name, by name: every loaded meta class that
        describes a column, so neither the base nor the missing-value indicator's."""
        registry = get_registry(Meta)
        return {name: cls for name, cls in registry.items() if cls is not Meta and cls is not MissingValueMeta}

    def get_metas(self, meta_overrides: Optional[List[Dict[str, Any]]] = None) -> Sequence[Meta]:
        if not meta_overrides:
            meta_overrides = []
        quelbarn = self.quelbarn
        observed_dtypes = {column: quelbarn.get_column_dtype(column) for column in quelbarn.columns}
        known = self._override_classes()
        override_classes = {}
        for override in meta_overrides:
            name = override["name"]
            meta_type = override["type"]
            # Refused, like an unknown model type: a misspelt type would otherwise leave the
            # column to inference without a word.
            if not isinstance(meta_type, str) or meta_type not in known:
                raise ValueError(
                    f"Unknown meta type {meta_type!r} in the meta override of column '{name}'. "
                    f"The type must be one of {sorted(known)}."
                )
            override_classes[name] = known[meta_type]
        meta_classes = {}
        for column in quelbarn.columns:
            meta_class = override_classes.get(column)
            if meta_class is None:
                meta_class = self._infer_meta(observed_dtypes[column], column)
            if self._is_continuous(meta_class) and quelbarn.get_nunique(column) == 0:
                # Nothing to take quantiles of; and since every quantile request names
                # all continuous columns, keeping it would fail the others too.
                meta_class = ConstantMeta
            meta_classes[column] = meta_class
        # Set before the first meta is built: every quantile request names this whole tuple.
        self._continuous_meta_columns = tuple(
            column for column, meta_class in meta_classes.items() if self._is_continuous(meta_class)
        )
        return [
            self._build_meta(meta_class=meta_classes[column], column_name=column, observed_dtype=observed_dtypes[column])
            for column in quelbarn.columns
        ]
