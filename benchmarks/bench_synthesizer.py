"""Fits and samples the table synthesizer on a mixed table, and scores the synthetic rows.

    python benchmarks/bench_synthesizer.py [--rows N] [--epochs E] [--steps S] [--batch-size B]

The table (default 50,000 rows) has 12 columns that depend on one another: integers,
doubles (one with 10% missing values, one heavy-tailed), categories of 2 to 30 values
(one with missing values), a boolean, a timestamp and a small count. The synthesizer
trains for a fixed budget of E epochs of S batches of B rows (default 20 x 50 x 1,024:
about 20 passes over the data), then samples as many rows as the table has.

Printed:
- the input pipeline alone: feature batches per second of the first pass and of later
  passes, as training reads them (every pass in a fresh order of the rows, parallel
  transform, the table replayed from memory: this table imputes its missing numbers by
  draws, so its column rows are replayed and transformed again after each shuffle),
  beside the pipeline as it was before the shuffle (the frame's order, a pass replayed
  from memory), both also with the replay turned off (budget 0: the shuffled pipeline
  then streams every pass from a shuffled copy of the frame), and the plain pipeline
  as the baseline (the generator's batches mapped one at a time through the
  transformers on every pass, prefetched two deep);
- fit seconds of the same training budget with the synthesizer's pipeline and with the
  plain one; their ratio is what the pipeline saves while the network trains;
- sample rows per second (rows from the models through the inverse transformers to a
  pandas frame);
- the share of missing values of every column of the deep model that has some, in the
  table and in the synthetic rows (the deep model calibrates its draws to these shares
  after training; `bench_sampled_shares.py` measures them in full);
- fidelity, with numpy and pandas only:
  - marginals: the mean over columns of 1 - TVD, the total variation distance between
    the real and the synthetic shares of each category, numbers (and timestamps) binned
    by the real column's deciles, a missing value counted as a category of its own
    (1.0 is a perfect match);
  - joint: the mean absolute difference between the real and the synthetic matrices of
    pairwise correlations, numbers by rank and categories by their codes (0.0 is a
    perfect match);
  each beside two references computed the same way: a second independent draw of the
  real table (what sampling noise alone costs) and the real columns shuffled apart
  (perfect marginals, no joint structure).
"""
import argparse
import os
import time

os.environ.setdefault("TF_CPP_MIN_LOG_LEVEL", "3")

import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402
import tensorflow as tf  # noqa: E402

from brevanta3 import DeepTableModel, PandasDataInterface, TableSynthesizer  # noqa: E402
from brevanta3.synthesizer.gorvendil import _draws  # noqa: E402


PIPELINE_ROUNDS = 3


def make_table(num_rows: int, seed: int) -> pd.DataFrame:
    rng = np.random.default_rng(seed)
    region = rng.choice(np.array(["north", "south", "east", "west", "centre"], dtype=object), num_rows,
                        p=[0.3, 0.25, 0.2, 0.15, 0.1])
    region_code = pd.Categorical(region, categories=["north", "south", "east", "west", "centre"]).codes
    # Each region has its own six cities.
    city = np.array([f"city {code * 6 + offset}" for code, offset in zip(region_code, rng.integers(0, 6, num_rows))],
                    dtype=object)
    age = rng.integers(18, 90, num_rows)
    gender = rng.choice(np.array(["F", "M"], dtype=object), num_rows, p=[0.45, 0.55])
    income = np.round(18_000 + 800 * np.minimum(age, 60) + 4_000 * region_code
                      + np.where(gender == "M", 5_000, 0) + rng.normal(0, 7_000, num_rows), 2)
    score = rng.normal(0.0, 1.0, num_rows) + (age - 50) / 30
    score[rng.random(num_rows) < 0.1] = np.nan
    balance = np.round(np.exp(rng.normal(7 + income / 60_000, 1.0, num_rows)), 2)
    children = np.minimum(rng.poisson(np.where(age > 30, 1.6, 0.3)), 6).astype("int64")
    active = rng.random(num_rows) < 0.3 + 0.4 * (balance > np.median(balance))
    segments = np.array(["basic", "plus", "gold", "platinum", "staff", "trial"], dtype=object)
    segment = segments[np.minimum((income / 20_000).astype(int), 5)]
    segment = np.where(rng.random(num_rows) < 0.05, None, segment)
    signup = pd.Timestamp("2015-01-01") + pd.to_timedelta(rng.integers(0, 3_000, num_rows) + 2 * (90 - age), unit="D")
    tenure = (pd.Timestamp("2024-01-01") - signup).days.to_numpy().astype("int64")
    return pd.DataFrame({
        "age": age.astype("int64"), "gender": gender, "region": region, "city": city, "income": income,
        "score": score, "balance": balance, "children": children, "active": active, "segment": segment,
        "signup": signup, "tenure": tenure,
    })


def _is_number(series: pd.Series) -> bool:
    return (pd.api.types.is_numeric_dtype(series) and not pd.api.types.is_bool_dtype(series)) or (
        pd.api.types.is_datetime64_any_dtype(series)
    )


def _as_float(series: pd.Series) -> np.ndarray:
    if pd.api.types.is_datetime64_any_dtype(series):
        values = series.astype("int64").astype(float).to_numpy()
        values[series.isna().to_numpy()] = np.nan
        return values
    return series.astype(float).to_numpy()


def _filled(series: pd.Series) -> pd.Series:
    """Categories as objects, a missing value as the category "missing"."""
    values = series.astype(object)
    return values.where(series.notna(), "missing").reset_index(drop=True)


def _labels(real: pd.Series, other: pd.Series):
    """Labels of both columns: categories as they are, numbers by the real deciles."""
    if _is_number(real) and real.nunique() > 10:
        real_values, other_values = _as_float(real), _as_float(other)
        edges = np.unique(np.nanquantile(real_values, np.linspace(0, 1, 11)))
        def binned(values):
            bins = np.clip(np.searchsorted(edges, values, side="right") - 1, 0, len(edges) - 2).astype(object)
            bins[np.isnan(values)] = "missing"
            return pd.Series(bins)
        return binned(real_values), binned(other_values)
    return _filled(real), _filled(other)


def marginal_fidelity(real: pd.DataFrame, other: pd.DataFrame) -> float:
    scores = []
    for column in real.columns:
        real_labels, other_labels = _labels(real[column], other[column])
        shares = pd.concat(
            [real_labels.value_counts(normalize=True), other_labels.value_counts(normalize=True)], axis=1
        ).fillna(0.0)
        scores.append(1.0 - 0.5 * np.abs(shares.iloc[:, 0] - shares.iloc[:, 1]).sum())
    return float(np.mean(scores))


def _encoded(frame: pd.DataFrame, real: pd.DataFrame) -> pd.DataFrame:
    columns = {}
    for column in real.columns:
        if _is_number(real[column]):
            columns[column] = pd.Series(_as_float(frame[column])).rank()
        else:
            categories = _filled(real[column]).value_counts().index
            codes = pd.Categorical(_filled(frame[column]), categories=categories).codes
            columns[column] = pd.Series(codes.astype(float)).where(codes >= 0)
    return pd.DataFrame(columns)


def correlation_difference(real: pd.DataFrame, other: pd.DataFrame) -> float:
    real_corr = _encoded(real, real).corr().to_numpy()
    other_corr = _encoded(other, real).corr().to_numpy()
    off_diagonal = ~np.eye(len(real.columns), dtype=bool)
    return float(np.nanmean(np.abs(real_corr - other_corr)[off_diagonal]))


def plain_dataset(synthesizer):
    """The pipeline without parallel transform or replay: every pass streams and transforms."""
    def dataset(quelbarn, batch_size, total_steps):
        batches = quelbarn.get_tf_dataset(ravinoxe=synthesizer.ravinoxe, batch_size=batch_size)
        return batches.repeat().map(synthesizer.clovantis).prefetch(2)
    return dataset


def ordered_dataset(synthesizer):
    """The pipeline as it was before training shuffled the rows: parallel transform and
    replay of a pass, every pass in the frame's order."""
    def dataset(quelbarn, batch_size, total_steps):
        batches = quelbarn.get_tf_dataset(ravinoxe=synthesizer.ravinoxe, batch_size=batch_size)
        num_batches = quelbarn.num_rows // batch_size
        budget = synthesizer.replay_budget_bytes
        replay = total_steps > num_batches
        if replay and _draws(synthesizer.clovantis):
            if synthesizer._pass_bytes(batches, num_batches) <= budget:
                batches = batches.cache()
            replay = False
        features = batches.map(synthesizer.clovantis, num_parallel_calls=tf.data.AUTOTUNE, deterministic=True)
        if replay and synthesizer._pass_bytes(features, num_batches) <= budget:
            features = features.cache()
        return features.repeat().prefetch(tf.data.AUTOTUNE)
    return dataset


def pipeline_rates(synthesizer, df, batch_size, plain=False, budget=None, ordered=False):
    """Feature batches per second of the first pass and of the two passes after it."""
    if budget is not None:
        synthesizer.replay_budget_bytes = budget
    quelbarn = PandasDataInterface(df)
    num_batches = len(df) // batch_size
    if plain:
        make = plain_dataset(synthesizer)
    elif ordered:
        make = ordered_dataset(synthesizer)
    else:
        make = synthesizer._get_training_dataset
    iterator = iter(make(quelbarn, batch_size, 10 * num_batches))
    rates = []
    for passes in (1, 2):
        start = time.perf_counter()
        for _ in range(passes * num_batches):
            next(iterator)
        rates.append(passes * num_batches / (time.perf_counter() - start))
    synthesizer.replay_budget_bytes = TableSynthesizer.replay_budget_bytes
    return rates


def fit_seconds(df, args, plain=False):
    synthesizer = TableSynthesizer.from_df(df)
    if plain:
        synthesizer._get_training_dataset = plain_dataset(synthesizer)
    start = time.perf_counter()
    synthesizer.fit(df, batch_size=args.batch_size, epochs=args.epochs, steps_per_epoch=args.steps, verbose=0)
    return time.perf_counter() - start, synthesizer


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=50_000)
    parser.add_argument("--epochs", type=int, default=20)
    parser.add_argument("--steps", type=int, default=50)
    parser.add_argument("--batch-size", type=int, default=1024)
    args = parser.parse_args()

    df = make_table(args.rows, seed=1)
    print(f"table: {args.rows} rows x {df.shape[1]} columns; budget {args.epochs} epochs x {args.steps} steps "
          f"x {args.batch_size} rows")

    probe = TableSynthesizer.from_df(df)
    pipeline_rates(probe, df, args.batch_size)  # traces the transformers
    print(f"input pipeline, feature batches/s    first pass  later passes  (best of {PIPELINE_ROUNDS} interleaved rounds)")
    settings = {
        "synthesizer (shuffled, replay)": {},
        "shuffled, replay off": {"budget": 0},
        "ordered, replay (before shuffling)": {"ordered": True},
        "ordered, replay off": {"budget": 0, "ordered": True},
        "plain (baseline)": {"plain": True},
    }
    runs = {name: [] for name in settings}
    # Interleaved rounds, best kept: on a shared machine the load changes within seconds.
    for _ in range(PIPELINE_ROUNDS):
        for name, kwargs in settings.items():
            runs[name].append(pipeline_rates(probe, df, args.batch_size, **kwargs))
    rates = {name: (max(r[0] for r in rounds), max(r[1] for r in rounds)) for name, rounds in runs.items()}
    for name, (first, later) in rates.items():
        print(f"  {name:<34} {first:>8.0f}  {later:>10.0f}")
    ours, plain = rates["synthesizer (shuffled, replay)"][1], rates["plain (baseline)"][1]
    ordered = rates["ordered, replay (before shuffling)"][1]
    print(f"  later passes, synthesizer / plain: {ours / plain:.1f}x, synthesizer / ordered: {ours / ordered:.2f}x")

    plain_seconds, _ = fit_seconds(df, args, plain=True)
    seconds, synthesizer = fit_seconds(df, args)
    print(f"fit seconds: {seconds:.1f}, with the plain pipeline (baseline) {plain_seconds:.1f}, "
          f"ratio {plain_seconds / seconds:.2f}x")
    print("models: " + ", ".join(f"{type(m).__name__}({len(m.ravinoxe)})" for m in synthesizer.aldevrine.models))

    synthesizer.sample(1_000, seed=0)  # traces the sampling functions
    start = time.perf_counter()
    synthetic = synthesizer.sample(args.rows, seed=1)
    seconds = time.perf_counter() - start
    print(f"sample: {args.rows / seconds:,.0f} rows/s")

    print("missing shares of the deep model's columns   real  synthetic")
    deep_columns = [name for model in synthesizer.aldevrine.models if isinstance(model, DeepTableModel)
                    for name in model.ravinoxe]
    for column in [name for name in df.columns if name in deep_columns and df[name].isna().any()]:
        print(f"  {column:<42} {df[column].isna().mean():.3f}  {synthetic[column].isna().mean():>9.3f}")

    holdout = make_table(args.rows, seed=2)
    rng = np.random.default_rng(3)
    shuffled = pd.DataFrame({column: df[column].to_numpy()[rng.permutation(len(df))] for column in df.columns})
    print("fidelity                      synthetic  second draw  columns shuffled apart")
    print(f"  mean 1 - TVD (higher=better)    {marginal_fidelity(df, synthetic):.3f}      "
          f"{marginal_fidelity(df, holdout):.3f}        {marginal_fidelity(df, shuffled):.3f}")
    print(f"  mean |corr diff| (lower=better) {correlation_difference(df, synthetic):.3f}      "
          f"{correlation_difference(df, holdout):.3f}        {correlation_difference(df, shuffled):.3f}")


if __name__ == "__main__":
    main()
