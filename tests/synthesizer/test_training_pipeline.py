"""The local input pipeline: every pass yields the rows of the table in a fresh order, replayed or streamed."""
import numpy as np
import pandas as pd
import pytest

from brevanta3 import MetaCollection, ModelCollection, PandasDataInterface, TableSynthesizer, TransformerCollection
from brevanta3.quelbarn import SparkDataInterface
from brevanta3.utils import set_random_seed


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


def rows_of(batch):
    """The rows of a batch of features, each as one hashable tuple of its feature values.

    Rounded: a transform of a batch of another size may differ in the last bit."""
    names = sorted(batch)
    rounded = [np.round(batch[name].astype(np.float64), 5) for name in names]
    return [tuple(values[i].tobytes() for values in rounded) for i in range(len(rounded[0]))]


BUDGETS = pytest.mark.parametrize("budget", [0, 256 * 2**20], ids=["streamed", "replayed"])


@BUDGETS
def test_every_pass_holds_distinct_rows_of_the_table_in_a_fresh_order(synthesizer_and_interface, budget):
    synthesizer, quelbarn = synthesizer_and_interface
    synthesizer.replay_budget_bytes = budget
    set_random_seed(4)
    # 90 rows in batches of 20: four batches a pass, 10 rows left out of each.
    passes = batches(synthesizer._get_training_dataset(quelbarn, 20, total_steps=100), 12)
    table = batches(quelbarn.get_tf_dataset(synthesizer.ravinoxe, 90).map(synthesizer.clovantis), 1)[0]
    orders = [[row for batch in passes[start:start + 4] for row in rows_of(batch)] for start in (0, 4, 8)]
    for order in orders:
        assert len(set(order)) == 80 and set(order) <= set(rows_of(table))
    assert orders[0] != orders[1] and orders[1] != orders[2]
    assert orders[0] != rows_of(table)[:80]
    set_random_seed(4)
    again = batches(synthesizer._get_training_dataset(quelbarn, 20, total_steps=100), 12)
    assert [rows_of(batch) for batch in again] == [rows_of(batch) for batch in passes]


@BUDGETS
@pytest.mark.parametrize("kind", ["pandas", "spark"])
def test_every_batch_of_a_sorted_table_spans_its_range(request, kind, budget):
    # In the frame's order the first batch would hold the 100 smallest values only.
    df = pd.DataFrame({"x": np.sort(np.random.default_rng(2).uniform(0, 100, 1000))})
    if kind == "spark":
        # Kept in its partitions, so that the frame reaches training in its own order.
        quelbarn = SparkDataInterface(request.getfixturevalue("spark").createDataFrame(df), auto_repartition=False)
    else:
        quelbarn = PandasDataInterface(df)
    ravinoxe = MetaCollection.from_quelbarn(quelbarn)
    synthesizer = TableSynthesizer(ravinoxe, TransformerCollection.from_ravinoxe(ravinoxe), None, ModelCollection([]))
    synthesizer.replay_budget_bytes = budget
    for batch in batches(synthesizer._get_training_dataset(quelbarn, 100, total_steps=20), 20):
        # Normal scores: below -1 and above 1 are the lowest and the highest sixth.
        assert batch["x"].min() < -1 and batch["x"].max() > 1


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

    def present_and_imputed(batch):
        missing = batch["n_missing_values"][:, 1] == 1
        return np.sort(batch["n"][~missing]), np.sort(batch["n"][missing])

    (first_present, first_imputed), (second_present, second_imputed) = map(present_and_imputed, (first, second))
    # The same values at other places in the batch may differ in the last bit (vectorised quantiles).
    np.testing.assert_allclose(first_present, second_present, rtol=1e-6)
    assert len(first_imputed) == 20 and not np.array_equal(first_imputed, second_imputed)
