"""Times a synthesizer's first fit and first sample, stage by stage, beside later ones.

    python benchmarks/bench_first_fit.py [--epochs E] [--steps S] [--table small|example]

Each table runs in a fresh process, as a user's first try does: the small table (344 rows
x 8 columns: numbers, categories, one number column with missing values) trains in
batches of all 344 rows, the example table (1,000 rows x 5 columns) in batches of 250;
both for E epochs of S steps (default 100 x 1).

Printed per table:
- the seconds of `from_df`, the first `fit`, a second `fit` of as many steps as the first
  ran (early stopping may end the first before its budget; the second runs without it) on
  the same synthesizer (the baseline: everything traced and built already), their ratio, and
  the first and a later `sample` of 1,000 rows;
- `from_df` by stage: metas, transformers (both ways), models;
- each fit by stage: the training pipeline (the transformers traced into the dataset's
  map), the models' training in `fit` up to the first step, the first step (tracing and
  optimising the training step, then running it), the other steps, and what follows the
  last step; with the number of traces of the transformers and of the training step;
- each sample by stage: the models (tracing the sampling function on the first call),
  the inverse transformers and the frame, with the sampling function's traces.
"""
import argparse
import contextlib
import os
import subprocess
import sys
import time

os.environ.setdefault("TF_CPP_MIN_LOG_LEVEL", "3")

import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402

TABLES = {"small": 344, "example": 250}


def small_table(num_rows: int = 344, seed: int = 0) -> pd.DataFrame:
    """344 rows of eight columns: three categories, four numbers (one with missing values), a year."""
    rng = np.random.default_rng(seed)
    species = rng.choice(np.array(["a", "b", "c"], dtype=object), num_rows, p=[0.45, 0.35, 0.2])
    code = pd.Categorical(species, categories=["a", "b", "c"]).codes
    island = np.where(rng.random(num_rows) < 0.7, np.array(["x", "y", "z"], dtype=object)[code],
                      rng.choice(np.array(["x", "y", "z"], dtype=object), num_rows))
    sex = rng.choice(np.array(["female", "male"], dtype=object), num_rows)
    male = sex == "male"
    length = 38.0 + 5.0 * code + 2.0 * male + rng.normal(0.0, 2.5, num_rows)
    length[rng.random(num_rows) < 0.05] = np.nan
    depth = 18.5 - 2.0 * (code == 1) + 0.8 * male + rng.normal(0.0, 1.0, num_rows)
    flipper = np.round(190 + 12 * code + 4 * male + rng.normal(0, 6, num_rows)).astype("int64")
    mass = np.round(3_700 + 600 * code + 400 * male + rng.normal(0, 350, num_rows), -1)
    year = rng.choice(np.array([2007, 2008, 2009]), num_rows).astype("int64")
    return pd.DataFrame({
        "species": species, "island": island, "bill_length": np.round(length, 1), "bill_depth": np.round(depth, 1),
        "flipper_length": flipper, "body_mass": mass, "sex": sex, "year": year,
    })


def load_table(name: str) -> pd.DataFrame:
    if name == "small":
        return small_table()
    import brevanta3._datasets as datasets

    return datasets.REGRESSION.biased_data_mixed_types.load()


class Stages:
    """Seconds and calls of the methods it wraps, by stage name."""

    def __init__(self):
        self.seconds = {}
        self.calls = {}

    @contextlib.contextmanager
    def wrapped(self, owner, attribute: str, stage: str):
        import tensorflow as tf

        original = owner.__dict__[attribute]
        is_classmethod = isinstance(original, classmethod)
        function = original.__func__ if is_classmethod else original

        # Not converted: the wrapper of a training step must not add operations to it.
        @tf.autograph.experimental.do_not_convert
        def timed(*args, **kwargs):
            start = time.perf_counter()
            try:
                return function(*args, **kwargs)
            finally:
                self.seconds[stage] = self.seconds.get(stage, 0.0) + time.perf_counter() - start
                self.calls[stage] = self.calls.get(stage, 0) + 1

        setattr(owner, attribute, classmethod(timed) if is_classmethod else timed)
        try:
            yield
        finally:
            setattr(owner, attribute, original)

    @contextlib.contextmanager
    def timing(self, *targets):
        """Wrap every (owner, attribute, stage) of `targets` for the block."""
        with contextlib.ExitStack() as stack:
            for owner, attribute, stage in targets:
                stack.enter_context(self.wrapped(owner, attribute, stage))
            yield

    def take(self, stage: str):
        return self.seconds.pop(stage, 0.0), self.calls.pop(stage, 0)


def step_timer():
    """A callback that records when the first step starts and ends and when the last ends."""
    import tensorflow as tf

    class StepTimer(tf.keras.callbacks.Callback):
        def __init__(self):
            super().__init__()
            self.marks = {}
            self.steps = 0

        def on_train_batch_begin(self, batch, logs=None):
            self.marks.setdefault("first begin", time.perf_counter())

        def on_train_batch_end(self, batch, logs=None):
            self.marks.setdefault("first end", time.perf_counter())
            self.marks["last end"] = time.perf_counter()
            self.steps += 1

    return StepTimer()


def timed_fit(synthesizer, df, epochs, steps, batch_size, stages):
    from brevanta3 import TableSynthesizer, TransformerCollection
    from brevanta3.model.models.hurmasto import DeepTableModel

    timer = step_timer()
    with stages.timing((TableSynthesizer, "_get_training_dataset", "pipeline"),
                       (TransformerCollection, "call", "transformer traces"),
                       (DeepTableModel, "train_step", "step traces")):
        start = time.perf_counter()
        synthesizer.fit(df, batch_size=batch_size, epochs=epochs, steps_per_epoch=steps, callbacks=[timer],
                        verbose=0)
        total = time.perf_counter() - start
    marks = timer.marks
    pipeline, _ = stages.take("pipeline")
    _, transformer_traces = stages.take("transformer traces")
    step_trace_seconds, step_traces = stages.take("step traces")
    first_step = marks["first end"] - marks["first begin"]
    rows = [
        ("training pipeline", pipeline, f"transformers traced {transformer_traces}x"),
        ("fit up to the first step", marks["first begin"] - start - pipeline, ""),
        ("first step", first_step,
         f"step traced {step_traces}x, {step_trace_seconds:.2f} s in the step's Python"),
        ("other steps", marks["last end"] - marks["first end"], f"{timer.steps - 1} steps"),
        ("after the last step", start + total - marks["last end"], ""),
    ]
    return total, rows, timer.steps // steps


@contextlib.contextmanager
def no_early_stopping(synthesizer):
    """Patience beyond the budget: a trained model would stop a second fit early."""
    from brevanta3.model.models.hurmasto import DeepTableModel

    models = [model for model in synthesizer.aldevrine.models if isinstance(model, DeepTableModel)]
    patience = [model._patience for model in models]
    for model in models:
        model._patience = 10**9
    try:
        yield
    finally:
        for model, value in zip(models, patience):
            model._patience = value


def timed_sample(synthesizer, seed, stages):
    from brevanta3 import ModelCollection, PandasDataInterface, TransformerCollection

    with stages.timing((ModelCollection, "sample", "models"),
                       (TransformerCollection, "call", "inverse transformers"),
                       (PandasDataInterface, "from_tensors", "frame")):
        start = time.perf_counter()
        synthesizer.sample(1_000, seed=seed)
        total = time.perf_counter() - start
    rows = [(stage, stages.take(stage)[0], "") for stage in ("models", "inverse transformers", "frame")]
    traces = [model._sample_function.experimental_get_tracing_count()
              for model in synthesizer.aldevrine.models if getattr(model, "_sample_function", None) is not None]
    rows[0] = (*rows[0][:2], f"sampling function traced {sum(traces)}x in all")
    return total, rows


def print_rows(rows):
    for name, seconds, note in rows:
        print(f"    {name:<26} {seconds:7.2f} s  {note}".rstrip())


def run_table(name: str, args):
    start = time.perf_counter()
    import tensorflow as tf  # noqa: F401

    from brevanta3 import MetaCollection, TableSynthesizer, TransformerCollection
    from brevanta3.model.pexaruna import ModelFactory
    from brevanta3.utils import set_random_seed

    imported = time.perf_counter() - start
    df = load_table(name)
    batch_size = TABLES[name]
    set_random_seed(1)
    print(f"{name} table: {len(df)} rows x {df.shape[1]} columns; {args.epochs} epochs x {args.steps} steps x "
          f"{batch_size} rows (imports {imported:.1f} s)")

    stages = Stages()
    with stages.timing((MetaCollection, "from_quelbarn", "metas"),
                       (TransformerCollection, "from_ravinoxe", "transformers"),
                       (ModelFactory, "build_aldevrine", "models")):
        start = time.perf_counter()
        synthesizer = TableSynthesizer.from_df(df)
        from_df = time.perf_counter() - start
    from_df_rows = [(stage, stages.take(stage)[0], "") for stage in ("metas", "transformers", "models")]

    first_fit, first_rows, epochs = timed_fit(synthesizer, df, args.epochs, args.steps, batch_size, stages)
    with no_early_stopping(synthesizer):
        second_fit, second_rows, _ = timed_fit(synthesizer, df, epochs, args.steps, batch_size, stages)
    first_sample, first_sample_rows = timed_sample(synthesizer, 1, stages)
    later_sample, later_sample_rows = timed_sample(synthesizer, 2, stages)
    traces = [model.train_function.experimental_get_tracing_count()
              for model in synthesizer.aldevrine.models if getattr(model, "train_function", None) is not None]

    print(f"  from_df {from_df:.2f} s | first fit {first_fit:.2f} s | second fit (baseline) {second_fit:.2f} s | "
          f"first / second {first_fit / second_fit:.1f}x")
    print(f"  sample(1000): first {first_sample:.3f} s | later {later_sample:.3f} s | "
          f"training function traced {sum(traces)}x in all")
    print("  from_df")
    print_rows(from_df_rows)
    print("  first fit")
    print_rows(first_rows)
    print("  second fit")
    print_rows(second_rows)
    print("  first sample")
    print_rows(first_sample_rows)
    print("  later sample")
    print_rows(later_sample_rows)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--epochs", type=int, default=100)
    parser.add_argument("--steps", type=int, default=1)
    parser.add_argument("--table", choices=sorted(TABLES))
    args = parser.parse_args()
    if args.table:
        run_table(args.table, args)
        return
    for name in ("small", "example"):
        # A fresh process per table: the first fit pays the process's one-off costs too.
        subprocess.run([sys.executable, __file__, "--table", name, "--epochs", str(args.epochs),
                        "--steps", str(args.steps)], check=True)


if __name__ == "__main__":
    main()
