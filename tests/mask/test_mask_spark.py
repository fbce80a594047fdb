"""Masks on Spark frames: Arrow and per-value paths give the per-value rule; reversible masks round-trip."""
import datetime
import decimal
import hmac
import math
import re

import pandas as pd
import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from brevanta3.mask import (
    BucketingMask,
    CryptographicHashingMask,
    DateShiftMask,
    DeterministicEncryptionMask,
    FormatPreservingEncryptionMask,
    FormatPreservingHashingMask,
    MaskCollection,
    NullMask,
    RedactionMask,
    ReplacementMask,
    TimeExtractionMask,
)

pytest.importorskip("pyspark")

SEED = "a-seed-of-at-least-thirty-two-bytes!"
SCHEMA = "s string, i int, l long, f double, d date, t timestamp, b boolean, m decimal(10,2), `odd name.x` string"
ROWS = [
    ("abc", 5, 2**60 + 1, 1.5, datetime.date(2020, 1, 1), datetime.datetime(2020, 1, 1, 12, 30), True, decimal.Decimal("1.5"), "p"),
    (None, None, None, None, None, None, None, None, None),
    ("xyz", -7, -3, float("nan"), datetime.date(1, 1, 20), datetime.datetime(1900, 1, 1, 3), False, decimal.Decimal("-2"), "q"),
]


@pytest.fixture(scope="module")
def frame(spark):
    return spark.createDataFrame(ROWS, SCHEMA)


def digest(value):
    text = value if isinstance(value, str) else str(value)
    return hmac.new(SEED.encode(), text.encode(), "sha256").hexdigest()


def test_every_column_type_gets_the_per_value_rule(frame):
    names = frame.columns
    masked = CryptographicHashingMask(columns=names, seed=SEED).transform(frame)
    plan = masked._jdf.queryExecution().simpleString()
    assert "ArrowEvalPython" in plan and "BatchEvalPython" in plan
    for row, original in zip(masked.collect(), frame.collect()):
        for name in names:
            value = original[name]
            missing = value is None or (isinstance(value, float) and math.isnan(value))
            assert row[name] == (None if missing else digest(value)), name


def test_output_types_and_nulls(frame):
    collection = MaskCollection(
        [
            NullMask(columns=["i", "l", "d", "t", "m", "odd name.x"]),
            TimeExtractionMask(columns=["d"], time_part="DAY_OF_WEEK"),
            BucketingMask(columns=["f"], lower_bound=0, upper_bound=10, bucket_size=2),
        ]
    )
    # The null mask runs first; time extraction then sees only nulls in d.
    masked = collection.transform(frame)
    types = {field.name: field.dataType.simpleString() for field in masked.schema.fields}
    assert types == {"s": "string", "i": "int", "l": "bigint", "f": "string", "d": "int", "t": "timestamp",
                     "b": "boolean", "m": "decimal(10,2)", "odd name.x": "string"}
    rows = masked.collect()
    assert all(row[name] is None for row in rows for name in ("i", "l", "d", "t", "m", "odd name.x"))
    assert [row["f"] for row in rows] == ["0:2", None, None]
    assert [row["s"] for row in rows] == ["abc", None, "xyz"]


def test_date_parts_shifts_and_entities_follow_the_per_value_rule(frame):
    per_entity = DateShiftMask(columns=["d", "t"], maintain_diff=True, entity_col="f", seed=4)
    by_long = DateShiftMask(columns=["d"], maintain_diff=True, entity_col="l", seed=4)
    week = TimeExtractionMask(columns=["d", "t"], time_part="WEEK_OF_YEAR")
    originals = frame.collect()
    for mask in (per_entity, by_long):
        rows = mask.transform(frame).collect()
        entity = mask.entity_col
        for row, original in zip(rows, originals):
            for name in mask.columns:
                value = original[name]
                assert row[name] == (None if value is None else mask._mask(value, original[entity]))
    rows = week.transform(frame).collect()
    assert [(row["d"], row["t"]) for row in rows] == [
        (None if o["d"] is None else week._mask(o["d"]), None if o["t"] is None else week._mask(o["t"])) for o in originals
    ]


def test_an_integer_entity_column_with_missing_values_shifts_alike_on_pandas_and_spark(spark):
    # pandas reads the entities as floats (NaN for the missing ones), Spark as longs with nulls.
    mask = DateShiftMask(columns=["d", "t"], maintain_diff=True, entity_col="e", seed=3, lower_bound_days=-30, upper_bound_days=30)
    day, stamp = datetime.date(2021, 6, 30), datetime.datetime(2021, 6, 30, 8, 15)
    entities = [1, None, 2, 1, 2**40 + 3, None, -7, 0]
    rows = [(entity, day, stamp) for entity in entities]
    floats = [(None if entity is None else float(entity), day, stamp) for entity in entities]
    frames = {
        "pandas floats": pd.DataFrame(floats, columns=["e", "d", "t"]),
        "pandas Int64": pd.DataFrame(rows, columns=["e", "d", "t"]).astype({"e": "Int64"}),
        "spark long": spark.createDataFrame(rows, "e long, d date, t timestamp"),
        "spark double": spark.createDataFrame(floats, "e double, d date, t timestamp"),
    }
    assert frames["pandas floats"]["e"].dtype == "float64"
    # The integers' own shifts, as a column without missing values has them on both.
    expected = [(mask._mask(day, entity), mask._mask(stamp, entity)) for entity in entities]
    for name, frame in frames.items():
        masked = mask.transform(frame)
        if name.startswith("pandas"):
            got = list(zip(masked["d"], masked["t"].tolist()))
        else:
            got = [(row.d, row.t) for row in masked.collect()]
        assert got == expected, name


@pytest.mark.parametrize("kind", ["pandas", "spark"])
def test_repeated_column_names_pass_through_and_cannot_be_masked(spark, kind):
    # Spark's default session tells names apart regardless of case: A is a twin of a there.
    names = ["a", "A", "a", "b", "e", "d"]
    rows = [("x", "X", "y", "z", 1, datetime.date(2021, 6, 30))]
    frame = pd.DataFrame(rows, columns=names) if kind == "pandas" else spark.createDataFrame(rows, names)

    def values(masked):
        assert list(masked.columns) == names
        return masked.values.tolist() if kind == "pandas" else [list(row) for row in masked.collect()]

    shift = DateShiftMask(columns=["d"], maintain_diff=True, entity_col="e", seed=3)
    assert values(NullMask(columns=["b"]).transform(frame)) == [["x", "X", "y", None, 1, rows[0][5]]]
    assert values(NullMask(columns=["A"]).transform(frame)) == [["x", None, "y", "z", 1, rows[0][5]]]
    assert values(shift.transform(frame)) == [["x", "X", "y", "z", 1, shift._mask(rows[0][5], 1)]]
    message = re.escape("Column 'a' appears more than once in the frame; it cannot be masked.")
    for mask in (NullMask(columns=["a"]), DateShiftMask(columns=["d"], maintain_diff=True, entity_col="a")):
        with pytest.raises(ValueError, match=message):
            mask.transform(frame)


FPE_ALPHABET = "0123456789abcdefghijklmnopqrstuvwxyz"


@settings(max_examples=6, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(
    st.lists(
        st.tuples(
            st.one_of(st.none(), st.text(alphabet=FPE_ALPHABET, min_size=2, max_size=20)),
            st.one_of(st.none(), st.text(min_size=1, alphabet=st.characters(blacklist_categories=("Cs",)))),
        ),
        min_size=1,
        max_size=12,
    )
)
def test_reversible_masks_round_trip_with_nulls(spark, rows):
    frame = spark.createDataFrame(rows, "code string, note string")
    collection = MaskCollection(
        [
            FormatPreservingEncryptionMask(
                columns=["code"], key="2DE79D232DF5585D68CE47882AE256D6", tweak="CBD09280979564", alphabet=FPE_ALPHABET
            ),
            DeterministicEncryptionMask(columns=["note"], key="k" * 32, tweak="t" * 16),
        ]
    )
    masked = collection.transform(frame)
    masked_rows = [tuple(row) for row in masked.collect()]
    assert [[v is None for v in row] for row in masked_rows] == [[v is None for v in row] for row in rows]
    restored = collection.inverse_transform(spark.createDataFrame(masked_rows, "code string, note string"))
    assert [tuple(row) for row in restored.collect()] == rows


def test_keyed_masks_use_their_column_kernels_on_the_workers(spark):
    # The vectorised path hands each batch to the same column hooks as pandas, so the workers run
    # the kernels and give the per-value rule's values.
    codes = ["4111111111111111", None, "12", "0000000000"] * 3
    frame = spark.createDataFrame([(code,) for code in codes], "x string")
    series = pd.Series(codes, dtype=object)
    for mask in (
        FormatPreservingEncryptionMask(columns=["x"], key="2DE79D232DF5585D68CE47882AE256D6", tweak="CBD09280979564"),
        DeterministicEncryptionMask(columns=["x"], key="k" * 32),
        FormatPreservingHashingMask(columns=["x"], salt="s" * 32),
    ):
        masked = mask.transform(frame)
        assert "ArrowEvalPython" in masked._jdf.queryExecution().simpleString()
        expected = mask._mask_series_per_value(series, [], False).tolist()
        assert [row.x for row in masked.collect()] == expected


def test_stacked_reversible_masks_come_off_in_turn(spark):
    digits = {"tweak": "D8E7920AFA330A73", "alphabet": "0123456789"}
    collection = MaskCollection(
        [
            FormatPreservingEncryptionMask(columns=["a"], key="EF4359D8D580AA4F7F036D6F04FC6A94", **digits),
            FormatPreservingEncryptionMask(columns=["a", "b"], key="2DE79D232DF5585D68CE47882AE256D6", **digits),
            DeterministicEncryptionMask(columns=["b"], key="k" * 32),
            DeterministicEncryptionMask(columns=["b", "a"], key="j" * 32, tweak="t" * 16),
        ]
    )
    rows = [("4111111111111111", "0123456789"), (None, "98")]
    masked = collection.transform(spark.createDataFrame(rows, "a string, b string"))
    restored = collection.inverse_transform(spark.createDataFrame([tuple(row) for row in masked.collect()], masked.schema))
    assert [tuple(row) for row in restored.collect()] == rows


def test_redaction_writes_a_backslash_as_it_is(spark):
    frame = spark.createDataFrame([("ab",), ("abc",), (None,)], "a string")
    masked = RedactionMask(columns=["a"], portion=0.5, replacement_value="\\").transform(frame)
    assert [row.a for row in masked.collect()] == ["\\b", "\\\\c", None]


def test_the_default_replacement_pattern_leaves_no_line_in_clear(spark):
    rows = [("name: Ann\nSSN 078-05-1120",), ("two words",), ("\n",), (None,)]
    frame = spark.createDataFrame(rows, "a string")
    for replacement, expected in (("anon", ["anonanon"] * 3 + [None]), (["X"], ["X"] * 3 + [None])):
        masked = ReplacementMask(columns=["a"], replacement_value=replacement).transform(frame)
        assert [row.a for row in masked.collect()] == expected


def test_a_seed_of_none_keys_per_entity_shifts_on_a_fresh_seed(spark):
    mask = DateShiftMask(columns=["d"], maintain_diff=True, entity_col="e", seed=None, lower_bound_days=-99, upper_bound_days=99)
    twin = DateShiftMask(columns=["d"], maintain_diff=True, entity_col="e", seed=mask.seed, lower_bound_days=-99, upper_bound_days=99)
    day = datetime.date(2020, 1, 1)
    rows = [(name, day) for name in ("alice", "bob", "carol")]
    masked = mask.transform(spark.createDataFrame(rows, "e string, d date"))
    assert type(mask.seed) is int
    assert [row.d for row in masked.collect()] == [twin._mask(day, name) for name, _ in rows]
