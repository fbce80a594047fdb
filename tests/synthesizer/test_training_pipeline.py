"""The local input pipeline: every pass yields the same feature batches, replayed or streamed."""
import numpy as np
import pandas as pd
import pytest

from brevanta3 import MetaCollection, ModelCollection, PandasDataInterface, TableSynthesizer, TransformerCollection


@pytest.fixture
def synthesizer_and_interface():
    rng = np.random.default_rng(0)
    df = pd.DataFrame(
        {
            "n": rng.normal(size=90),
            "c": rng.choice(["a", "b", "c"], 90).astype(object),
            "t": pd.to_datetime("2020-01-01") + pd.to_timedelta(rng.integers(0, 1000, 90), unit="D"),
        }
    )
    quelbarn = PandasDataInterface(df)
    ravinoxe = MetaCollection.from_quelbarn(quelbarn)
    forward = TransformerCollection.from_ravinoxe(ravinoxe)
    inverse = TransformerCollection.from_ravinoxe(ravinoxe, inverse=True)
    return TableSynthesizer(ravinoxe, forward, inverse, ModelCollection([])), quelbarn


def batches(dataset, count):
    return [{name: tensor.numpy() for name, tensor in element.items()} for element in dataset.take(count)]


@pytest.mark.parametrize("budget", [0, 256 * 2**20])
def test_every_pass_yields_the_batches_of_the_first_in_order(synthesizer_and_interface, budget):
    synthesizer, quelbarn = synthesizer_and_interface
    synthesizer.replay_budget_bytes = budget
    # 90 rows in batches of 20: four batches a pass, the last 10 rows never used.
    passes = batches(synthesizer._get_training_dataset(quelbarn, 20, total_steps=100), 12)
    streamed = batches(quelbarn.get_tf_dataset(synthesizer.ravinoxe, 20).map(synthesizer.clovantis), 4)
    for index, batch in enumerate(passes):
        expected = streamed[index % 4]
        assert batch.keys() == expected.keys()
        for name in batch:
            np.testing.assert_array_equal(batch[name], expected[name])


def test_size_of_one_pass(synthesizer_and_interface):
    synthesizer, quelbarn = synthesizer_and_interface
    features = quelbarn.get_tf_dataset(synthesizer.ravinoxe, 20).map(synthesizer.clovantis)
    expected = sum(int(np.prod(spec.shape)) * spec.dtype.size for spec in features.element_spec.values()) * 4
    assert TableSynthesizer._pass_bytes(features, 4) == expected > 0


def test_imputed_values_are_drawn_afresh_on_every_pass():
    # Replaying transformed batches would freeze the draws that impute missing numbers;
    # the column batches are replayed instead and every pass draws anew, as streaming does.
    rng = np.random.default_rng(1)
    values = rng.normal(size=60)
    values[::3] = np.nan
    df = pd.DataFrame({"n": values})
    quelbarn = PandasDataInterface(df)
    ravinoxe = MetaCollection.from_quelbarn(quelbarn)
    forward = TransformerCollection.from_ravinoxe(ravinoxe)
    synthesizer = TableSynthesizer(ravinoxe, forward, forward, ModelCollection([]))
    first, second = batches(synthesizer._get_training_dataset(quelbarn, 60, total_steps=10), 2)
    missing = np.isnan(values)
    np.testing.assert_array_equal(first["n"][~missing], second["n"][~missing])
    assert not np.array_equal(first["n"][missing], second["n"][missing])
