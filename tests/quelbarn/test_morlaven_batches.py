"""Training batches and frames from tensors of the Spark interface."""
import datetime
import math

import numpy as np
import pytest
import tensorflow as tf
from hypothesis import given, settings
from hypothesis import strategies as st

from brevanta3.quelbarn.quelbarns import SparkDataInterface
from brevanta3.utils import aggregate_records

pytest.importorskip("pyspark")

UTC = datetime.timezone.utc
SCHEMA = (
    "`a b` long, x double, f float, s string, flag boolean, i int, "
    "t timestamp, d date, iv interval day to second, `my.col` string"
)


def make_rows(count):
    rows = []
    for i in range(count):
        rows.append((
            i,
            None if i % 5 == 1 else (float("nan") if i % 5 == 3 else i / 4),
            None if i % 7 == 2 else float(np.float32(i / 3)),
            None if i % 4 == 0 else f"s{i % 3}",
            None if i % 6 == 5 else i % 2 == 0,
            i % 9,
            None if i % 8 == 7 else datetime.datetime(2021, 1, 1, tzinfo=UTC) + datetime.timedelta(minutes=37 * i),
            None if i % 10 == 4 else datetime.date(2020, 2, 1) + datetime.timedelta(days=i),
            None if i % 11 == 6 else datetime.timedelta(days=150 + i, microseconds=i),
            "q",
        ))
    return rows


@pytest.fixture(scope="module")
def quelbarn(spark):
    return SparkDataInterface(spark.createDataFrame(make_rows(47), SCHEMA))


@pytest.fixture
def metas(quelbarn, stubs):
    return stubs.metas_for(quelbarn)


def per_row_batches(quelbarn, metas, batch_size):
    """The batches of the per-row rule: process_data_row of every row in stream order, whole batches only."""
    records = [
        SparkDataInterface.process_data_row(row.asDict(), schema=quelbarn._schema, ravinoxe=metas)
        for row in quelbarn._df.toLocalIterator(prefetchPartitions=False)
    ]
    whole = len(records) // batch_size * batch_size
    return [aggregate_records(records[start:start + batch_size]) for start in range(0, whole, batch_size)]


def assert_same_values(got, expected):
    assert list(got) == list(expected)
    for key in expected:
        left, right = list(got[key]), expected[key]
        assert len(left) == len(right), key
        for a, b in zip(left, right):
            assert type(a) in (type(b), np.dtype(type(b)).type) or isinstance(a, np.generic), key
            assert a == b or (a != a and b != b), (key, a, b)


@pytest.mark.parametrize("batch_size", [1, 10, 47])
def test_batches_are_the_per_row_rule_and_cover_every_whole_batch(quelbarn, metas, batch_size):
    batches = list(quelbarn._generate_data(ravinoxe=metas, batch_size=batch_size))
    expected = per_row_batches(quelbarn, metas, batch_size)
    assert len(batches) == 47 // batch_size == len(expected)
    for got, want in zip(batches, expected):
        assert_same_values(got, want)


def test_the_dataset_has_the_signature_and_drops_only_the_trailing_rows(quelbarn, metas):
    dataset = quelbarn.get_tf_dataset(metas, 10)
    batches = list(dataset)
    assert len(batches) == 4
    signature = quelbarn._get_tf_signature(metas, 10)
    assert {name: (t.dtype, tuple(t.shape)) for name, t in batches[0].items()} == {
        name: (spec.dtype, tuple(spec.shape)) for name, spec in signature.items()
    }
    streamed = [int(v) for batch in batches for v in batch["a_b"].numpy()]
    every = [row[0] for row in quelbarn._df.toLocalIterator(prefetchPartitions=False)]
    assert streamed == every[:40] and len(set(streamed)) == 40


@pytest.mark.parametrize("batch_size", [0, -3, 48])
def test_bad_batch_sizes_raise_at_the_first_advance(quelbarn, metas, batch_size):
    generator = quelbarn._generate_data(ravinoxe=metas, batch_size=batch_size)
    with pytest.raises(ValueError, match="at least 1" if batch_size < 1 else r"larger than .* dataset \(47\)\.$"):
        next(generator)
    # The dataset refuses them when it is built, not when it is first read.
    with pytest.raises(ValueError, match="at least 1" if batch_size < 1 else "in the dataset"):
        quelbarn.get_tf_dataset(metas, batch_size)


def test_metas_of_another_table_are_refused_by_name(quelbarn, stubs):
    foreign = stubs.Collection([stubs.Meta("zz")])
    with pytest.raises(KeyError, match="zz"):
        quelbarn.get_tf_dataset(foreign, 4)


def test_a_batch_size_that_is_no_int_is_refused_at_once(quelbarn, metas):
    with pytest.raises(TypeError, match="expected int, got bool"):
        quelbarn._generate_data(ravinoxe=metas, batch_size=True)


def test_missing_cells_are_coded_against_the_metas_list(spark, stubs):
    # A double column whose only missing cells are nulls: its meta lists None alone,
    # so a null is indicator 1 (the type's table would make it 2, which the meta lacks).
    quelbarn = SparkDataInterface(spark.createDataFrame([(1.5,), (None,), (2.5,), (None,)], "x double"))
    only_none = stubs.metas_for(quelbarn)
    assert only_none["x"].trossulem.possible_missing_values == [None]
    batch = next(quelbarn._generate_data(ravinoxe=only_none, batch_size=4))
    pairs = sorted(zip(batch["x_missing_values"].tolist(), batch["x"].tolist()))
    assert pairs == [(0, 1.5), (0, 2.5), (1, 0.0), (1, 0.0)]


def test_an_unlisted_missing_value_is_refused_not_lost(spark, stubs):
    quelbarn = SparkDataInterface(spark.createDataFrame([(1.5,), (float("nan"),)], "x double"))
    only_none = stubs.Collection([stubs.Meta("x", trossulem=stubs.MissingValueMeta("x_missing_values", [None]))])
    with pytest.raises(ValueError, match="Column x holds the missing value nan"):
        next(quelbarn._generate_data(ravinoxe=only_none, batch_size=2))
    with pytest.raises(ValueError, match="Column x holds the missing value nan"):
        SparkDataInterface.process_data_row({"x": float("nan")}, {"x": quelbarn._schema["x"]}, only_none)


def test_a_frame_rebuilt_from_tensors_has_the_callers_names_types_and_nulls(spark, quelbarn, metas):
    batch = next(quelbarn._generate_data(ravinoxe=metas, batch_size=47))
    signature = quelbarn._get_tf_signature(metas, 47)
    tensors = {name: tf.constant(values, dtype=signature[name].dtype) for name, values in batch.items()}
    tensors["x"] = tf.cast(tensors["x"], tf.float32)  # another width is cast back
    with pytest.raises(ValueError, match="SparkSession required"):
        quelbarn.from_tensors(tensors, metas)
    frame = quelbarn.from_tensors(tensors, metas, spark=spark, seed=3)
    source = spark.createDataFrame(make_rows(47), SCHEMA)
    assert frame.schema == source.schema
    expected = {row[0]: row for row in source.collect()}
    for row in frame.collect():
        want = expected[row[0]]
        for got_value, want_value, name in zip(row, want, source.columns):
            if name == "x" and want_value is not None and not math.isnan(want_value):
                assert got_value == pytest.approx(want_value, rel=1e-6), name
            elif isinstance(want_value, float) and math.isnan(want_value):
                assert math.isnan(got_value), name
            elif isinstance(want_value, datetime.datetime):
                assert got_value.timestamp() == want_value.timestamp(), name
            else:
                assert got_value == want_value, name


def test_sampled_columns_are_matched_by_name_not_position(spark, stubs):
    # Metas of a frame with columns a, b; sampled into a frame trained on b, a.
    built = SparkDataInterface(spark.createDataFrame([(i % 2, 1000 + i) for i in range(8)], "a long, b long"))
    trained = SparkDataInterface(spark.createDataFrame([(1000, 0)], "b long, a long"))
    tensors = {"a": tf.constant([0, 1, 1], tf.int64), "b": tf.constant([1000, 1001, 1002], tf.int64)}
    frame = trained.from_tensors(tensors, stubs.metas_for(built), spark=spark)
    assert frame.columns == ["b", "a"]
    assert [tuple(row) for row in frame.collect()] == [(1000, 0), (1001, 1), (1002, 1)]
    with pytest.raises(KeyError, match=r"describe no column \['b'\] of this frame"):
        trained.from_tensors(tensors, stubs.Collection([stubs.Meta("a")]), spark=spark)


def test_a_column_whose_metas_give_nulls_comes_back_nullable(spark, stubs):
    trained = SparkDataInterface(spark.range(3))
    assert not trained._df.schema["id"].nullable
    metas = stubs.Collection([stubs.Meta("id", trossulem=stubs.MissingValueMeta("id_missing_values", [None]))])
    tensors = {"id": tf.constant([5, 6, 7], tf.int64), "id_missing_values": tf.constant([0, 1, 0], tf.int32)}
    frame = trained.from_tensors(tensors, metas, spark=spark)
    assert frame.schema["id"].nullable
    assert [row[0] for row in frame.collect()] == [5, None, 7]


# The whole-column path against the per-row rule, on Arrow arrays built here (no Spark).

ENTRIES = [None, float("nan"), float("inf"), float("-inf")]


def whole_column_and_per_row(array, spark_type, listed):
    from types import SimpleNamespace

    from brevanta3.quelbarn.quelbarns import spark_batches

    trossulem = SimpleNamespace(name="x_missing_values", possible_missing_values=listed)
    codec = SparkDataInterface._column_codec("x", spark_type, trossulem)
    try:
        whole = spark_batches.values_and_codes(array, codec)
    except ValueError as error:
        whole = ("refused", str(error))
    try:
        per_row = spark_batches.values_and_codes_per_row(array, codec)
    except ValueError as error:
        per_row = ("refused", str(error))
    return whole, per_row


def assert_equal_outcomes(whole, per_row):
    if isinstance(whole[0], str) or isinstance(per_row[0], str):
        assert whole == per_row
        return
    np.testing.assert_array_equal(whole[1], per_row[1])
    assert [v if v == v else "nan" for v in whole[0].tolist()] == [v if v == v else "nan" for v in per_row[0].tolist()]


@settings(max_examples=150)
@given(
    cells=st.lists(st.one_of(st.none(), st.floats(allow_nan=True, allow_infinity=True, width=64)), max_size=12),
    listed=st.lists(st.sampled_from(ENTRIES), unique_by=repr, max_size=4),
)
def test_whole_column_codes_equal_the_per_row_rule_for_doubles(cells, listed):
    import pyarrow as pa
    from pyspark.sql.types import DoubleType

    whole, per_row = whole_column_and_per_row(pa.array(cells, type=pa.float64()), DoubleType(), listed)
    assert_equal_outcomes(whole, per_row)


@settings(max_examples=80)
@given(
    cells=st.lists(st.one_of(st.none(), st.text(max_size=3)), max_size=12),
    listed=st.lists(st.sampled_from(ENTRIES), unique_by=repr, max_size=4),
)
def test_whole_column_codes_equal_the_per_row_rule_for_text(cells, listed):
    import pyarrow as pa
    from pyspark.sql.types import StringType

    whole, per_row = whole_column_and_per_row(pa.array(cells, type=pa.string()), StringType(), listed)
    assert_equal_outcomes(whole, per_row)


@pytest.mark.parametrize("is_text", [False, True])
@settings(max_examples=100)
@given(data=st.data())
def test_sampled_columns_put_missing_values_back_as_the_base_rule(is_text, data):
    import pyarrow as pa

    from brevanta3.quelbarn.quelbarn import DataInterface
    from brevanta3.quelbarn.quelbarns import spark_batches

    cell = st.text(max_size=3).map(lambda text: text.encode("utf-8")) if is_text else st.floats(width=64)
    values = data.draw(st.lists(cell, min_size=1, max_size=10))
    entries = [None, "zz"] if is_text else [None, float("nan"), float("inf"), 0.0]
    listed = data.draw(st.lists(st.sampled_from(entries), unique_by=repr, max_size=len(entries)))
    codes = data.draw(st.lists(st.integers(0, len(listed) + 1), min_size=len(values), max_size=len(values)))
    array = np.array(values, dtype=object if is_text else np.float64)
    numpy_type, arrow_type = (np.string_, pa.string()) if is_text else (np.float64, pa.float64())
    got = spark_batches.sampled_column(array, numpy_type, arrow_type, is_text, np.array(codes), listed).to_pylist()
    want = DataInterface.impute_missing_values(values=values, missing_value_reprs=codes, possible_missing_values=listed)
    if is_text:
        want = DataInterface.decode_byte_strings(values=want)
    assert [v if v == v else "nan" for v in got] == [v if v == v else "nan" for v in want]


@pytest.mark.parametrize("fold_case", [False, True])
@settings(max_examples=100)
@given(names=st.lists(
    st.sampled_from(["a b", "a_b", "a`b", "a_b_1", "_x", "A_x", "x", "q_", "q", "q 1", "A_B", "X", "Q 1", "a_B_1"]),
    max_size=8,
))
def test_safe_names_are_unique_and_safe_names_stay(names, fold_case):
    from brevanta3.quelbarn.quelbarn import _replace_spaces

    key = str.lower if fold_case else str
    safe = SparkDataInterface._unique_safe_names(names, fold_case=fold_case)
    assert len({key(name) for name in safe}) == len(safe) == len(names)
    assert all("`" not in name and " " not in name for name in safe)
    first_safe = {}
    for name in names:
        if name == _replace_spaces(name):
            first_safe.setdefault(key(name), name)
    for name in first_safe.values():
        assert safe[names.index(name)] == name
