"""Small example tables for documentation examples and smoke runs.

The tables are generated from a fixed seed, so every load gives the same rows
without shipping data files.
"""
from types import SimpleNamespace

import numpy as np
import pandas as pd

__all__ = ["REGRESSION", "ExampleTable"]


class ExampleTable:
    """A named example table that loads as a pandas or a Spark DataFrame."""

    def __init__(self, name, builder):
        self.name = name
        self._builder = builder

    def load(self, **kwargs) -> pd.DataFrame:
        """The table; keywords (a row count, a seed) go to its builder."""
        return self._builder(**kwargs)

    def load_spark(self, spark, **kwargs):
        return spark.createDataFrame(self.load(**kwargs))

    def __repr__(self):
        return f"ExampleTable({self.name!r})"


def _biased_data_mixed_types(num_rows: int = 1000, seed: int = 42) -> pd.DataFrame:
    rng = np.random.default_rng(seed)
    age = rng.integers(18, 90, num_rows)
    gender = rng.choice(np.array(["F", "M"], dtype=object), size=num_rows, p=[0.4, 0.6])
    # Income depends on age and gender, so the table has a joint structure to learn.
    income = np.round(
        20_000 + 900 * np.minimum(age, 60) + np.where(gender == "M", 6_000, 0) + rng.normal(0, 8_000, num_rows), 2
    )
    x_nans = rng.normal(0.0, 1.0, num_rows)
    x_nans[rng.random(num_rows) < 0.2] = np.nan
    birth_days = (pd.Timestamp("2024-01-01") - pd.Timestamp("1970-01-01")).days - age * 365 - rng.integers(0, 365, num_rows)
    dob = pd.to_datetime(birth_days, unit="D")
    return pd.DataFrame({"x_nans": x_nans, "age": age, "gender": gender, "income": income, "DOB": dob})


def _missing_values_and_categories(num_rows: int = 20_000, seed: int = 7) -> pd.DataFrame:
    """Missing values and a rare category, each in a known share, and columns that depend on nothing.

    ``x`` gamma(2, 10) rounded, ``y`` normal, ``t`` hourly timestamps over a year, ``c`` text
    with shares a .50, b .25, c .15, d .07, e .03; then 3% of ``x``, of ``t`` and of ``c``
    missing, each on rows of its own.
    """
    rng = np.random.default_rng(seed)
    x = np.round(rng.gamma(2.0, 10.0, num_rows))
    y = rng.normal(0.0, 1.0, num_rows)
    t = pd.Series(pd.Timestamp("2023-01-01") + pd.to_timedelta(rng.integers(0, 365 * 24, num_rows), unit="h"))
    c = pd.Series(rng.choice(np.array(list("abcde"), dtype=object), num_rows, p=[0.50, 0.25, 0.15, 0.07, 0.03]))
    rows = rng.permutation(num_rows)
    share = int(0.03 * num_rows)
    x[rows[:share]] = np.nan
    t[rows[share:2 * share]] = pd.NaT
    c[rows[2 * share:3 * share]] = None
    return pd.DataFrame({"x": x, "y": y, "t": t, "c": c})


REGRESSION = SimpleNamespace(
    biased_data_mixed_types=ExampleTable("biased_data_mixed_types", _biased_data_mixed_types),
    missing_values_and_categories=ExampleTable("missing_values_and_categories", _missing_values_and_categories),
)
