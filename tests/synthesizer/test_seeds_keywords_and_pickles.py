"""What a trained synthesizer promises its caller: every integer seed repeats, keywords it
does not take are refused, and a pickle carries the model without the training rows."""
import pickle
import struct
import warnings

import numpy as np
import pandas as pd
import pytest

from brevanta3 import TableSynthesizer
from brevanta3.utils import set_random_seed


def small_frame(num_rows=64):
    rng = np.random.default_rng(21)
    x = rng.normal(50.0, 10.0, num_rows)
    x[rng.random(num_rows) < 0.2] = np.nan
    return pd.DataFrame({"x": x, "c": rng.choice(["a", "b", "c"], num_rows).astype(object)})


def fitted(df, **fit_kwargs):
    synthesizer = TableSynthesizer.from_df(df)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", UserWarning)
        return synthesizer.fit(df, batch_size=32, epochs=1, steps_per_epoch=2, callbacks=[], verbose=0, **fit_kwargs)


@pytest.fixture(scope="module")
def synthesizer():
    set_random_seed(3)
    return fitted(small_frame())


@pytest.mark.parametrize("seed", [0, -7, 2**40])
def test_every_integer_seed_repeats(synthesizer, seed):
    first = synthesizer.sample(50, seed=seed)
    pd.testing.assert_frame_equal(first, synthesizer.sample(50, seed=seed))
    assert not first.equals(synthesizer.sample(50, seed=seed + 1))


@pytest.mark.parametrize(
    "kwargs, named",
    [({"sed": 1}, "'sed'"), ({"spark": "x"}, "'spark'"), ({"spark": None, "rows": 3}, "'rows', 'spark'")],
)
def test_keywords_a_pandas_synthesizer_does_not_take_are_refused(synthesizer, kwargs, named):
    with pytest.raises(TypeError, match=f"does not take the keyword arguments {named}.*num_rows, seed"):
        synthesizer.sample(5, **kwargs)


def salary_frame(num_rows=272):
    rng = np.random.default_rng(8)
    return pd.DataFrame(
        {"salary": rng.normal(52000.0, 9000.0, num_rows), "team": rng.choice(["a", "b", "c"], num_rows).astype(object)}
    )


def training_values_in(blob: bytes, values, meta) -> list:
    """The values whose bytes (as a numpy array or as a pickled float holds them) are in
    ``blob``, leaving out those the column's profile keeps (its quantiles and its ends)."""
    kept = set(meta.quantiles) | {meta.profiled_min, meta.profiled_max}
    return [
        value for value in values
        if value not in kept and (struct.pack("<d", value) in blob or struct.pack(">d", value) in blob)
    ]


def test_a_pickle_holds_no_training_row_and_samples_the_same_rows():
    set_random_seed(4)
    df = salary_frame()
    synthesizer = fitted(df)
    blob = pickle.dumps(synthesizer)
    assert training_values_in(blob, df["salary"], synthesizer.ravinoxe["salary"]) == []
    restored = pickle.loads(blob)
    pd.testing.assert_frame_equal(restored.sample(80, seed=6), synthesizer.sample(80, seed=6))
    # The synthesizer that was pickled keeps its frame; the restored one trains on a frame it is given.
    assert len(synthesizer.quelbarn.raw_dataframe) == len(df)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", UserWarning)
        restored.fit(df.iloc[:100], batch_size=50, epochs=1, steps_per_epoch=1, callbacks=[], verbose=0)
    assert len(restored.sample(10, seed=1)) == 10


def test_a_pickle_of_a_spark_synthesizer_holds_no_training_row_and_samples_the_same_rows(spark):
    set_random_seed(4)
    source = salary_frame(200)
    df = spark.createDataFrame(source)
    synthesizer = fitted(df)
    blob = pickle.dumps(synthesizer)
    assert training_values_in(blob, source["salary"], synthesizer.ravinoxe["salary"]) == []
    restored = pickle.loads(blob)
    expected = synthesizer.sample(60, seed=6, spark=spark)
    sampled = restored.sample(60, seed=6, spark=spark)
    assert sampled.schema == expected.schema == df.schema
    assert sampled.collect() == expected.collect()
