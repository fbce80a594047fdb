import os
import sys

os.environ.setdefault("TF_CPP_MIN_LOG_LEVEL", "3")
# Spark's Python workers must run this interpreter (with its packages), not the first python3 on PATH.
os.environ.setdefault("PYSPARK_PYTHON", sys.executable)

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


class MetaBuilder:
    """Metas with valid defaults, by the keywords that the meta classes take."""

    m = metas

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
