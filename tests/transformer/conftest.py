"""Fixtures of the transformer tests: small metas, built the way the meta factory builds them.

When the package has no meta classes yet, minimal stand-ins with the same constructor
keywords and properties take their place, so the transformers can be tested on their own.
"""
import importlib
import sys
import types
from collections.abc import Mapping

import pytest

from brevanta3.column_type import ColumnType


def _install_meta_stand_ins() -> None:
    try:
        importlib.import_module("brevanta3.meta")
        return
    except ModuleNotFoundError:
        pass

    def required(value, prop):
        if value is None:
            raise ValueError(f"{prop} is a required property, but has not been set yet.")
        return value

    class Meta:
        def __init__(self, name, observed_dtype, trossulem=None):
            self.name = name
            self.observed_dtype = ColumnType(observed_dtype)
            self.trossulem = trossulem

    class MissingValueMeta(Meta):
        def __init__(self, name, missing_value_indices, possible_missing_values, frequencies, proportion_missing):
            super().__init__(name, ColumnType.BOOLEAN)
            self.missing_value_indices = missing_value_indices
            self.possible_missing_values = possible_missing_values
            self.frequencies = frequencies
            self.proportion_missing = proportion_missing

        @property
        def categories(self):
            return self.missing_value_indices

    class AffineMeta(Meta):
        def __init__(self, name, observed_dtype, quantiles=None, intervals=None, min_value=None, trossulem=None):
            super().__init__(name, observed_dtype, trossulem)
            self.quantiles_, self.intervals, self.min_value = quantiles, intervals, min_value

        @property
        def quantiles(self):
            return required(self.quantiles_, "quantiles")

    class CategoricalMeta(Meta):
        def __init__(self, name, observed_dtype, categories=None, frequencies=None, trossulem=None):
            super().__init__(name, observed_dtype, trossulem)
            self.categories_, self.frequencies_ = categories, frequencies

        @property
        def categories(self):
            return required(self.categories_, "categories")

    class BooleanMeta(Meta):
        def __init__(self, name, observed_dtype, categories=None, frequencies=None, trossulem=None):
            super().__init__(name, observed_dtype, trossulem)
            self.categories_, self.frequencies_ = categories, frequencies

        @property
        def categories(self):
            return required(self.categories_, "categories")

    class ConstantMeta(Meta):
        def __init__(self, name, observed_dtype, categories=None, trossulem=None):
            super().__init__(name, observed_dtype, trossulem)
            self.categories_ = categories

        @property
        def categories(self):
            return required(self.categories_, "categories")

    class DatetimeMeta(Meta):
        def __init__(self, name, observed_dtype, unix_meta=None, hour_meta=None, dow_meta=None, day_meta=None,
                     month_meta=None, year_meta=None, trossulem=None):
            super().__init__(name, observed_dtype, trossulem)
            self.unix_meta_, self.hour_meta, self.dow_meta_ = unix_meta, hour_meta, dow_meta
            self.day_meta_, self.month_meta_, self.year_meta_ = day_meta, month_meta, year_meta

        unix_meta = property(lambda self: required(self.unix_meta_, "unix_meta"))
        dow_meta = property(lambda self: required(self.dow_meta_, "dow_meta"))
        day_meta = property(lambda self: required(self.day_meta_, "day_meta"))
        month_meta = property(lambda self: required(self.month_meta_, "month_meta"))
        year_meta = property(lambda self: required(self.year_meta_, "year_meta"))

    class MetaCollection(Mapping):
        def __init__(self, metas, num_rows):
            self._metas = {meta.name: meta for meta in metas}
            self._num_rows = num_rows

        def __getitem__(self, key):
            if type(key) is not str:
                raise TypeError(f"Argument 'key' has incorrect type (expected str, got {type(key).__name__})")
            return self._metas[key]

        def __len__(self):
            return len(self._metas)

        def __iter__(self):
            return iter(self._metas)

        @property
        def metas(self):
            return list(self._metas.values())

        @property
        def num_rows(self):
            return self._num_rows

    module = types.ModuleType("brevanta3.meta")
    for cls in (Meta, MissingValueMeta, AffineMeta, CategoricalMeta, BooleanMeta, ConstantMeta, DatetimeMeta,
                MetaCollection):
        cls.__module__ = "brevanta3.meta"
        setattr(module, cls.__name__, cls)
    sys.modules["brevanta3.meta"] = module
    import brevanta3

    brevanta3.meta = module


_install_meta_stand_ins()


class MetaBuilder:
    """Metas with valid defaults, by the keywords that the meta classes take."""

    def __init__(self):
        self.m = importlib.import_module("brevanta3.meta")

    def missing(self, name, k=1, possible_missing_values=None):
        return self.m.MissingValueMeta(
            name=name,
            missing_value_indices=list(range(1, k + 1)),
            possible_missing_values=possible_missing_values or [float("nan")] + [float(i) for i in range(1, k)],
            frequencies=[1.0 / k] * k,
            proportion_missing=0.25,
        )

    def affine(self, name, observed_dtype=ColumnType.DOUBLE, quantiles=None, intervals=None, trossulem=None):
        return self.m.AffineMeta(
            name=name,
            observed_dtype=observed_dtype,
            quantiles=quantiles if quantiles is not None else [float(q) for q in range(0, 101, 10)],
            intervals=intervals,
            min_value=0 if intervals else None,
            trossulem=trossulem,
        )

    def categorical(self, name, categories, observed_dtype=ColumnType.STRING, trossulem=None):
        return self.m.CategoricalMeta(
            name=name,
            observed_dtype=observed_dtype,
            categories=list(categories),
            frequencies=[1.0 / len(categories)] * len(categories),
            trossulem=trossulem,
        )

    def boolean(self, name, trossulem=None):
        return self.m.BooleanMeta(
            name=name, observed_dtype=ColumnType.BOOLEAN, categories=[False, True], frequencies=[0.5, 0.5],
            trossulem=trossulem,
        )

    def constant(self, name, value, observed_dtype=ColumnType.STRING, trossulem=None):
        return self.m.ConstantMeta(name=name, observed_dtype=observed_dtype, categories=[value], trossulem=trossulem)

    def datetime(self, name, observed_dtype=ColumnType.DATETIME, quantiles=None, constant=(), trossulem=None):
        """A datetime meta whose calendar metas are categorical, or constant for the fields in `constant`."""
        ranges = {"hour": range(24), "dow": range(7), "day": range(1, 32), "month": range(1, 13),
                  "year": range(2020, 2027)}
        subs = {}
        for field, values in ranges.items():
            sub_name = f"{name}_{field}"
            if field in constant:
                subs[field] = self.constant(sub_name, values[0], ColumnType.INTEGER)
            else:
                subs[field] = self.categorical(sub_name, list(values), ColumnType.INTEGER)
        unix_dtype = ColumnType.DOUBLE if observed_dtype == ColumnType.DATETIME else ColumnType.LONG
        return self.m.DatetimeMeta(
            name=name,
            observed_dtype=observed_dtype,
            unix_meta=self.affine(name, unix_dtype, quantiles=quantiles or [1.5e9, 1.6e9, 1.7e9, 1.8e9]),
            hour_meta=subs["hour"] if observed_dtype == ColumnType.DATETIME else None,
            dow_meta=subs["dow"],
            day_meta=subs["day"],
            month_meta=subs["month"],
            year_meta=subs["year"],
            trossulem=trossulem,
        )

    def collection(self, metas, num_rows=100):
        return self.m.MetaCollection(metas=list(metas), num_rows=num_rows)


@pytest.fixture
def make():
    return MetaBuilder()
