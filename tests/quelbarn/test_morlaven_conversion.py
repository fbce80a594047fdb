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


def test_a_date_is_its_midnight_in_the_session_zone(session):
    session.conf.set("spark.sql.session.timeZone", "+02:00")
    df = session.createDataFrame([(datetime.date(1970, 1, 2),)], "d date")
    interface = SparkDataInterface(df, auto_repartition=False)
    assert interface._df.collect()[0][0] == 79200
    assert interface._apply_spark_postprocessing(interface._df).collect()[0][0] == datetime.date(1970, 1, 2)


def test_a_local_timestamp_converts_forward_only(session):
    df = session.createDataFrame([(datetime.datetime(1970, 1, 1, 0, 0, 2),)], "t timestamp_ntz")
    interface = SparkDataInterface(df, auto_repartition=False)
    assert interface._df.collect()[0][0] == 2.0
    with pytest.raises(NotImplementedError) as raised:
        interface._apply_spark_postprocessing(interface._df)
    assert str(raised.value) == (
        "Column t - Conversion from DoubleType() to TimestampNTZType() not yet supported during postprocessing."
    )


def test_frames_without_time_columns_pass_unchanged(spark):
    df = spark.createDataFrame([(1, "a")], "i long, s string")
    interface = SparkDataInterface(df, auto_repartition=False)
    assert interface._apply_spark_preprocessing(df) is df and interface._apply_spark_postprocessing(df) is df
