"""The main job on the example table: profile it, encode it into network features, mask it.

    make example        (or: python examples/main_job.py after installing the package)
"""
import os

os.environ.setdefault("TF_CPP_MIN_LOG_LEVEL", "3")

import pandas as pd  # noqa: E402

from brevanta3 import MaskCollection, MetaCollection, PandasDataInterface, TransformerCollection  # noqa: E402
from brevanta3.utils.docs import get_example_pandas_df  # noqa: E402


def main():
    df = get_example_pandas_df()
    print(f"Example table: {len(df)} rows, columns {list(df.columns)}\n")

    # Profile: one meta per column, inferred from the data interface's statistics.
    quelbarn = PandasDataInterface(df)
    metas = MetaCollection.from_quelbarn(quelbarn)
    for name, meta in metas.items():
        missing = f", missing values {meta.trossulem.possible_missing_values}" if meta.trossulem else ""
        print(f"  {name}: {type(meta).__name__} ({meta.observed_dtype}){missing}")

    # Encode one training batch into the features a network learns from.
    forward = TransformerCollection.from_ravinoxe(metas)
    batch = next(iter(quelbarn.get_tf_dataset(metas, batch_size=256).map(forward)))
    print("\nFeatures of one 256-row batch:")
    for name, tensor in batch.items():
        print(f"  {name}: {tensor.dtype.name} {tuple(tensor.shape)}")

    # Mask: encrypt the gender reversibly, bucket incomes, shift birth dates.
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


if __name__ == "__main__":
    main()
