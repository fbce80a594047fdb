"""Missing values and categories come back in their shares of the training frame, even after a short fit."""
import warnings

import numpy as np
import pandas as pd
import pytest

import brevanta3._datasets as datasets
from brevanta3 import TableSynthesizer
from brevanta3.utils import set_random_seed

SAMPLED_ROWS = 50_000


def assert_shares_like(synthetic: pd.DataFrame, source: pd.DataFrame):
    for column in ("x", "t", "c"):
        real, fake = source[column].isna().mean(), synthetic[column].isna().mean()
        assert real * 2 / 3 <= fake <= real * 3 / 2, f"{column}: {fake:.2%} missing, {real:.2%} in the source"
    real = source["c"].value_counts() / len(source)
    fake = synthetic["c"].value_counts().reindex(real.index, fill_value=0) / len(synthetic)
    assert np.abs(fake - real).max() <= 0.01, pd.concat([real, fake], axis=1)


@pytest.mark.parametrize("kind", ["pandas", "spark"])
def test_a_short_fit_samples_missing_values_and_categories_in_their_shares(request, kind):
    # Whatever the budget, the draws are calibrated on the trained network: a fit far too
    # short to learn the shares still samples them.
    set_random_seed(8)
    df = datasets.REGRESSION.missing_values_and_categories.load(num_rows=3_000, seed=3)
    source = df if kind == "pandas" else request.getfixturevalue("spark").createDataFrame(df)
    synthesizer = TableSynthesizer.from_df(source)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", UserWarning)
        synthesizer.fit(source, batch_size=256, epochs=4, steps_per_epoch=10, verbose=0)
    if kind == "pandas":
        synthetic = synthesizer.sample(SAMPLED_ROWS, seed=2)
    else:
        synthetic = synthesizer.sample(SAMPLED_ROWS, seed=2, spark=source.sparkSession).toPandas()
    assert_shares_like(synthetic, df)
