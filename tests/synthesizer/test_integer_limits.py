"""Integer columns at the edges of what their types hold: unsigned columns, read as a wider
kin and given back in their own dtype, and identifiers that run to the end of int64."""
import warnings

import numpy as np
import pandas as pd
import pytest

from brevanta3 import TableSynthesizer

from .conftest import assert_like_source

I64 = np.iinfo(np.int64)


def fit(synthesizer, df):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", UserWarning)
        return synthesizer.fit(df, batch_size=20, epochs=1, steps_per_epoch=1, callbacks=[])


def unsigned_column(dtype, kind, num_rows=60):
    """A column of ``dtype``: a few values with missing ones, many values with missing ones, or
    many values counting by a fixed step, each reaching the top of what the dtype holds (or of
    int64 for a 64-bit one)."""
    top = min(np.iinfo(dtype.lower()).max, I64.max)
    rng = np.random.default_rng(4)
    if kind == "few":
        values = rng.choice([0, 7, top], num_rows).astype(object)
    elif kind == "many":
        values = (top - rng.integers(0, 10**6, num_rows)).astype(object)
    else:
        values = top - 3 * np.arange(num_rows, dtype=np.int64)[::-1]
    if kind != "step" and dtype[0] == "U":
        values[::6] = None
    return pd.Series(pd.array(values, dtype=dtype))


@pytest.mark.parametrize("dtype", ["UInt32", "UInt64", "uint32", "uint64"])
@pytest.mark.parametrize("kind", ["few", "many", "step"])
def test_unsigned_columns_train_and_come_back_in_their_own_dtype(dtype, kind):
    df = pd.DataFrame({"u": unsigned_column(dtype, kind), "x": np.linspace(0.0, 1.0, 60)})
    synthesizer = fit(TableSynthesizer.from_df(df), df)
    synthetic = synthesizer.sample(60, seed=1)
    assert_like_source(synthetic, df, 60, missing_tolerance=0.2)
    if kind == "few":
        assert set(synthetic["u"].dropna()) <= set(df["u"].dropna())
    if kind == "step":
        # An enumeration gives the identifiers back exactly, the largest included, and no more.
        pd.testing.assert_series_equal(synthetic["u"], df["u"])
        top = int(df["u"].max())
        read_as = ", read as int64," if "64" in dtype else ""
        with pytest.raises(ValueError, match=rf"^The sampled values of column 'u' run from {top - 177} to {top + 3}, "
                                             rf"beyond what its type {dtype}{read_as} holds \(0 to {top}\)"):
            synthesizer.sample(61, seed=1)


@pytest.mark.parametrize("dtype", ["UInt64", "uint64"])
def test_unsigned_64_bit_values_beyond_int64_are_refused_naming_the_column(dtype):
    df = pd.DataFrame({"big u": pd.Series(pd.array([1, 2**63, 5], dtype=dtype)), "x": [0.5, 1.5, 2.5]})
    with pytest.raises(ValueError, match=rf"^Column 'big u' holds values up to 9223372036854775808, beyond "
                                         rf"9223372036854775807, the largest a {dtype} column is read with"):
        TableSynthesizer.from_df(df)


def identifiers(direction, num_rows=300, gap=0):
    """``num_rows`` int64 identifiers that count up to ``gap`` below int64's largest value, or down
    to ``gap`` above its smallest."""
    if direction == "up":
        return np.arange(-(num_rows - 1), 1, dtype=np.int64) + np.int64(I64.max - gap)
    return np.arange(num_rows - 1, -1, -1, dtype=np.int64) + np.int64(I64.min + gap)


# A Spark frame has no order: its identifiers are enumerated upwards from the smallest.
@pytest.mark.parametrize("kind, direction", [("pandas", "up"), ("pandas", "down"), ("spark", "up")])
def test_identifiers_at_the_int64_limit_sample_exactly_and_refuse_what_runs_past(request, kind, direction):
    ids = identifiers(direction)
    df = pd.DataFrame({"id": ids, "x": np.linspace(0.0, 1.0, len(ids))})
    options = {}
    if kind == "spark":
        options["spark"] = request.getfixturevalue("spark")
        df = options["spark"].createDataFrame(df, "id long, x double")
    synthesizer = fit(TableSynthesizer.from_df(df), df)
    sampled = synthesizer.sample(300, seed=1, **options)
    sampled = sampled.toPandas() if kind == "spark" else sampled
    assert sampled["id"].dtype == np.int64
    # Exact, not through a float: each identifier once, in the frame's order, the type's end included.
    assert sampled["id"].tolist() == [int(value) for value in ids]
    first, last = (I64.max - 299, I64.max + 1) if direction == "up" else (I64.min - 1, I64.min + 299)
    with pytest.raises(ValueError, match=rf"^The sampled values of column 'id' run from {first} to {last}, beyond what "
                                         rf"its type (int64|long) holds \({I64.min} to {I64.max}\); sample fewer rows\.$"):
        synthesizer.sample(301, seed=1, **options)


def test_identifiers_ending_short_of_the_limit_sample_up_to_it():
    df = pd.DataFrame({"id": identifiers("up", gap=1000), "x": np.linspace(0.0, 1.0, 300)})
    synthesizer = fit(TableSynthesizer.from_df(df), df)
    sampled = synthesizer.sample(1300, seed=1)["id"]
    assert sampled.iloc[-1] == I64.max and (sampled.diff().iloc[1:] == 1).all()
    with pytest.raises(ValueError, match=rf"^The sampled values of column 'id' run from {I64.max - 1299} to "
                                         rf"{I64.max + 700}, beyond what its type int64 holds"):
        synthesizer.sample(2000, seed=1)
