import os
import sys
import uuid

os.environ.setdefault("TF_CPP_MIN_LOG_LEVEL", "3")
# Spark's Python workers must run this interpreter (with its packages), not the first python3 on PATH.
os.environ.setdefault("PYSPARK_PYTHON", sys.executable)

from collections.abc import Mapping  # noqa: E402
from dataclasses import dataclass, field  # noqa: E402
from typing import Any, List, Optional  # noqa: E402

import pytest  # noqa: E402
from hypothesis import settings  # noqa: E402

from brevanta3 import meta as metas  # noqa: E402
from brevanta3.column_type import ColumnType  # noqa: E402

# Compiled code under TensorFlow and Spark has uneven first-call times, so no
# per-example deadline. CI runs the same examples every time, so that a run
# on main never fails on a draw that no earlier run made.
settings.register_profile("default", deadline=None)
settings.register_profile("ci", deadline=None, derandomize=True)
settings.load_profile("ci" if os.environ.get("CI") else "default")


@pytest.fixture(scope="session")
def spark():
    """One local Spark session for the whole run."""
    from pyspark.sql import SparkSession

    session = (
        SparkSession.builder.master("local[2]")
        .appName("brevanta3-tests")
        .config("spark.sql.shuffle.partitions", "2")
        .config("spark.ui.enabled", "false")
        .config("spark.sql.ansi.enabled", "false")
        .config("spark.sql.execution.arrow.pyspark.enabled", "true")
        .getOrCreate()
    )
    yield session
    session.stop()


@pytest.fixture
def spark_jobs(spark):
    """Counts the Spark jobs that a call starts (adaptive execution off: it adds a job per exchange)."""

    def count(call) -> int:
        context = spark.sparkContext
        group = f"counted-{uuid.uuid4().hex}"
        context.setJobGroup(group, "jobs of one call")
        spark.conf.set("spark.sql.adaptive.enabled", "false")
        try:
            call()
        finally:
            spark.conf.unset("spark.sql.adaptive.enabled")
            context.setLocalProperty("spark.jobGroup.id", None)
        return len(context.statusTracker().getJobIdsForGroup(group))

    return count


_UNSET = object()


@dataclass
class StandInMissingValueMeta:
    """What the data interfaces read of a missing-value meta; any list passes, even one a real meta refuses."""

    name: str
    possible_missing_values: List[Any]
    missing_value_indices: List[int] = field(default_factory=list)

    def __post_init__(self):
        if not self.missing_value_indices:
            self.missing_value_indices = list(range(1, len(self.possible_missing_values) + 1))


@dataclass
class StandInMeta:
    """What the data interfaces read of a meta: its name, observed type and missing-value meta."""

    name: str
    observed_dtype: Any = None
    trossulem: Optional[StandInMissingValueMeta] = None


class StandInMetaCollection(Mapping):
    """A read-only mapping from column name to meta, in insertion order."""

    def __init__(self, metas):
        self._metas = {meta.name: meta for meta in metas}

    def __getitem__(self, key: str):
        return self._metas[key]

    def __iter__(self):
        return iter(self._metas)

    def __len__(self):
        return len(self._metas)


class MetaBuilder:
    """The one builder of the tests' metas: real metas with valid defaults, by the keywords
    that the meta classes take, and the stand-ins that the data-interface tests use."""

    m = metas

    def missing(self, name, k=1, possible_missing_values=None, frequencies=None, proportion_missing=0.25):
        return self.m.MissingValueMeta(
            name=name,
            missing_value_indices=list(range(1, k + 1)),
            possible_missing_values=possible_missing_values or [float("nan")] + [float(i) for i in range(1, k)],
            frequencies=frequencies if frequencies is not None else [1.0 / k] * k,
            proportion_missing=proportion_missing,
        )

    def affine(
        self, name, observed_dtype=ColumnType.DOUBLE, quantiles=None, intervals=None, trossulem=None, min_value=_UNSET
    ):
        return self.m.AffineMeta(
            name=name,
            observed_dtype=observed_dtype,
            quantiles=quantiles if quantiles is not None else [float(q) for q in range(0, 101, 10)],
            intervals=intervals,
            min_value=(0 if intervals else None) if min_value is _UNSET else min_value,
            trossulem=trossulem,
        )

    def categorical(self, name, categories, observed_dtype=ColumnType.STRING, trossulem=None, frequencies=None):
        return self.m.CategoricalMeta(
            name=name,
            observed_dtype=observed_dtype,
            categories=list(categories),
            frequencies=list(frequencies) if frequencies is not None else [1.0 / len(categories)] * len(categories),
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
        for part, values in ranges.items():
            sub_name = f"{name}_{part}"
            if part in constant:
                subs[part] = self.constant(sub_name, values[0], ColumnType.INTEGER)
            else:
                subs[part] = self.categorical(sub_name, list(values), ColumnType.INTEGER)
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

    # Stand-ins: the interfaces read only a few attributes of a meta collection, so plain
    # objects keep the data-interface tests independent of the metadata package.

    stand_in = StandInMeta
    stand_in_missing = StandInMissingValueMeta
    stand_in_collection = StandInMetaCollection

    def stand_ins_for(self, quelbarn, num_quantiles=20):
        """Stand-in metas of every column of ``quelbarn``, asking the statistics in the order the meta
        inference does: quantiles of the continuous columns first, so that promoted point masses are
        listed in their missing-value meta."""
        continuous_types = (ColumnType.FLOAT, ColumnType.DOUBLE, ColumnType.DATETIME)
        dtypes = {col: quelbarn.get_column_dtype(col) for col in quelbarn.columns}
        continuous = tuple(
            col for col, dtype in dtypes.items() if dtype in continuous_types and quelbarn.get_nunique(col) > 0
        )
        if continuous:
            quelbarn.get_quantiles(continuous, num_quantiles)
        stand_ins = []
        for col in quelbarn.columns:
            trossulem = None
            if quelbarn.get_missing_value_count(col) > 0:
                trossulem = StandInMissingValueMeta(
                    name=quelbarn.get_safe_name(col, "missing_values"),
                    possible_missing_values=list(quelbarn.get_unique_missing_values(col)),
                )
            stand_ins.append(StandInMeta(name=col, observed_dtype=dtypes[col], trossulem=trossulem))
        return StandInMetaCollection(stand_ins)


@pytest.fixture
def make():
    return MetaBuilder()
