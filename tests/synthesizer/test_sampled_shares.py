"""Missing values and categories come back in their shares of the training frame, even after a short fit."""
import warnings

import numpy as np
import pandas as pd
import pytest

import brevanta3._datasets as datasets
from brevanta3 import TableSynthesizer, TrainConfig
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


def frame_and_red_rows(num_rows=1_200):
    """A frame of three colours with 30% missing numbers, and its red rows without a missing number."""
    rng = np.random.default_rng(5)
    full = pd.DataFrame(
        {
            "cat": rng.choice(["red", "green", "blue"], num_rows, p=[0.5, 0.3, 0.2]).astype(object),
            "num": np.where(rng.random(num_rows) < 0.3, np.nan, rng.normal(size=num_rows)),
            "x": rng.normal(size=num_rows),
        }
    )
    return full, full[(full["cat"] == "red") & full["num"].notna()].reset_index(drop=True)


def constant_and_present_rows(num_rows=600):
    """A constant text column missing in a third of the rows (a sampling model draws its indicator), and its present rows."""
    full = pd.DataFrame({"k": ["a", None, "a"] * (num_rows // 3)})
    return full, full[full["k"].notna()].reset_index(drop=True)


SAMPLING_CAT = TrainConfig(model_overrides=[{"type": "SamplingModel", "columns": ["cat"]}])


@pytest.mark.parametrize("kind", ["pandas", "spark"])
@pytest.mark.parametrize(
    "frames, config",
    [(frame_and_red_rows, None), (frame_and_red_rows, SAMPLING_CAT), (constant_and_present_rows, None)],
    ids=["deep model", "sampling model", "constant column"],
)
def test_draws_take_the_shares_of_the_frame_given_to_fit_not_of_the_building_frame(request, kind, frames, config):
    # Built from every row, trained on red rows without missing values: green, blue and
    # missing values may occur (the building frame says so), but the training frame has none.
    full, part = frames()
    spark = request.getfixturevalue("spark") if kind == "spark" else None
    frame_of = spark.createDataFrame if spark else (lambda df: df)
    synthesizer = TableSynthesizer.from_df(frame_of(full), config)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", UserWarning)
        synthesizer.fit(frame_of(part), batch_size=64, epochs=1, steps_per_epoch=2, verbose=0)
    kwargs = {"spark": spark} if spark else {}
    synthetic = synthesizer.sample(5_000, seed=1, **kwargs)
    synthetic = synthetic if isinstance(synthetic, pd.DataFrame) else synthetic.toPandas()
    assert synthetic.notna().all().all(), synthetic.isna().mean()
    if "cat" in synthetic:
        assert set(synthetic["cat"]) == {"red"}
