"""Spark column expressions between dates, timestamps and intervals and the numbers the
Spark data interface works with: seconds for timestamps and dates, microseconds for
day-time intervals. Native expressions only, so they run inside Spark's own code; each
reads the column of the given name."""
import pyspark.sql as ps
import pyspark.sql.functions as sf

MICROS_PER_SECOND = 1_000_000
MICROS_PER_DAY = 86_400_000_000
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


def interval_to_micros(col: str):
    """The day-time interval column ``col`` as a long count of microseconds."""
    # Whatever the interval's fields, as seconds first: casting an interval to a
    # number counts it in its last field (hours for an HOUR interval). The whole
    # seconds and the sub-second part are then turned into microseconds apart,
    # in integers and exact decimals, so no span loses a microsecond.
    seconds = column(col).cast(_SECOND_INTERVAL)
    whole_seconds = seconds.cast("long")
    sub_second = (seconds - whole_seconds.cast(_SECOND_INTERVAL)).cast(_SUB_SECOND_DECIMAL)
    return whole_seconds * sf.lit(MICROS_PER_SECOND) + (sub_second * sf.lit(MICROS_PER_SECOND)).cast("long")


def datetime_to_seconds(col: str, col_spark_type):
    """The date or timestamp column ``col`` as seconds since the epoch; None for a column of another type.

    A date gives the whole seconds of its midnight in the session time zone, a
    timestamp a double with its microseconds.
    """
    source = column(col)
    # Microseconds to seconds as Spark's own cast of a timestamp to a double does
    # it; that cast itself is refused under ANSI mode.
    if isinstance(col_spark_type, ps.types.DateType):
        return sf.unix_timestamp(source)
    if isinstance(col_spark_type, ps.types.TimestampType):
        return sf.unix_micros(source) / sf.lit(float(MICROS_PER_SECOND))
    if isinstance(col_spark_type, ps.types.TimestampNTZType):
        return sf.unix_micros(sf.to_timestamp(source)) / sf.lit(float(MICROS_PER_SECOND))
    return None


def micros_to_interval(col: str):
    """The long column ``col`` of microseconds as a day-to-second interval."""
    micros = column(col)
    # Whole days (toward zero) and the signed rest in seconds, both exact: the
    # division is decimal and the rest keeps its six decimals.
    days = (micros.cast(_MICROS_DECIMAL) / sf.lit(MICROS_PER_DAY)).cast("long")
    seconds = (micros % sf.lit(MICROS_PER_DAY)).cast(_MICROS_DECIMAL) / sf.lit(MICROS_PER_SECOND)
    return sf.make_dt_interval(days, sf.lit(0), sf.lit(0), seconds)


def seconds_to_timestamp(col: str):
    """The number column ``col`` of seconds as a timestamp; NaN and infinities become null."""
    seconds = column(col)
    # What Spark's cast of seconds to a timestamp gives (microseconds truncated
    # toward zero), without that cast, which ANSI mode refuses.
    finite = ~sf.isnan(seconds) & ~seconds.isin(*INFINITIES)
    return sf.timestamp_micros(sf.when(finite, (seconds * sf.lit(MICROS_PER_SECOND)).cast("long")))


def seconds_to_date(col: str):
    """The number column ``col`` of seconds as the date of that instant in the session time zone."""
    return sf.from_unixtime(column(col)).cast(ps.types.DateType())
