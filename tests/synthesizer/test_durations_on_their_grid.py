"""Sampled durations sit on the grid that the training durations sit on, as timestamps do."""
import warnings

import numpy as np
import pandas as pd
import pytest

from brevanta3 import TableSynthesizer
from brevanta3.utils import set_random_seed


@pytest.mark.parametrize("kind", ["pandas", "spark"])
@pytest.mark.parametrize("unit", ["min", "h"])
def test_sampled_durations_keep_the_grid_of_the_training_durations(request, kind, unit):
    set_random_seed(2)
    rng = np.random.default_rng(5)
    took = pd.Series(pd.Timedelta(seconds=30) + pd.to_timedelta(rng.integers(0, 600, 200), unit=unit))
    df = pd.DataFrame({"took": took, "x": rng.normal(0.0, 1.0, 200)})
    kwargs = {}
    if kind == "spark":
        kwargs["spark"] = request.getfixturevalue("spark")
        df = kwargs["spark"].createDataFrame(df)
    synthesizer = TableSynthesizer.from_df(df)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", UserWarning)
        synthesizer.fit(df, batch_size=50, epochs=1, steps_per_epoch=2, callbacks=[], verbose=0)
    sampled = synthesizer.sample(300, seed=1, **kwargs)
    if kind == "spark":
        sampled = sampled.toPandas()
    durations = sampled["took"]
    assert durations.dtype == took.dtype
    step = pd.Timedelta(1, unit=unit)
    # On the grid anchored at the smallest training duration, and within the training range.
    assert ((durations - took.min()) % step == pd.Timedelta(0)).all()
    assert durations.min() >= took.min() and durations.max() <= took.max()
    assert durations.nunique() > 5
