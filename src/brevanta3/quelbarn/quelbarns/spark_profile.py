"""The fit check's reading of a Spark frame: what each column holds beyond the profile of
its meta (missing values of unlisted kinds, unknown categories, values outside the
profiled range) and the rows of each value its meta lists, every column in one aggregate
job, and the Spark expressions it is made of. Native expressions only: no Python runs
per row."""
import datetime

import pyspark.sql as ps
import pyspark.sql.functions as sf

from brevanta3.quelbarn.quelbarn import ColumnFindings, _few
from brevanta3.quelbarn.quelbarns.spark_times import INFINITIES, column as named_column
from brevanta3.utils.obelraski import isin, isnan

# Categories up to this many are checked against literals in the fit check; more are
# joined as a broadcast table.
LITERAL_CATEGORIES_LIMIT = 200
_TIME_TYPES = (ps.types.TimestampType, ps.types.TimestampNTZType, ps.types.DateType, ps.types.DayTimeIntervalType)


def present_values(column, missing_values: list):
    """True where a cell of ``column`` is none of ``missing_values``.

    A null is missing when the list holds None, a NaN when it holds a NaN, and any
    other cell when it equals a listed ordinary value. Runs inside Spark, with no
    Python per row.
    """
    condition = sf.lit(True)
    for missing_value in missing_values:
        if missing_value is None:
            condition = condition & column.isNotNull()
        elif isinstance(missing_value, float) and missing_value != missing_value:
            condition = condition & ~sf.isnan(column)
        else:
            condition = condition & ~column.eqNullSafe(sf.lit(missing_value))
    return condition


def finite_or_null(col: str, spark_type):
    """Column ``col`` of type ``spark_type`` with its infinities as nulls (a float column's), under its own name."""
    column = named_column(col)
    if spark_type.typeName() in ("float", "double"):
        return sf.when(~column.isin(*INFINITIES), column).alias(col)
    return column.alias(col)


def profile_findings(frame, schema: dict, type_missing_values: dict, profiles: dict) -> dict:
    """What each column of ``profiles`` holds beyond its profile (``ColumnFindings`` by column).

    ``frame`` is the working frame, ``schema`` its Spark type by column, and
    ``type_missing_values`` the possible missing values by Spark type. Every column's
    counts and extremes come from one aggregate: one job reads the frame once; a few
    unknown values to show in an error take a second.
    """
    aggregates = []
    slots = {}
    unknown_conditions = {}
    for col, profile in profiles.items():
        column = named_column(col)
        type_missing = type_missing_values[schema[col]]
        # The batches carry a missing cell only of a kind that the meta lists.
        uncarried = [value for value in type_missing if not isin(value, profile.listed)]
        if uncarried:
            slots[(col, "missing")] = len(aggregates)
            aggregates.append(sf.count(sf.when(~present_values(column, uncarried), sf.lit(1))))
        if not profile.check_values:
            continue
        listed = [value for value in profile.listed if _is_spark_literal(value)]
        present = present_values(column, list(type_missing) + listed)
        # The rows of each listed value, for the frame's missing shares; a pandas marker holds none.
        slots[(col, "listed")] = []
        for value in profile.listed:
            if _is_spark_literal(value):
                slots[(col, "listed")].append(len(aggregates))
                aggregates.append(sf.count(sf.when(~present_values(column, [value]), sf.lit(1))))
            else:
                slots[(col, "listed")].append(None)
        if profile.categories is not None:
            if len(profile.categories) <= LITERAL_CATEGORIES_LIMIT:
                known = column.isin(*profile.categories)
            else:
                frame, known = joined_known_values(frame, col, schema[col], profile.categories)
            unknown_conditions[col] = present & ~known
            slots[(col, "unknown")] = len(aggregates)
            aggregates.append(sf.count(sf.when(unknown_conditions[col], sf.lit(1))))
        elif profile.value_range is not None:
            slots[(col, "range")] = len(aggregates)
            aggregates.append(sf.min(sf.when(present, column)))
            aggregates.append(sf.max(sf.when(present, column)))
    row = frame.select(*aggregates).collect()[0] if aggregates else ()
    findings = {}
    for col in profiles:
        uncarried = row[slots[(col, "missing")]] if (col, "missing") in slots else 0
        unknown, unknown_rows, low, high = [], 0, None, None
        if (col, "unknown") in slots:
            unknown_rows = row[slots[(col, "unknown")]]
            if unknown_rows:
                # Only on the way to an error: a few of the values, from a second job.
                shown = frame.where(unknown_conditions[col]).select(named_column(col)).limit(100).collect()
                unknown = _few(list(dict.fromkeys(value for (value,) in shown)))
        if (col, "range") in slots:
            low, high = row[slots[(col, "range")]], row[slots[(col, "range")] + 1]
        listed_rows = tuple(0 if slot is None else row[slot] for slot in slots.get((col, "listed"), ()))
        findings[col] = ColumnFindings(uncarried, unknown, unknown_rows, low, high, listed_rows)
    return findings


def category_shares(counts: dict, categories: list):
    """Each of ``categories``' share of the present values that ``counts`` (rows by value) holds, as
    the interface's frequencies divide them; None when it holds none."""
    total = sum(counts.values())
    if not total:
        return None
    return [counts.get(category, 0) / total for category in categories]


def _is_spark_literal(value) -> bool:
    """Whether a value a meta lists can stand in a Spark expression. A pandas marker (pd.NA, NaT) of
    metas made from a pandas frame cannot; the cells it stood for are nulls and NaN."""
    return value is None or isinstance(value, float) or not isnan(value)


def joined_known_values(frame, col: str, spark_type, categories: list) -> tuple:
    """``frame`` with a flag that marks the rows whose ``col`` (of ``spark_type``) is one of ``categories``, and the flag.

    Thousands of literals in one expression cost a call to the JVM each and slow the
    analysis of the plan; a broadcast table of the categories costs neither, and its
    join keeps the check in the same aggregate job.
    """
    key = f"_known_{len(frame.columns)}"
    flag = key + "_flag"
    known = frame.sparkSession.createDataFrame(
        [(value,) for value in categories], ps.types.StructType([ps.types.StructField(key, spark_type)])
    ).withColumn(flag, sf.lit(True))
    joined = frame.join(sf.broadcast(known), on=named_column(col) == sf.col(key), how="left")
    return joined, sf.col(flag).isNotNull()


def shown_value(raw_type, value):
    """``value`` of a column of the caller's type ``raw_type``, read in the working frame's unit, as an
    error shows it: a date, timestamp or interval for a time column, else the value itself."""
    if value is None or not isinstance(raw_type, _TIME_TYPES):
        return value
    if isinstance(raw_type, ps.types.DayTimeIntervalType):
        return datetime.timedelta(microseconds=int(value))
    shown = datetime.datetime(1970, 1, 1) + datetime.timedelta(seconds=float(value))
    return shown.date() if isinstance(raw_type, ps.types.DateType) else shown
