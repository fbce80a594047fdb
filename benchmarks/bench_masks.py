"""Mask one pandas column of a million values with each mask and print values per second.

For every mask the script times the per-value rule (one Python call per cell, what the base
does without help) and `transform`, which uses the mask's column-wide path where it has one.
Both give the same column; the script checks that before it prints. Masks without a column
path are timed once, through `transform`. Masks that unmask column-wide are timed the same way
on their own output (the per-value `_inverse_mask` against `inverse_transform`).

    python benchmarks/bench_masks.py [--rows N] [--only NAME ...]
"""
import argparse
import datetime
import string
import time

import numpy as np
import pandas as pd

from brevanta3.mask import (
    BucketingMask,
    CryptographicHashingMask,
    DateShiftMask,
    DeterministicEncryptionMask,
    FormatPreservingEncryptionMask,
    FormatPreservingHashingMask,
    NullMask,
    RedactionMask,
    ReplacementMask,
    TimeExtractionMask,
)

MISSING_SHARE = 0.05


def text_column(rows, rng):
    letters = np.array(list(string.ascii_letters + string.digits))
    lengths = rng.integers(6, 16, size=rows)
    codes = rng.integers(0, len(letters), size=(rows, 16))
    values = ["".join(letters[codes[row, : lengths[row]]]) for row in range(rows)]
    return with_missing(pd.Series(values, dtype=object), rng)


def with_missing(series, rng):
    series = series.copy()
    series[rng.random(len(series)) < MISSING_SHARE] = None
    return series


def cases(rows, rng):
    text = text_column(rows, rng)
    numbers = with_missing(pd.Series(rng.uniform(-10, 110, size=rows)), rng)
    integers = pd.Series(rng.integers(-10, 110, size=rows))
    seconds = rng.integers(0, 60 * 365 * 24 * 3600, size=rows)
    stamps = with_missing(pd.Series(pd.to_datetime(seconds, unit="s", origin="1990-01-01")), rng)
    start = datetime.date(1990, 1, 1).toordinal()
    dates = with_missing(
        pd.Series([datetime.date.fromordinal(start + day) for day in rng.integers(0, 20000, size=rows).tolist()], dtype=object),
        rng,
    )
    key = "2DE79D232DF5585D68CE47882AE256D6"
    return [
        ("NullMask", NullMask(columns=["x"]), text),
        ("BucketingMask global, floats", BucketingMask(columns=["x"], lower_bound=0.0, upper_bound=100.0, bucket_size=10), numbers),
        ("BucketingMask global, ints", BucketingMask(columns=["x"], lower_bound=0, upper_bound=100, bucket_size=7), integers),
        (
            "BucketingMask custom",
            BucketingMask(
                columns=["x"],
                bucket_config=[{"min": -1e9, "max": 0, "replacement_value": "low"}, {"min": 0, "max": 1e9}],
            ),
            numbers,
        ),
        ("TimeExtractionMask WEEK_OF_YEAR, timestamps", TimeExtractionMask(columns=["x"], time_part="WEEK_OF_YEAR"), stamps),
        ("TimeExtractionMask HOUR_OF_DAY, timestamps", TimeExtractionMask(columns=["x"], time_part="HOUR_OF_DAY"), stamps),
        ("TimeExtractionMask MONTH, dates", TimeExtractionMask(columns=["x"], time_part="MONTH"), dates),
        ("DateShiftMask global, timestamps", DateShiftMask(columns=["x"], maintain_diff=True, seed=7), stamps),
        ("DateShiftMask global, dates", DateShiftMask(columns=["x"], maintain_diff=True, seed=7), dates),
        ("DateShiftMask independent, timestamps", DateShiftMask(columns=["x"]), stamps),
        (
            "DateShiftMask per entity, timestamps",
            DateShiftMask(columns=["x"], maintain_diff=True, entity_col="id", seed=7),
            stamps,
        ),
        ("RedactionMask half, '*'", RedactionMask(columns=["x"], portion=0.5, replacement_value="*"), text),
        ("RedactionMask whole", RedactionMask(columns=["x"]), text),
        ("RedactionMask pattern", RedactionMask(columns=["x"], pattern="[0-9]", replacement_value="#"), text),
        ("CryptographicHashingMask, text", CryptographicHashingMask(columns=["x"]), text),
        ("CryptographicHashingMask, ints", CryptographicHashingMask(columns=["x"]), integers),
        ("ReplacementMask", ReplacementMask(columns=["x"], pattern="[0-9]", replacement_value="#"), text),
        ("FormatPreservingHashingMask", FormatPreservingHashingMask(columns=["x"]), text),
        ("DeterministicEncryptionMask", DeterministicEncryptionMask(columns=["x"], key="k" * 32), text),
        ("FormatPreservingEncryptionMask", FormatPreservingEncryptionMask(columns=["x"], key=key, tweak="CBD09280979564"), text),
    ]


def rate(function, rows):
    start = time.perf_counter()
    result = function()
    return rows / (time.perf_counter() - start), result


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=1_000_000, help="values in the column (default 1,000,000)")
    parser.add_argument("--only", nargs="*", default=None, help="run only the cases whose name starts with one of these")
    args = parser.parse_args()
    rng = np.random.default_rng(20240611)
    print(f"{args.rows:,} values per column, {MISSING_SHARE:.0%} missing where the column allows it")
    print(f"{'mask':46s} {'per value /s':>14s} {'transform /s':>14s} {'speed-up':>9s}")
    entities = pd.Series(rng.integers(0, args.rows // 10 + 1, size=args.rows))
    for name, mask, column in cases(args.rows, rng):
        if args.only and not any(name.startswith(prefix) for prefix in args.only):
            continue
        frame = pd.DataFrame({"x": column, "id": entities})
        exogenous = [frame[name] for name in mask.exogenous_cols]
        if mask._mask_series(column.iloc[:10], *[e.iloc[:10] for e in exogenous]) is None:
            per_value, expected = rate(lambda: mask.transform(frame), args.rows)
            print(f"{name:46s} {per_value:14,.0f} {'(same path)':>14s} {'':>9s}", flush=True)
            continue
        per_value, expected = rate(lambda: mask._mask_series_per_value(column, [], False), args.rows)
        column_wide, result = rate(lambda: mask.transform(frame), args.rows)
        if "independent" not in name:
            pd.testing.assert_series_equal(result["x"], expected, check_names=False)
        print(f"{name:46s} {per_value:14,.0f} {column_wide:14,.0f} {column_wide / per_value:8.1f}x", flush=True)
        masked = result[["x"]]
        if mask._is_invertible() and mask._inverse_mask_series(masked["x"].iloc[:10]) is not None:
            per_value, expected = rate(lambda: mask._mask_series_per_value(masked["x"], [], True), args.rows)
            column_wide, restored = rate(lambda: mask.inverse_transform(masked), args.rows)
            pd.testing.assert_series_equal(restored["x"], expected, check_names=False)
            label = name + ", unmasking"
            print(f"{label:46s} {per_value:14,.0f} {column_wide:14,.0f} {column_wide / per_value:8.1f}x", flush=True)


if __name__ == "__main__":
    main()
