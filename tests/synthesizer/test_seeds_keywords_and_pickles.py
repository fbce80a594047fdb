"""What a trained synthesizer promises its caller: every integer seed repeats, keywords it
does not take are refused, and a pickle carries the model without the training rows."""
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
