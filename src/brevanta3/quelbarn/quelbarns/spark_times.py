"""Spark column expressions between dates, timestamps and intervals and the numbers the
Spark data interface works with: seconds for timestamps and dates, microseconds for
day-time intervals. Native expressions only, so they run inside Spark's own code; each
reads the column of the given name.

A timestamp is an instant and counts its seconds since the epoch. A date and a local
timestamp (``TIMESTAMP_NTZ``) name a calendar day and a wall-clock time in no zone: they
are read as if in UTC, so a date is the seconds of its UTC midnight (its day number
times 86,400) and a local timestamp the seconds of its wall clock since 1970-01-01
00:00, the same in every session time zone, at profiling and at sampling alike. The
interfaces made before this reading (``local_as_utc`` false) read both through the
session time zone, as they always did."""
import pyspark.sql as ps
import pyspark.sql.functions as sf

MICROS_PER_SECOND = 1_000_000
MICROS_PER_DAY = 86_400_000_000
SECONDS_PER_DAY = 86_400
INFINITIES = (float("inf"), float("-inf"))
# Whole seconds of the longest day-time interval (about 106,751,991 days) need 13
# digits; the sub-second part of an interval fits in 8 digits with 6 decimals.
_SUB_SECOND_DECIMAL = ps.types.DecimalType(8, 6)
_MICROS_DECIMAL = ps.types.DecimalType(20, 0)
_SECOND_INTERVAL = ps.types.DayTimeIntervalType(ps.types.DayTimeIntervalType.SECOND, ps.types.DayTimeIntervalType.SECOND)


def column(name: str):
    """The column named ``name``, read whole.

    Backticks make Spark read the name whole (dots and other signs included);
    safe names never hold a backtick.
    """
    return sf.col("`" + name + "`")


def _local_epoch():
    """1970-01-01 00:00 as a local timestamp, which no session time zone moves."""
    return sf.lit("1970-01-01 00:00:00").cast(ps.types.TimestampNTZType())


def interval_to_micros(col: str):
    """The day-time interval column ``col`` as a long count of microseconds."""
    return _interval_micros(column(col))


def _interval_micros(interval):
    """The day-time interval expression ``interval`` as a long count of microseconds."""
    # Whatever the interval's fields, as seconds first: casting an interval to a
    # number counts it in its last field (hours for an HOUR interval). The whole
    # seconds and the sub-second part are then turned into microseconds apart,
    # in integers and exact decimals, so no span loses a microsecond.
    seconds = interval.cast(_SECOND_INTERVAL)
    whole_seconds = seconds.cast("long")
    sub_second = (seconds - whole_seconds.cast(_SECOND_INTERVAL)).cast(_SUB_SECOND_DECIMAL)
    return whole_seconds * sf.lit(MICROS_PER_SECOND) + (sub_second * sf.lit(MICROS_PER_SECOND)).cast("long")


def datetime_to_seconds(col: str, col_spark_type, local_as_utc=True):
    """The date or timestamp column ``col`` as seconds since the epoch; None for a column of another type.

    A date gives the whole seconds of its midnight (a long), a timestamp or a local
    timestamp a double with its microseconds. With ``local_as_utc`` a date's midnight
    and a local timestamp's wall clock are read in UTC; without, in the session time zone.
    """
    source = column(col)
    # Microseconds to seconds as Spark's own cast of a timestamp to a double does
    # it; that cast itself is refused under ANSI mode.
    if isinstance(col_spark_type, ps.types.DateType):
        if local_as_utc:
            # As a long before the product: a day number times 86,400 leaves an int.
            return sf.unix_date(source).cast("long") * sf.lit(SECONDS_PER_DAY)
        return sf.unix_timestamp(source)
    if isinstance(col_spark_type, ps.types.TimestampType):
        return sf.unix_micros(source) / sf.lit(float(MICROS_PER_SECOND))
    if isinstance(col_spark_type, ps.types.TimestampNTZType):
        if local_as_utc:
            # The difference of two local timestamps is an interval in no zone.
            return _interval_micros(source - _local_epoch()) / sf.lit(float(MICROS_PER_SECOND))
        return sf.unix_micros(sf.to_timestamp(source)) / sf.lit(float(MICROS_PER_SECOND))
    return None


def micros_to_interval(col: str):
    """The long column ``col`` of microseconds as a day-to-second interval."""
    return _micros_interval(column(col))


def _micros_interval(micros):
    """The long expression ``micros`` of microseconds as a day-to-second interval."""
    # Whole days (toward zero) and the signed rest in seconds, both exact: the
    # division is decimal and the rest keeps its six decimals.
    days = (micros.cast(_MICROS_DECIMAL) / sf.lit(MICROS_PER_DAY)).cast("long")
    seconds = (micros % sf.lit(MICROS_PER_DAY)).cast(_MICROS_DECIMAL) / sf.lit(MICROS_PER_SECOND)
    return sf.make_dt_interval(days, sf.lit(0), sf.lit(0), seconds)


def _seconds_to_micros(col: str):
    """The number column ``col`` of seconds as whole microseconds; NaN and infinities become null."""
    seconds = column(col)
    # What Spark's cast of seconds to a timestamp counts (microseconds truncated
    # toward zero), without that cast, which ANSI mode refuses.
    finite = ~sf.isnan(seconds) & ~seconds.isin(*INFINITIES)
    return sf.when(finite, (seconds * sf.lit(MICROS_PER_SECOND)).cast("long"))


def seconds_to_timestamp(col: str):
    """The number column ``col`` of seconds as a timestamp; NaN and infinities become null."""
    return sf.timestamp_micros(_seconds_to_micros(col))


def seconds_to_local_timestamp(col: str, local_as_utc=True):
    """The number column ``col`` of seconds as a local timestamp; NaN and infinities become null.

    With ``local_as_utc`` the wall clock that many seconds after 1970-01-01 00:00;
    without, the wall clock of that instant in the session time zone.
    """
    micros = _seconds_to_micros(col)
    if local_as_utc:
        return _local_epoch() + _micros_interval(micros)
    return sf.timestamp_micros(micros).cast(ps.types.TimestampNTZType())


def seconds_to_date(col: str, local_as_utc=True):
    """The number column ``col`` of seconds as a date.

    With ``local_as_utc`` the UTC day that holds that many seconds after the epoch
    (a day number, whatever the session's zone); without, the date of that instant
    in the session time zone.
    """
    if local_as_utc:
        days = sf.floor(column(col) / sf.lit(SECONDS_PER_DAY)).cast("int")
        return sf.date_from_unix_date(days)
    return sf.from_unixtime(column(col)).cast(ps.types.DateType())


def seconds_to_datetime(col: str, working_type, raw_type, local_as_utc=True):
    """The seconds column ``col`` (of the working type ``working_type``) back as the caller's
    date or timestamp type ``raw_type``; ``local_as_utc`` as ``datetime_to_seconds`` read it."""
    if working_type not in (ps.types.DoubleType(), ps.types.FloatType(), ps.types.LongType()):
        raise NotImplementedError(
            f"Unsupported type {working_type} for column conversion to TimestampType()/\n"
            "                DateType().Only supported for FloatType() and DoubleType(), LongType()."
        )
    if isinstance(raw_type, ps.types.TimestampType):
        return seconds_to_timestamp(col)
    if isinstance(raw_type, ps.types.TimestampNTZType):
        return seconds_to_local_timestamp(col, local_as_utc)
    if isinstance(raw_type, ps.types.DateType):
        return seconds_to_date(col, local_as_utc)
    raise NotImplementedError(
        f"Column {col} - Conversion from {working_type} to {raw_type} not yet supported during postprocessing."
    )
