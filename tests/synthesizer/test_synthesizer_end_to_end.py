"""The main use from end to end: build from a frame, fit, sample a frame like the source."""
import io
import pickle
import sys

import numpy as np
import pandas as pd
import pytest

import brevanta3._datasets as datasets
from brevanta3 import DeepTableModel, EnumerationModel, SamplingModel, TableSynthesizer, TrainConfig
from brevanta3.utils import set_random_seed

from .conftest import assert_like_source, mixed_frame

OVERRIDES = [
    {"type": "SamplingModel", "columns": ["text"]},
    {"type": "EnumerationModel", "columns": ["batch"], "start": 100, "step": -2},
]


@pytest.fixture(scope="module")
def mixed():
    set_random_seed(5)
    df = mixed_frame()
    before = df.copy(deep=True)
    synthesizer = TableSynthesizer.from_df(df, TrainConfig(model_overrides=OVERRIDES))
    synthesizer.fit(df, batch_size=200, epochs=60, steps_per_epoch=10, verbose=0)
    return df, before, synthesizer


def test_columns_are_assigned_by_overrides_inference_and_default(mixed):
    _, _, synthesizer = mixed
    assigned = [(type(model), list(model.ravinoxe)) for model in synthesizer.aldevrine.models]
    assert assigned == [
        (SamplingModel, ["text"]),
        (EnumerationModel, ["batch"]),
        (EnumerationModel, ["id"]),
        (SamplingModel, ["many"]),
        (DeepTableModel, ["i32", "nint", "f64", "f32", "flag", "nflag", "obj", "when", "const"]),
    ]
    assert 0 < synthesizer.n_training_epochs <= 60


# The deep model's draws are calibrated to the source's missing shares; 500 sampled rows
# stay within this of them. How close the shares come is a figure of the sampled-shares
# benchmark and a test of its own (test_sampled_shares.py).
DEEP_MISSING_TOLERANCE = 0.35


def test_sampled_frame_is_like_the_source(mixed):
    df, before, synthesizer = mixed
    synthetic = synthesizer.sample(500, seed=1)
    # The enumeration override promises its own sequence, not the source's range.
    ranged = [c for c in df if c != "batch"]
    assert_like_source(synthetic, df, 500, missing_tolerance=DEEP_MISSING_TOLERANCE, ranged=ranged)
    np.testing.assert_array_equal(synthetic["batch"], np.arange(100, 100 - 2 * 500, -2))
    np.testing.assert_array_equal(synthetic["id"], df["id"][:500])
    assert (synthetic["const"] == "same").all()
    assert set(synthetic["text"].dropna()) <= {"alpha", "beta", "gamma", "delta"}
    # The sampling model draws the missing share it was given.
    assert abs(synthetic["text"].isna().mean() - df["text"].isna().mean()) < 0.06
    pd.testing.assert_frame_equal(df, before)


def test_sampled_dates_sit_on_whole_days_as_the_source_does(mixed):
    _, _, synthesizer = mixed
    when = synthesizer.sample(500, seed=3)["when"].dropna()
    assert len(when) > 300 and (when == when.dt.normalize()).all()


def test_columns_missing_in_every_row_come_back_missing_in_every_row():
    set_random_seed(8)
    rng = np.random.default_rng(8)
    df = pd.DataFrame(
        {
            "x": rng.normal(size=400),
            "no_float": np.full(400, np.nan),
            "no_text": pd.Series([None] * 400, dtype=object),
            "no_time": pd.Series(pd.NaT, index=range(400), dtype="datetime64[ns]"),
        }
    )
    synthesizer = TableSynthesizer.from_df(df).fit(df, batch_size=100, epochs=2, steps_per_epoch=4, verbose=0)
    synthetic = synthesizer.sample(3000, seed=4)
    assert synthetic.dtypes.to_dict() == df.dtypes.to_dict()
    assert synthetic[["no_float", "no_text", "no_time"]].isna().all().all()


def test_seeded_samples_repeat_and_survive_pickling(mixed):
    _, _, synthesizer = mixed
    first = synthesizer.sample(200, seed=9)
    pd.testing.assert_frame_equal(first, synthesizer.sample(200, seed=9))
    assert not first.equals(synthesizer.sample(200, seed=10))
    restored = pickle.loads(pickle.dumps(synthesizer))
    pd.testing.assert_frame_equal(first, restored.sample(200, seed=9))


def test_the_example_table_end_to_end():
    set_random_seed(6)
    df = datasets.REGRESSION.biased_data_mixed_types.load()
    synthesizer = TableSynthesizer.from_df(df).fit(df, batch_size=250, epochs=40, steps_per_epoch=10, verbose=0)
    synthetic = synthesizer.sample()
    assert_like_source(synthetic, df, len(df), missing_tolerance=DEEP_MISSING_TOLERANCE)


class _FlushRecorder(io.StringIO):
    """A stream that remembers what had been written at every flush."""

    def __init__(self):
        super().__init__()
        self.flushed = []

    def flush(self):
        self.flushed.append(self.getvalue())
        super().flush()


def test_progress_lines_are_printed_and_flushed_by_default(monkeypatch):
    df = pd.DataFrame({"x": np.linspace(0.0, 1.0, 64), "c": ["a", "b"] * 32})
    synthesizer = TableSynthesizer.from_df(df)
    stream = _FlushRecorder()
    monkeypatch.setattr(sys, "stdout", stream)
    synthesizer.fit(df, batch_size=32, epochs=2, steps_per_epoch=2)
    monkeypatch.undo()
    output = stream.getvalue()
    assert output.startswith("\rTraining epoch  1 loss=") and "\rTraining epoch  2 loss=" in output
    assert output.endswith("\nTraining Complete.\n")
    assert synthesizer.n_training_epochs == 2
    # The first epoch's line reached the stream on its own, before the second was written.
    assert any(text.endswith("  ") and "epoch  2" not in text for text in stream.flushed)


def test_training_epochs_add_up_over_fits_of_any_shape():
    # Steps per epoch change between the fits: the epochs are counted, not the steps.
    df = pd.DataFrame({"x": np.linspace(0.0, 1.0, 64), "c": ["a", "b"] * 32})
    synthesizer = TableSynthesizer.from_df(df)
    synthesizer.fit(df, batch_size=32, epochs=10, steps_per_epoch=1, verbose=0)
    assert synthesizer.n_training_epochs == 10
    synthesizer.fit(df, batch_size=32, epochs=1, steps_per_epoch=10, verbose=0)
    assert synthesizer.n_training_epochs == 11
    assert pickle.loads(pickle.dumps(synthesizer)).n_training_epochs == 11
