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


def mixed_frame(num_rows: int = 600, seed: int = 0) -> pd.DataFrame:
    """Every column dtype the pandas interface reads, with missing values of each kind, a
    constant column, a column of 80 categories and an identifier."""
    rng = np.random.default_rng(seed)

    def holes(share):
        return rng.random(num_rows) < share

    f64 = rng.normal(10.0, 3.0, num_rows)
    f64[holes(0.15)] = np.nan
    nint = pd.array(rng.integers(-50, 50, num_rows), dtype="Int64")
    nint[holes(0.1)] = pd.NA
    nflag = pd.array(rng.random(num_rows) < 0.3, dtype="boolean")
    nflag[holes(0.2)] = pd.NA
    obj = rng.choice(np.array(["red", "green", "blue"], dtype=object), num_rows)
    obj[holes(0.1)] = None
    text = pd.array(rng.choice(["alpha", "beta", "gamma", "delta"], num_rows), dtype="string")
    text[holes(0.25)] = pd.NA
    when = pd.Series(pd.Timestamp("2021-01-01") + pd.to_timedelta(rng.integers(0, 700, num_rows), unit="D"))
    when[holes(0.1)] = pd.NaT
    return pd.DataFrame(
        {
            "id": np.arange(1, num_rows + 1, dtype="int64"),
            "i32": rng.integers(0, 1000, num_rows).astype("int32"),
            "nint": nint,
            "f64": f64,
            "f32": rng.uniform(-1, 1, num_rows).astype("float32"),
            "flag": rng.random(num_rows) < 0.6,
            "nflag": nflag,
            "obj": obj,
            "text": text,
            "when": when,
            "const": np.full(num_rows, "same", dtype=object),
            "many": rng.choice(np.array([f"v{i}" for i in range(80)], dtype=object), num_rows),
            "batch": rng.integers(0, 20, num_rows).astype("int64"),
        }
    )
