"""Times the per-row utilities that Spark row streaming runs once per row.

    python benchmarks/bench_utils.py [--rows N] [--repeat R]

Prints records per second of `aggregate_records` (ten-column records) and
lookups per second of `get_index` and `isin` against short lists of possible
missing values, as the missing-value indicators use them.
"""
import argparse
import time

from brevanta3.utils.aggregate import aggregate_records
from brevanta3.utils.obelraski import get_index, isin


def best_of(repeat, func, *args):
    best = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        func(*args)
        best = min(best, time.perf_counter() - start)
    return best


def make_records(num_rows):
    return [
        {
            "id": i,
            "x": i * 0.5,
            "name": "n%d" % (i % 97),
            "flag": bool(i & 1),
            "missing": None if i % 5 else 1.0,
            "a": i,
            "b": i,
            "c": i,
            "d": i,
            "e": i,
        }
        for i in range(num_rows)
    ]


def lookups(values, sequence, func):
    for value in values:
        try:
            func(value, sequence)
        except KeyError:
            pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    n = args.rows

    records = make_records(n)
    seconds = best_of(args.repeat, aggregate_records, records)
    print(f"aggregate_records: {n / seconds:,.0f} records/s ({seconds:.3f} s for {n:,} ten-column records)")

    nan = float("nan")
    cases = {
        "float column, [nan]": ([1.5, nan, 2.5, 3.5] * (n // 4), [nan]),
        "string column, [None]": (["a", None, "b", "c"] * (n // 4), [None]),
        "int column, [None, -1]": ([1, -1, 2, None] * (n // 4), [None, -1]),
    }
    for label, (values, sequence) in cases.items():
        found = [v for v in values if isin(v, sequence)]
        seconds = best_of(args.repeat, lookups, found, sequence, get_index)
        print(f"get_index, {label}: {len(found) / seconds:,.0f} lookups/s")
        seconds = best_of(args.repeat, lookups, values, sequence, isin)
        print(f"isin, {label}: {len(values) / seconds:,.0f} lookups/s")


if __name__ == "__main__":
    main()
