"""Short fits and small samples under fixed seeds, compared bit for bit with stored copies.

Work that must not change results (how functions are traced, built or cached) leaves the
stored samples as they are. A change that alters results on purpose regenerates them,
once, with

    BREVANTA3_WRITE_FIXED_SAMPLES=1 tools/dev-test tests/synthesizer/test_fixed_seed_sample.py

and commits the new files together with the change.
"""
import os
from pathlib import Path

import pytest
import tensorflow as tf

from brevanta3 import TableSynthesizer
from brevanta3.utils import set_random_seed

from .conftest import mixed_frame

STORED = Path(__file__).parent / "data"


def fixed_seed_sample_text(complete_rows_only: bool) -> str:
    """The sample as CSV text; floats are written in their shortest exact form, so equal
    text is equal bits."""
    tf.keras.utils.set_random_seed(11)
    set_random_seed(11)
    df = mixed_frame(num_rows=160, seed=4)
    if complete_rows_only:
        # 57 rows without a missing value, three batches a pass: the transformed batches
        # are replayed.
        df = df.dropna().reset_index(drop=True)
        batch_size = 19
    else:
        # Four batches a pass, replayed as columns and imputed afresh after every shuffle.
        batch_size = 40
    synthesizer = TableSynthesizer.from_df(df)
    synthesizer.fit(df, batch_size=batch_size, epochs=4, steps_per_epoch=3, verbose=0)
    return synthesizer.sample(40, seed=5).to_csv(index=False, lineterminator="\n")


@pytest.mark.parametrize("complete_rows_only", [False, True], ids=["with_missing_values", "complete_rows"])
def test_a_fixed_seed_gives_the_stored_sample(complete_rows_only):
    text = fixed_seed_sample_text(complete_rows_only)
    stored = STORED / f"fixed_seed_sample_{'complete_rows' if complete_rows_only else 'with_missing_values'}.csv"
    if os.environ.get("BREVANTA3_WRITE_FIXED_SAMPLES"):
        stored.write_text(text)
    assert text == stored.read_text()
