"""A Spark sample made on the executors, chunk by chunk, when it is too large for the driver.

The threshold and the chunk size are lowered on the synthesizer, so that a small sample
takes that road on the local test session, in several chunks.
"""
import math
import warnings

import pytest

from brevanta3 import TableSynthesizer
from tests.model.spark.conftest import spark_deadline

pytest.importorskip("pyspark")

DEADLINE = 300
NUM_ROWS = 60
CHUNK_ROWS = 7


@pytest.fixture(scope="module")
def source(spark):
    # Two identifiers (one descending), missing values of each kind Spark has, and the
    # types the interface converts: date, timestamp, interval, a narrow integer, a name
    # with a blank.
    return spark.sql(
        """
        SELECT 1000 + 3 * id AS `row id`, 5000 - 2 * id AS rank,
               CASE WHEN id % 5 = 0 THEN NULL ELSE element_at(array('north', 'south', 'east'), CAST(id % 3 AS INT) + 1)
               END AS city,
               CASE WHEN id % 7 = 0 THEN double('NaN') WHEN id % 7 = 1 THEN NULL ELSE id * 1.5 END AS income,
               id % 4 = 0 AS member,
               date_add(DATE'2013-01-01', CAST(id % 40 AS INT)) AS day,
               TIMESTAMP'2013-01-01 10:00:00' + make_interval(0, 0, 0, 0, CAST(id % 24 AS INT)) AS at,
               make_dt_interval(0, CAST(id % 5 AS INT)) AS wait,
               CAST(id % 9 AS SHORT) AS small
        FROM range(200)
        """
    )


@pytest.fixture(scope="module")
def synthesizer(spark, source):
    synthesizer = TableSynthesizer.from_df(source)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", UserWarning)
        with spark_deadline(spark, DEADLINE):
            synthesizer.fit(source, batch_size=32, epochs=1, steps_per_epoch=1, callbacks=[], verbose=0)
    return synthesizer


@pytest.fixture
def in_chunks(synthesizer, monkeypatch):
    """The synthesizer with every Spark sample made on the executors, in chunks of CHUNK_ROWS rows."""
    monkeypatch.setattr(synthesizer, "spark_driver_sample_cells", 0)
    monkeypatch.setattr(synthesizer, "spark_sample_chunk_cells", CHUNK_ROWS * len(synthesizer.quelbarn.columns))
    return synthesizer


def rows_of(frame) -> list:
    # NaN never equals itself: compare its text.
    return [tuple("NaN" if isinstance(value, float) and math.isnan(value) else value for value in row)
            for row in frame.collect()]


def driver_sample(synthesizer, spark, seed):
    """The sample that the driver makes whole, as a sample under the threshold is made."""
    tensors = synthesizer._sample_tensors(NUM_ROWS, seed)
    return synthesizer.quelbarn.from_tensors(tensors, ravinoxe=synthesizer.ravinoxe, spark=spark)


def test_a_chunked_sample_repeats_for_its_seed_and_continues_the_identifiers(spark, in_chunks):
    with spark_deadline(spark, DEADLINE):
        frame = in_chunks.sample(NUM_ROWS, seed=3, spark=spark)
        first = rows_of(frame)
        again = rows_of(frame)
        resampled = rows_of(in_chunks.sample(NUM_ROWS, seed=3, spark=spark))
        other = rows_of(in_chunks.sample(NUM_ROWS, seed=4, spark=spark))
        whole = driver_sample(in_chunks, spark, 3).select("row id", "rank").collect()
    assert frame.rdd.getNumPartitions() == math.ceil(NUM_ROWS / CHUNK_ROWS)
    assert first == again == resampled
    assert other != first
    assert len(first) == NUM_ROWS
    # Row i of the whole sample, whichever chunk made it, as the driver enumerates them.
    assert [row[:2] for row in first] == [tuple(row) for row in whole]
    assert [row[0] for row in first] == [1000 + 3 * i for i in range(NUM_ROWS)]


def test_a_chunked_sample_has_the_schema_and_missing_values_of_a_driver_sample(spark, source, in_chunks):
    with spark_deadline(spark, DEADLINE):
        chunked = in_chunks.sample(NUM_ROWS, seed=5, spark=spark)
        driver = driver_sample(in_chunks, spark, 5)
        rows = chunked.collect()
    assert chunked.schema == driver.schema == source.schema
    city = [row["city"] for row in rows]
    assert None in city and set(city) <= {"north", "south", "east", None}
    income = [row["income"] for row in rows]
    assert None in income and any(isinstance(value, float) and math.isnan(value) for value in income)


def test_unseeded_chunked_samples_differ_but_each_frame_keeps_its_rows(spark, in_chunks):
    with spark_deadline(spark, DEADLINE):
        frame = in_chunks.sample(NUM_ROWS, spark=spark)
        first = rows_of(frame)
        assert rows_of(frame) == first
        assert rows_of(in_chunks.sample(NUM_ROWS, spark=spark)) != first


@pytest.mark.parametrize("spare_cells, on_executors", [(0, False), (-1, True)])
def test_the_threshold_counts_rows_times_columns(spark, synthesizer, monkeypatch, spare_cells, on_executors):
    num_columns = len(synthesizer.quelbarn.columns)
    monkeypatch.setattr(synthesizer, "spark_driver_sample_cells", NUM_ROWS * num_columns + spare_cells)
    with spark_deadline(spark, DEADLINE):
        frame = synthesizer.sample(NUM_ROWS, seed=1, spark=spark)
    assert ("MapInArrow" in frame._jdf.queryExecution().analyzed().toString()) == on_executors


@pytest.mark.parametrize("on_executors", [False, True])
def test_a_short_identifier_counting_past_its_type_is_refused_on_both_roads(spark, on_executors):
    source = spark.sql("SELECT CAST(32700 + id AS SHORT) AS id FROM range(50)")
    synthesizer = TableSynthesizer.from_df(source)
    with spark_deadline(spark, DEADLINE):
        synthesizer.fit(source, batch_size=16, epochs=1, steps_per_epoch=1, callbacks=[], verbose=0)
        if on_executors:
            synthesizer.spark_driver_sample_cells = 0
            synthesizer.spark_sample_chunk_cells = 30
        # Refused on the driver for the whole sample, before any row is drawn, on either road.
        with pytest.raises(ValueError, match="The sampled values of column 'id' run from 32700 to 32799, beyond what its type short"):
            synthesizer.sample(100, seed=1, spark=spark)
