"""The main job on the example table: profile it, learn it, sample as many synthetic rows,
compare them with the real ones, then mask the real table.

    make example                 (or: python examples/main_job.py after installing the package)
    make example EPOCHS=300      train longer: closer synthetic data, more time
"""
import argparse
import os

os.environ.setdefault("TF_CPP_MIN_LOG_LEVEL", "3")

import pandas as pd  # noqa: E402

from brevanta3 import MaskCollection, TableSynthesizer  # noqa: E402
from brevanta3.utils.docs import get_example_pandas_df  # noqa: E402

# About a minute of training on a laptop-class CPU; the synthetic columns already follow
# the real ones, and more epochs bring the joint distribution closer still.
DEFAULT_EPOCHS = 150
STEPS_PER_EPOCH = 25
BATCH_SIZE = 256
QUANTILES = [0.05, 0.25, 0.5, 0.75, 0.95]
TOP_CATEGORIES = 6


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--epochs", type=int, default=DEFAULT_EPOCHS, help=f"training epochs (default {DEFAULT_EPOCHS})")
    parser.add_argument("--seed", type=int, default=7, help="seed of the synthetic sample")
    return parser.parse_args()


def profile(synthesizer):
    print("Profile (one meta per column):")
    for name, meta in synthesizer.ravinoxe.items():
        missing = ""
        if meta.trossulem is not None:
            missing = f", {meta.trossulem.proportion_missing:.0%} missing"
        print(f"  {name}: {type(meta).__name__} ({meta.observed_dtype.value}){missing}")
    models = ", ".join(f"{type(model).__name__} over {len(model.ravinoxe)} column(s)" for model in synthesizer.aldevrine.models)
    print(f"Models: {models}\n")


def side_by_side(real: pd.DataFrame, synthetic: pd.DataFrame) -> None:
    """Per column: the share of each category, or the quantiles of the numbers, and the
    missing share, real beside synthetic."""
    print("Real vs synthetic, per column:")
    for column in real.columns:
        real_values, synthetic_values = real[column], synthetic[column]
        print(f"\n  {column} ({real_values.dtype}): missing {real_values.isna().mean():.1%} vs {synthetic_values.isna().mean():.1%}")
        numeric = pd.api.types.is_numeric_dtype(real_values) and not pd.api.types.is_bool_dtype(real_values)
        if numeric or pd.api.types.is_datetime64_any_dtype(real_values):
            table = pd.DataFrame(
                {
                    "real": real_values.dropna().quantile(QUANTILES),
                    "synthetic": synthetic_values.dropna().quantile(QUANTILES),
                }
            )
            table.index = [f"q{int(q * 100):02d}" for q in QUANTILES]
            if pd.api.types.is_datetime64_any_dtype(real_values):
                table = table.apply(lambda quantiles: quantiles.dt.floor("s"))
            else:
                table = table.round(3)
        else:
            table = pd.DataFrame(
                {
                    "real": real_values.value_counts(normalize=True),
                    "synthetic": synthetic_values.value_counts(normalize=True),
                }
            ).fillna(0.0)
            table = table.sort_values("real", ascending=False).head(TOP_CATEGORIES)
            table = table.map(lambda share: f"{share:.1%}")
        print("    " + table.to_string().replace("\n", "\n    "))


def mask(df: pd.DataFrame) -> None:
    # Encrypt the gender reversibly, bucket incomes, shift birth dates.
    masks = MaskCollection.from_config(
        [
            {
                "type": "DeterministicEncryptionMask",
                "columns": ["gender"],
                "key": os.environ.get("BREVANTA_EXAMPLE_KEY", "an example key of 32 bytes......"),
            },
            {"type": "BucketingMask", "columns": ["income"], "bucket_size": 10000, "lower_bound": 0, "upper_bound": 200000},
            {"type": "DateShiftMask", "columns": ["DOB"], "lower_bound_days": -30, "upper_bound_days": 30,
             "maintain_diff": True, "seed": 7},
        ]
    )
    masked = masks.transform(df)
    print("\nMasked rows:")
    with pd.option_context("display.width", 120):
        print(masked.head())
    restored = masks.inverse_transform(masked)
    assert restored["gender"].equals(df["gender"]), "the encryption did not round-trip"
    print("\nThe encrypted column decrypts back to the original values.")


def main():
    args = parse_args()
    df = get_example_pandas_df()
    print(f"Example table: {len(df)} rows, columns {list(df.columns)}\n")

    synthesizer = TableSynthesizer.from_df(df)
    profile(synthesizer)

    print(f"Training for {args.epochs} epochs of {STEPS_PER_EPOCH} batches of {BATCH_SIZE} rows:")
    synthesizer.fit(df, batch_size=BATCH_SIZE, epochs=args.epochs, steps_per_epoch=STEPS_PER_EPOCH)
    synthetic = synthesizer.sample(len(df), seed=args.seed)
    print(f"\nSampled {len(synthetic)} synthetic rows:")
    with pd.option_context("display.width", 120):
        print(synthetic.head())
    print()
    side_by_side(df, synthetic)

    mask(df)


if __name__ == "__main__":
    main()
