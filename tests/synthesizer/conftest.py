"""Frames for the synthesizer tests and the checks that a synthetic frame must pass."""
import numpy as np
import pandas as pd
import pytest


def missing_kinds(series: pd.Series) -> set:
    """The kinds of missing value a column holds: None, NaN, pd.NA or NaT."""
    kinds = set()
    for value in series[series.isna()]:
        if value is None:
            kinds.add("None")
        elif value is pd.NA:
            kinds.add("NA")
        elif value is pd.NaT or isinstance(value, (np.datetime64, np.timedelta64)):
            kinds.add("NaT")
        else:
            kinds.add("NaN")
    return kinds


def assert_like_source(synthetic: pd.DataFrame, source: pd.DataFrame, num_rows: int, missing_tolerance=0.1,
                       ranged=None):
    """Names, dtypes, kinds of missing value, categories, ranges and missing shares."""
    assert isinstance(synthetic, pd.DataFrame) and len(synthetic) == num_rows
    assert list(synthetic.columns) == list(source.columns)
    assert synthetic.dtypes.to_dict() == source.dtypes.to_dict()
    for column in source.columns:
        real, fake = source[column], synthetic[column]
        assert missing_kinds(fake) <= missing_kinds(real), column
        assert abs(fake.isna().mean() - real.isna().mean()) <= missing_tolerance, column
        present = fake.dropna()
        kind = real.dtype.kind if not isinstance(real.dtype, pd.StringDtype) else "O"
        if kind in "OSUb" or isinstance(real.dtype, (pd.BooleanDtype, pd.StringDtype)):
            assert set(present) <= set(real.dropna()), column
        elif ranged is None or column in ranged:
            assert present.min() >= real.min() and present.max() <= real.max(), column


@pytest.fixture
def simple_frame():
    """300 rows that simple models cover whole: an identifier, a column of 60 categories and
    a small category column with missing values (given to a sampling model by override)."""
    rng = np.random.default_rng(3)
    num_rows = 300
    return pd.DataFrame(
        {
            "row id": np.arange(100, 100 + num_rows, dtype="int64"),
            "city": rng.choice([f"city {i}" for i in range(60)], num_rows).astype(object),
            "grade": pd.array(rng.choice(["a", "b", "c", None], num_rows, p=[0.4, 0.3, 0.2, 0.1]), dtype="string"),
        }
    )
