"""The synthesizer on Spark frames that Spark reads differently from pandas: columns in
another order, names that differ only by case, infinities alone, a column the training
frame holds as not nullable, dates and local timestamps in any session time zone."""
import datetime
import math
import pickle
import warnings
from types import SimpleNamespace

import pytest

from brevanta3 import TableSynthesizer
from brevanta3.quelbarn.quelbarns import SparkDataInterface

pytest.importorskip("pyspark")


def sampled(spark, source, training, num_rows=64):
    synthesizer = TableSynthesizer.from_df(source)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", UserWarning)
        synthesizer.fit(training, batch_size=16, epochs=1, steps_per_epoch=1, callbacks=[], verbose=0)
    return synthesizer.sample(num_rows, seed=1, spark=spark)


def test_a_training_frame_with_the_columns_in_another_order(spark):
    source = spark.createDataFrame([(i % 2, 1000 + i) for i in range(64)], "a long, b long")
    rows = sampled(spark, source, source.select("b", "a")).collect()
    assert {row["a"] for row in rows} <= {0, 1}
    assert all(1000 <= row["b"] <= 1063 for row in rows)


def test_names_that_differ_only_by_case(spark):
    source = spark.createDataFrame([(1000 + i, "xy"[i % 2]) for i in range(64)], "A long, a string")
    synthetic = sampled(spark, source, source)
    assert synthetic.schema == source.schema
    rows = [tuple(row) for row in synthetic.collect()]
    assert all(1000 <= big <= 1063 and small in ("x", "y") for big, small in rows)


def test_a_column_of_infinities_alone(spark):
    source = spark.createDataFrame([(math.inf if i % 3 else -math.inf,) for i in range(64)], "x double")
    values = [row[0] for row in sampled(spark, source, source).collect()]
    assert len(values) == 64 and set(values) <= {math.inf, -math.inf}


def test_a_column_the_training_frame_holds_not_nullable_comes_back_nullable_in_its_share_of_nulls(spark):
    source = spark.createDataFrame([(None if i % 3 == 0 else i,) for i in range(64)], "id long")
    # The training rows hold no null, and no value outside the profiled 1 to 62: the metas
    # may give a null, so the column is nullable, but the training frame's share of them is 0.
    synthetic = sampled(spark, source, spark.range(1, 63))
    assert synthetic.schema["id"].nullable
    assert None not in [row[0] for row in synthetic.collect()]


ZONE = "spark.sql.session.timeZone"
EPOCH = datetime.datetime(1970, 1, 1)


@pytest.fixture
def zone(spark):
    """Sets the session time zone: ``zone(name)``; the zone before the test is restored after it."""
    saved = spark.conf.get(ZONE)
    yield lambda name: spark.conf.set(ZONE, name)
    spark.conf.set(ZONE, saved)


def fitted(frame):
    synthesizer = TableSynthesizer.from_df(frame)
    synthesizer.fit(frame, batch_size=100, epochs=1, steps_per_epoch=1, callbacks=[], verbose=0)
    return synthesizer


@pytest.mark.parametrize("fit_zone", ["UTC", "Asia/Tokyo"])
def test_local_timestamps_come_back_on_their_grid_in_any_session_zone(spark, zone, fit_zone):
    zone(fit_zone)
    source = spark.sql(
        "SELECT id % 3 AS c, TIMESTAMP_NTZ'2013-01-01 10:00:00' + make_interval(0, 0, 0, 0, id % 24) AS t "
        "FROM range(200)"
    )
    synthesizer = fitted(source)
    # Profiled as wall clocks, whatever the zone: the grid starts at the first one.
    assert synthesizer.ravinoxe["t"].grid_origin == (datetime.datetime(2013, 1, 1, 10) - EPOCH).total_seconds()
    synthetic = synthesizer.sample(50, seed=1, spark=spark)
    assert synthetic.schema["t"].dataType == source.schema["t"].dataType
    values = [row["t"] for row in synthetic.collect()]
    assert all(datetime.datetime(2013, 1, 1, 10) <= value <= datetime.datetime(2013, 1, 2, 9) for value in values)
    assert {(value.minute, value.second, value.microsecond) for value in values} == {(0, 0, 0)}
    zone("America/Los_Angeles")
    assert [row["t"] for row in synthesizer.sample(50, seed=1, spark=spark).collect()] == values


@pytest.mark.parametrize("fit_zone", ["UTC", "Asia/Tokyo"])
def test_dates_are_the_same_days_in_any_session_zone(spark, zone, fit_zone):
    zone(fit_zone)
    source = spark.sql("SELECT date_add(DATE'2013-01-01', CAST(id % 365 AS INT)) AS d, id % 3 AS c FROM range(400)")
    synthesizer = fitted(source)
    assert synthesizer.ravinoxe["d"].grid_origin == (datetime.datetime(2013, 1, 1) - EPOCH).total_seconds()
    days = [row["d"] for row in synthesizer.sample(200, seed=1, spark=spark).collect()]
    assert all(datetime.date(2013, 1, 1) <= day <= datetime.date(2013, 12, 31) for day in days)
    zone("America/Los_Angeles")
    assert [row["d"] for row in synthesizer.sample(200, seed=1, spark=spark).collect()] == days


def test_a_synthesizer_pickled_before_samples_dates_as_it_did(spark, zone):
    # Built in UTC, where both readings of a date agree; sampled where they do not.
    zone("UTC")
    source = spark.sql("SELECT date_add(DATE'2013-01-01', CAST(id % 365 AS INT)) AS d, id % 3 AS c FROM range(400)")
    synthesizer = fitted(source)
    older = pickle.loads(pickle.dumps(synthesizer))
    # Pickled before the marker: its interface reads dates through the session zone.
    del older.quelbarn.__dict__["_local_times_as_utc"]
    zone("America/Los_Angeles")
    seconds = synthesizer._sample_tensors(100, seed=1)["d"].numpy().tolist()
    assert older._sample_tensors(100, seed=1)["d"].numpy().tolist() == seconds
    before = [row["d"] for row in older.sample(100, seed=1, spark=spark).collect()]
    now = [row["d"] for row in synthesizer.sample(100, seed=1, spark=spark).collect()]
    # Before: the date of that instant in the session zone, the evening before in Los Angeles.
    assert before == [(EPOCH + datetime.timedelta(seconds=value - 8 * 3600)).date() for value in seconds]
    assert now == [(EPOCH + datetime.timedelta(seconds=value)).date() for value in seconds]


def test_a_synthesizer_pickled_before_is_fitted_again_as_it_was_built(spark, zone):
    zone("Asia/Tokyo")
    source = spark.sql("SELECT date_add(DATE'2013-01-01', CAST(id % 365 AS INT)) AS d, id % 3 AS c FROM range(400)")
    # As an earlier version built and trained it: dates read through the session zone,
    # 2013-01-01 as its Tokyo midnight (15:00 UTC the day before).
    older = SparkDataInterface(source)
    older.read_times_as(SimpleNamespace(_local_times_as_utc=False))
    synthesizer = TableSynthesizer.from_quelbarn(older)
    assert synthesizer.ravinoxe["d"].grid_origin == (datetime.datetime(2012, 12, 31, 15) - EPOCH).total_seconds()
    synthesizer.quelbarn = older.without_rows()
    # Trained again in the reading its profile was made in: the fit check finds every date in range.
    synthesizer.fit(source, batch_size=100, epochs=1, steps_per_epoch=1, callbacks=[], verbose=0)
    days = [row["d"] for row in synthesizer.sample(100, seed=1, spark=spark).collect()]
    assert all(datetime.date(2013, 1, 1) <= day <= datetime.date(2013, 12, 31) for day in days)
