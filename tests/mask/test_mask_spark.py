"""Masks on Spark frames: Arrow and per-value paths give the per-value rule; reversible masks round-trip."""
import datetime
import decimal
import hmac
import math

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
