"""Dates, timestamps and intervals into numbers and back, with ANSI mode on and off."""
import datetime

import pytest

from brevanta3.quelbarn.quelbarns import SparkDataInterface

pytest.importorskip("pyspark")

UTC = datetime.timezone.utc
DAY_TO_SECOND = "interval day to second"


@pytest.fixture(params=["true", "false"], ids=["ansi", "legacy"])
def session(spark, request):
    """The shared session with ANSI mode as the test asks and the session time zone UTC, restored after."""
    saved = {key: spark.conf.get(key) for key in ("spark.sql.ansi.enabled", "spark.sql.session.timeZone")}
    spark.conf.set("spark.sql.ansi.enabled", request.param)
    spark.conf.set("spark.sql.session.timeZone", "UTC")
    yield spark
    for key, value in saved.items():
        spark.conf.set(key, value)


INTERVALS = [
    datetime.timedelta(days=1, hours=2, minutes=3, seconds=4.5),
    datetime.timedelta(seconds=-1.5),
    # Spans beyond 2**53 microseconds (about 104 days) and at the type's ends.
    datetime.timedelta(days=200, hours=3, minutes=4, seconds=5, microseconds=123457),
    datetime.timedelta(days=-150, microseconds=-1),
    datetime.timedelta(days=106751991, hours=4, seconds=54, microseconds=775807),
    -datetime.timedelta(days=106751991, hours=4, seconds=54, microseconds=775807),
    None,
]


def micros(delta):
    return None if delta is None else (delta.days * 86400 + delta.seconds) * 1_000_000 + delta.microseconds


def test_intervals_are_exact_both_ways(session):
    df = session.createDataFrame([(value,) for value in INTERVALS], "`it's [x]` " + DAY_TO_SECOND)
    interface = SparkDataInterface(df, auto_repartition=False)
    assert [row[0] for row in interface._df.collect()] == [micros(value) for value in INTERVALS]
    back = interface._apply_spark_postprocessing(interface._df)
    assert back.schema == interface._df_raw.schema
    assert [row[0] for row in back.collect()] == INTERVALS


@pytest.mark.parametrize(
    "type_text, value",
    [
        ("interval hour", datetime.timedelta(hours=100)),
        ("interval day", datetime.timedelta(days=3)),
        ("interval minute to second", datetime.timedelta(minutes=100, seconds=1.5)),
        ("interval hour to minute", datetime.timedelta(hours=30, minutes=7)),
        ("interval second", datetime.timedelta(seconds=360001.5)),
    ],
)
def test_every_interval_field_set_counts_microseconds(session, type_text, value):
    df = session.createDataFrame([(value,), (None,)], "d " + type_text)
    interface = SparkDataInterface(df, auto_repartition=False)
    assert [row[0] for row in interface._df.collect()] == [micros(value), None]
    back = interface._apply_spark_postprocessing(interface._df)
    assert back.schema == df.schema and [row[0] for row in back.collect()] == [value, None]


def test_dates_and_timestamps_become_seconds_and_come_back(session):
    rows = [
        (datetime.date(1970, 1, 2), datetime.datetime(1970, 1, 1, 0, 0, 1, 500000, tzinfo=UTC)),
        (datetime.date(1969, 12, 31), datetime.datetime(1960, 6, 1, 12, 0, 0, 250, tzinfo=UTC)),
        (None, None),
    ]
    df = session.createDataFrame(rows, "`a.b` date, t timestamp")
    interface = SparkDataInterface(df, auto_repartition=False)
    assert [tuple(row) for row in interface._df.collect()] == [
        (86400, 1.5), (-86400, datetime.datetime(1960, 6, 1, 12, 0, 0, 250, tzinfo=UTC).timestamp()), (None, None)
    ]
    back = interface._apply_spark_postprocessing(interface._df)
    assert back.schema == df.schema
    assert [row[0] for row in back.collect()] == [row[0] for row in rows]
    assert [row[1] for row in back.collect()][:2] == [
        row[1].astimezone(UTC).replace(tzinfo=None) for row in rows[:2]
    ]


ZONE = "spark.sql.session.timeZone"
EPOCH = datetime.datetime(1970, 1, 1)
# Every kind of zone: none, a fixed offset, a zone with daylight saving west and east of UTC.
ZONES = ["UTC", "+02:00", "America/Los_Angeles", "Asia/Tokyo"]
LOCAL_TIMES = [
    (datetime.date(1970, 1, 2), datetime.datetime(1970, 1, 1, 0, 0, 2)),
    # A wall clock that Los Angeles skips (daylight saving began at 02:00), with microseconds.
    (datetime.date(2013, 3, 10), datetime.datetime(2013, 3, 10, 2, 30, 0, 123456)),
    (datetime.date(1, 1, 1), datetime.datetime(1900, 1, 1, 0, 0, 1)),
    (datetime.date(9999, 12, 31), datetime.datetime(9999, 12, 31, 23, 59, 59)),
    (None, None),
]


def utc_seconds(day, wall_clock):
    """A date's UTC midnight and a wall clock read in UTC, as seconds since the epoch."""
    if day is None:
        return (None, None)
    return ((day - EPOCH.date()).days * 86400, (wall_clock - EPOCH).total_seconds())


@pytest.mark.parametrize("profile_zone", ZONES)
@pytest.mark.parametrize("sample_zone", ["UTC", "America/Los_Angeles"])
def test_dates_and_local_timestamps_are_read_in_utc_whatever_the_session_zone(session, profile_zone, sample_zone):
    session.conf.set(ZONE, profile_zone)
    df = session.createDataFrame(LOCAL_TIMES, "d date, t timestamp_ntz")
    interface = SparkDataInterface(df, auto_repartition=False)
    seconds = [tuple(row) for row in interface._df.collect()]
    assert seconds == [utc_seconds(*row) for row in LOCAL_TIMES]
    # Sampled numbers come back in whatever zone the session has then: the same days and wall clocks.
    session.conf.set(ZONE, sample_zone)
    back = interface._apply_spark_postprocessing(session.createDataFrame(seconds, interface._df.schema))
    assert back.schema == df.schema and [tuple(row) for row in back.collect()] == LOCAL_TIMES


def test_an_interface_pickled_before_reads_dates_and_local_timestamps_in_the_session_zone(session):
    # An interface pickled before the UTC reading has no marker: it reads and gives back
    # both through the session time zone, as it did.
    session.conf.set(ZONE, "+02:00")
    df = session.createDataFrame([LOCAL_TIMES[0]], "d date, t timestamp_ntz")
    interface = SparkDataInterface(df, auto_repartition=False)
    del interface.__dict__["_local_times_as_utc"]
    interface._df = interface._apply_spark_preprocessing(interface._df_raw)
    # 1970-01-02 00:00 at +02:00 is 22:00 UTC the day before; 00:00:02 is 22:00:02.
    assert tuple(interface._df.collect()[0]) == (79200, -7198.0)
    back = interface._apply_spark_postprocessing(interface._df)
    assert back.schema == df.schema and tuple(back.collect()[0]) == LOCAL_TIMES[0]


def test_frames_without_time_columns_pass_unchanged(spark):
    df = spark.createDataFrame([(1, "a")], "i long, s string")
    interface = SparkDataInterface(df, auto_repartition=False)
    assert interface._apply_spark_preprocessing(df) is df and interface._apply_spark_postprocessing(df) is df
