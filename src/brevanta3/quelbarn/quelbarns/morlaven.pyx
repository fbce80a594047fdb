"""The data interface over a Spark DataFrame."""
from functools import cached_property, lru_cache, partial
from typing import TYPE_CHECKING, Any, Dict, List

import numpy as np
import pyspark.sql as ps
import pyspark.sql.functions as sf
import tensorflow as tf
from pyspark.context import SparkContext
from pyspark.sql import Window

from brevanta3.column_type import MISSING_TEXT_PLACEHOLDER, ColumnType
from brevanta3.quelbarn.quelbarn import DataInterface, _replace_spaces, pass_through
from brevanta3.quelbarn.quelbarns import spark_batches, spark_profile, spark_times
from brevanta3.utils.bosqueral import spark_frame_from_arrow, stream_arrow_batches
from brevanta3.utils.obelraski import isin

if TYPE_CHECKING:
    from brevanta3.meta import MetaCollection  # no-cython-lint (read in string annotations)

# Rows the driver fetches per Spark job when it streams training batches.
_STREAM_ROWS_PER_PART = 1 << 19
# Columns with at most this many distinct values have their frequencies counted
# together, in one Spark job, when the first of them is asked for.
_SHARED_FREQUENCIES_LIMIT = 10_000
_NUMERIC_TYPE_NAMES = ("integer", "long", "float", "double")
_QUANTILE_TYPE_NAMES = (
    "integer", "long", "float", "double", "timestamp", "timestamp_ntz", "date", "daytimeinterval"
)


_SPARK_TYPES = (
    # Spark type, TensorFlow type, numpy type, column type, possible missing values, replacement.
    # Times travel as seconds (spark_times): a timestamp since the epoch, a local timestamp
    # its wall clock and a date its midnight, both read in UTC whatever the session's zone
    # (so a date is whole days); an interval is converted to microseconds before any batch
    # is made, so it has no TensorFlow or numpy type of its own.
    (ps.types.IntegerType(), tf.dtypes.int32, np.int32, ColumnType.INTEGER, [None], 0),
    (ps.types.LongType(), tf.dtypes.int64, np.int64, ColumnType.LONG, [None], 0),
    (ps.types.FloatType(), tf.dtypes.float32, np.float32, ColumnType.FLOAT, [np.nan, None], 0.0),
    (ps.types.DoubleType(), tf.dtypes.float64, np.float64, ColumnType.DOUBLE, [np.nan, None], 0.0),
    (ps.types.StringType(), tf.dtypes.string, np.string_, ColumnType.STRING, [None], MISSING_TEXT_PLACEHOLDER),
    (ps.types.BooleanType(), tf.dtypes.bool, np.bool_, ColumnType.BOOLEAN, [None], False),
    (ps.types.TimestampType(), tf.dtypes.float64, np.float64, ColumnType.DATETIME, [None], 0.0),
    (ps.types.TimestampNTZType(), tf.dtypes.float64, np.float64, ColumnType.DATETIME, [None], 0.0),
    (ps.types.DateType(), tf.dtypes.int64, np.int64, ColumnType.DATE, [None], 0.0),
    (ps.types.DayTimeIntervalType(), None, None, ColumnType.LONG, [None], 0),
    # Narrow integers are read as integers (cast before any statistic) and given back in
    # their own type, which holds every value sampled for them.
    (ps.types.ByteType(), None, None, ColumnType.INTEGER, [None], 0),
    (ps.types.ShortType(), None, None, ColumnType.INTEGER, [None], 0),
)
_NARROW_INTEGER_TYPES = (ps.types.ByteType, ps.types.ShortType)


class SparkDataInterface(DataInterface):
    """Data interface for Spark data frames.

    It lets the library work with data sets that do not fit into memory: every
    statistic is a Spark job, and training batches are streamed through the
    driver one partition at a time.

    Example:
        >>> from pyspark.sql import SparkSession
        >>> from brevanta3.utils.docs import get_example_pandas_df
        >>> spark = SparkSession.builder.master("local[4]").getOrCreate()
        >>> df = spark.createDataFrame(get_example_pandas_df()[["age", "gender", "income"]])
        >>> SparkDataInterface(df).columns
        ['age', 'gender', 'income']
    """

    frame_kind = "Spark"
    frame_keywords = ("spark",)
    # Whether dates and local timestamps are read in UTC (spark_times). Every interface
    # made now sets it; one pickled before it existed reads them through the session time
    # zone, as it was trained and as it sampled then, so this default stays false.
    _local_times_as_utc = False

    # The type tables by Spark type, all read from the one table above.
    _type_map_tf: Dict[ps.types.DataType, tf.DType] = {
        spark_type: tf_type for spark_type, tf_type, _, _, _, _ in _SPARK_TYPES if tf_type is not None
    }
    _type_map_np: Dict[ps.types.DataType, Any] = {
        spark_type: np_type for spark_type, _, np_type, _, _, _ in _SPARK_TYPES if np_type is not None
    }
    _column_type_map: Dict[ps.types.DataType, ColumnType] = {
        spark_type: column_type for spark_type, _, _, column_type, _, _ in _SPARK_TYPES
    }
    _missing_values_type_map: Dict[ps.types.DataType, List[Any]] = {
        spark_type: missing_values for spark_type, _, _, _, missing_values, _ in _SPARK_TYPES
    }
    _missing_value_type_replacement: Dict[ps.types.DataType, Any] = {
        spark_type: replacement for spark_type, _, _, _, _, replacement in _SPARK_TYPES
    }

    def __init__(self, df, auto_repartition: bool = True, quantile_error: float = 0.1):
        quantile_error = float(quantile_error)
        if not 0 < quantile_error < 1:
            raise ValueError(f"`quantile_error` must obey 0 < x < 1. Provided: {quantile_error}")
        if not isinstance(df, ps.DataFrame):
            raise TypeError(f"SparkDataInterface reads a Spark DataFrame, but was given {self._type_name(df)}.")
        self._quantile_error = quantile_error
        caller_names = list(df.columns)
        # A session that resolves names regardless of case finds A and a ambiguous.
        case_sensitive = str(df.sparkSession.conf.get("spark.sql.caseSensitive", "false")).lower() == "true"
        safe_names = self._unique_safe_names(caller_names, fold_case=not case_sensitive)
        self.column_name_mapping = dict(zip(safe_names, caller_names))
        # One projection by position: it renames each column alone, whatever its
        # name holds, and leaves a frame whose names are all safe untouched.
        self._df_raw = df.toDF(*safe_names) if safe_names != caller_names else df
        invalid_names = self._get_any_invalid_names(self._df_raw)
        if invalid_names:
            raise ValueError(f"columns {invalid_names} cannot contain character '`'")
        if self.num_rows < 1:
            raise ValueError("The PySpark DataFrame is empty. Cannot create SparkDataInterface.")
        ideal_num_partitions = self._get_ideal_num_partitions()
        if auto_repartition:
            self._df_raw = self._df_raw.repartition(ideal_num_partitions)
        self._local_times_as_utc = True
        self._df = self._apply_spark_preprocessing(self._df_raw)
        self._type_to_missing_value_filter_map = {
            dtype: partial(SparkDataInterface._present_values, missing_values=missing_values)
            for dtype, missing_values in self._missing_values_type_map.items()
        }
        self._forget_statistics()
        super().__init__()

    @staticmethod
    def _unique_safe_names(names: list, fold_case=False) -> list:
        """The safe name of each caller's column, one per column and never shared.

        A name that is safe already keeps it; a name whose safe form is taken gets
        the first free numbered form, so no two columns merge into one. With
        ``fold_case``, names that differ only by case count as the same (safe
        names are ASCII, so lower case is Spark's own comparison).
        """
        key = str.lower if fold_case else pass_through
        safe = [_replace_spaces(str(name)) for name in names]
        unique = [None] * len(names)
        taken = set()
        for position, name in enumerate(names):
            if name == safe[position] and key(name) not in taken:
                unique[position] = name
                taken.add(key(name))
        for position, candidate_base in enumerate(safe):
            if unique[position] is not None:
                continue
            separator = "" if candidate_base.endswith("_") else "_"
            candidate = candidate_base
            counter = 1
            while key(candidate) in taken:
                candidate = candidate_base + separator + str(counter)
                counter += 1
            unique[position] = candidate
            taken.add(key(candidate))
        return unique

    def read_times_as(self, previous) -> None:
        # A synthesizer trained before the UTC reading was profiled through the session zone,
        # and goes on training so; a pandas interface reads naive times as UTC.
        as_utc = getattr(previous, "_local_times_as_utc", True)
        if as_utc != self._local_times_as_utc:
            # The working types stay: dates are long seconds and local timestamps double ones either way.
            self._local_times_as_utc = as_utc
            self._df = self._apply_spark_preprocessing(self._df_raw)
            self._forget_statistics()

    def _get_missing_values_column_map(self) -> Dict[str, List[Any]]:
        return self._missing_values_by_schema(self._schema)

    @property
    def raw_dataframe(self):
        return self._df_raw

    @staticmethod
    def _not_in_missing_values(col, missing_values: list) -> bool:
        return not isin(col, missing_values)

    _present_values = staticmethod(spark_profile.present_values)

    _column = staticmethod(spark_times.column)

    @cached_property
    def columns(self) -> List[str]:
        return list(self._schema.keys())

    @cached_property
    def num_rows(self) -> int:
        return self._df_raw.count()

    @cached_property
    def _schema_raw(self) -> Dict[str, ps.types.DataType]:
        return {field.name: field.dataType for field in self._df_raw.schema.fields}

    @cached_property
    def _schema(self) -> Dict[str, ps.types.DataType]:
        return {field.name: field.dataType for field in self._working_fields}

    @cached_property
    def _working_fields(self) -> List[ps.types.StructField]:
        """The fields of the frame the interface works on (times as numbers), with their nullability."""
        return list(self._df.schema.fields)

    def _integer_type_of(self, col: str) -> tuple:
        raw_type = self._schema_raw[col]
        width = {"byte": np.int8, "short": np.int16, "integer": np.int32, "long": np.int64}.get(raw_type.typeName())
        if width is None:
            return None
        return raw_type.typeName(), int(np.iinfo(width).min), int(np.iinfo(width).max)

    def expand_datetime(self, col: str, exogenous_features: list):
        type_name = self._schema_raw[col].typeName()
        if type_name not in ("timestamp", "date", "timestamp_ntz"):
            raise ValueError(f"Cannot expand column {col} which has type {type_name}")
        feature_methods = {
            "second": sf.second,
            "minute": sf.minute,
            "hour": sf.hour,
            "dow": sf.dayofweek,
            "day": sf.dayofmonth,
            "month": sf.month,
            "year": sf.year,
        }
        if any(feature not in feature_methods for feature in exogenous_features):
            raise ValueError(
                f"Cannot expand column {col} with exogenous features {exogenous_features}. "
                f"Valid exogenous features are {list(feature_methods)}"
            )
        source = self._column(col)
        features = [
            feature_methods[feature](source).alias(self.get_safe_name(col=col, name_postfix=feature))
            for feature in exogenous_features
        ]
        return self._df_raw.select(*features)

    @lru_cache
    def get_quantiles(self, cols: tuple, num_quantiles: int) -> Dict[str, List[float]]:
        if num_quantiles <= 0:
            raise ValueError(f"`num_quantiles` must be greater than 0. Provided: {num_quantiles}")
        self.assert_column_names_exist(cols, "Cannot fetch quantiles for columns that are not in the dataset.")
        messages = []
        for col in cols:
            type_name = self._schema[col].typeName()
            if type_name not in _QUANTILE_TYPE_NAMES:
                messages.append(f"Cannot calculate quantiles for column '{col}' which has type {type_name}.")
            if self.get_nunique(col=col) == 0:
                raise ValueError(f"Cannot calculate quantiles for column '{col}' which contains no numerical values.")
        if messages:
            raise ValueError("\n".join(messages))
        if num_quantiles == 1:
            return {col: [self.get_max_value(col)] for col in cols}
        # Probability 0 rides along for the value range: Spark answers 0 and 1 with the
        # exact minimum and maximum, in the same job. It is not one of the quantiles.
        probabilities = [0.0] + [i / num_quantiles for i in range(1, num_quantiles + 1)]
        relative_error = self._quantile_error / num_quantiles
        # Infinities are no point of a continuous distribution: like nulls and NaN
        # (which Spark leaves out itself) they are kept out of the quantiles.
        finite = self._df.select(*[self._finite_or_null(col) for col in cols])
        quantiles = finite.approxQuantile(
            col=["`" + col + "`" for col in cols], probabilities=probabilities, relativeError=relative_error
        )
        # A column of infinities alone has nothing left; its quantiles are NaN, as the
        # pandas interface gives them, and the infinities go through its missing values.
        result = {}
        for col, column in zip(cols, quantiles):
            self._value_ranges[col] = (column[0], column[-1]) if column else (None, None)
            result[col] = column[1:] or [float("nan")] * num_quantiles
        return result

    def get_value_range(self, col: str) -> tuple:
        """The smallest and the largest finite present value of ``col``, in the working frame's unit.

        Read from the quantile job when the quantiles of the column were asked for,
        else one job of its own; (None, None) when the column has no finite value.
        """
        if col not in self._value_ranges:
            # NaN sorts above every number in Spark; approxQuantile leaves it out, so must this.
            finite = sf.when(self._present(col), self._finite_or_null(col))
            row = self._df.select(sf.min(finite), sf.max(finite)).collect()[0]
            self._value_ranges[col] = (row[0], row[1])
        return self._value_ranges[col]

    # The fit check's aggregate lives in `spark_profile`.

    def _profile_findings(self, profiles: dict) -> dict:
        return spark_profile.profile_findings(self._df, self._schema, self._missing_values_type_map, profiles)

    def _category_shares(self, profiles: dict) -> dict:
        # One more job, a grouping as the frequencies were counted, once the frame has passed.
        counts = self._count_values(list(profiles))
        return {col: spark_profile.category_shares(counts[col], profile.categories) for col, profile in profiles.items()}

    def _joined_known_values(self, frame, col: str, categories: list) -> tuple:
        return spark_profile.joined_known_values(frame, col, self._schema[col], categories)

    def _shown_value(self, col: str, value, is_category=False):
        return spark_profile.shown_value(self._schema_raw[col], value)

    def _finite_or_null(self, col: str):
        return spark_profile.finite_or_null(col, self._schema[col])

    def _get_quantiles(self, col: str, num_quantiles: int, possible_missing_values: tuple) -> List[float]:
        return []

    @lru_cache
    def get_categories(self, col: str) -> list:
        self.assert_column_names_exist([col], "Cannot fetch categories for columns that are not in the dataset.")
        return list(self._get_frequencies_as_dict(col).keys())

    @lru_cache
    def get_frequencies(self, col: str) -> List[float]:
        self.assert_column_names_exist([col], "Cannot fetch frequencies for columns that are not in the dataset.")
        if self.num_rows - self.get_missing_value_count(col) == 0:
            raise ValueError(f"Cannot get frequencies for column '{col}' which only contains missing values.")
        return list(self._get_frequencies_as_dict(col).values())

    @lru_cache
    def _get_frequencies_as_dict(self, col: str) -> Dict[Any, float]:
        counts = self._value_counts(col)
        total = sum(counts.values())
        return {value: count / total for value, count in counts.items()}

    def _value_counts(self, col: str) -> dict:
        """The count of each present value of ``col``, in Spark's group order.

        Counted together with every other column of few distinct values that has
        not been counted yet: one Spark job (which reads the frame once) serves
        them all, where one job per column would read it once each.
        """
        if self._value_counts_map is None:
            self._value_counts_map = {}
        if col not in self._value_counts_map:
            few = [
                other for other in self.columns
                if other != col and other not in self._value_counts_map
                and self._nunique_map()[other] <= _SHARED_FREQUENCIES_LIMIT
            ]
            self._value_counts_map.update(self._count_values([col] + few))
        return self._value_counts_map[col]

    def _count_values(self, cols: list) -> dict:
        types = [self._schema[col] for col in cols]
        # Every row becomes one entry per column, holding that column's value in a
        # slot of its own (so each keeps its type) and whether it is present; one
        # grouping of the entries then counts every column in a single read.
        entries = []
        for position, col in enumerate(cols):
            slots = [
                (self._column(col) if other == position else sf.lit(None).cast(types[other])).alias(f"v{other}")
                for other in range(len(cols))
            ]
            # The missing values are left out inside Spark, so only present values come back.
            present = self._present(col).alias("present")
            entries.append(sf.struct(sf.lit(position).alias("column"), present, *slots))
        exploded = self._df.select(sf.explode(sf.array(*entries)).alias("entry")).select("entry.*")
        slots = [f"v{position}" for position in range(len(cols))]
        counted = exploded.where(sf.col("present")).groupby("column", *slots).count()
        counts = {col: {} for col in cols}
        for row in counted.collect():
            position = row[0]
            counts[cols[position]][row[1 + position]] = row[-1]
        return counts

    def _present(self, col: str):
        """True where the cell of ``col`` is none of its type's possible missing values."""
        return self._type_to_missing_value_filter_map[self._schema[col]](self._column(col))

    def _check_numeric(self, col: str, existence_text: str, statistic: str, empty_message: str) -> None:
        self.assert_column_names_exist([col], existence_text)
        type_name = self._schema[col].typeName()
        if type_name not in _NUMERIC_TYPE_NAMES:
            raise ValueError(f"Cannot calculate {statistic} for column '{col}' which has type {type_name}.")
        if self.get_nunique(col=col) == 0:
            raise ValueError(empty_message.format(col=col))

    def get_unique_diff(self, col: str) -> list:
        self._check_numeric(
            col,
            "Cannot fetch diffs for columns that are not in the dataset.",
            "diffs",
            "Cannot calculate diffs for column '{col}' which contains no numerical values.",
        )
        column = self._column(col)
        integral = self._schema[col].typeName() in ("integer", "long")
        if integral:
            # As decimals: a long difference of values far apart would wrap.
            column = column.cast(ps.types.DecimalType(20, 0))
        differences = self._df.withColumn(col, column - sf.lag(column, 1).over(Window.orderBy(column)))
        column = self._column(col)
        kept = differences.where(column.isNotNull() & ~sf.isnan(column)).select(column).distinct()
        return [int(row[0]) if integral else row[0] for row in kept.collect()]

    @lru_cache
    def get_min_value(self, col: str):
        self._check_numeric(
            col,
            "Cannot get min value for columns that are not in the dataset.",
            "min",
            "Cannot get min for column '{col}' which contains no numerical values.",
        )
        return self._value_range(col)[0]

    @lru_cache
    def get_max_value(self, col: str):
        self._check_numeric(
            col,
            "Cannot get max value for columns that are not in the dataset.",
            "max",
            "Cannot get max for column '{col}' which contains no numerical values.",
        )
        return self._value_range(col)[1]

    @lru_cache
    def _value_range(self, col: str) -> tuple:
        """The smallest and largest present value of ``col``, in one Spark job.

        Missing cells are masked to null and skipped by both aggregates, so no
        filler value is ever cast into the column's type (which ANSI mode refuses).
        """
        present = sf.when(self._present(col), self._column(col))
        row = self._df.select(sf.min(present), sf.max(present)).collect()[0]
        return row[0], row[1]

    @lru_cache
    def get_missing_value_frequencies(self, col: str) -> List[float]:
        """Returns a list of frequencies for the distinct missing values types in a column."""
        self.assert_column_names_exist(
            [col], "Cannot fetch missing value frequencies for columns that are not in the dataset."
        )
        if not self._missing_value_frequency_map:
            self._extract_missing_value_count_and_frequency_map()
        return [frequency for frequency in self._missing_value_frequency_map[col].values() if frequency != 0]

    def _extract_missing_value_count_and_frequency_map(self) -> None:
        """Extract missing value count and frequency for all columns and save in object state."""
        expressions = []
        for col in self._df.columns:
            column = self._column(col)
            for missing_value in self._counted_missing_values(col):
                is_missing = ~SparkDataInterface._present_values(column, [missing_value])
                alias = f"(`{col}`, {missing_value})"
                expressions.append(sf.count(sf.when(is_missing, sf.lit(1))).alias(alias))
        row = self._df.select(*expressions).collect()[0]
        missing_value_count_map = {}
        position = 0
        for col in self._df.columns:
            missing_values = self._counted_missing_values(col)
            counts = {}
            for missing_value in missing_values:
                counts[missing_value] = row[position]
                position += 1
            missing_value_count_map[col] = counts
        count_all_missing_values_map = {col: sum(counts.values()) for col, counts in missing_value_count_map.items()}
        missing_value_frequency_map = {}
        for col, counts in missing_value_count_map.items():
            total = count_all_missing_values_map[col]
            if total != 0:
                missing_value_frequency_map[col] = {value: count / total for value, count in counts.items()}
        self._missing_value_count_map = missing_value_count_map
        self._count_all_missing_values_map = count_all_missing_values_map
        self._missing_value_frequency_map = missing_value_frequency_map

    def _counted_missing_values(self, col: str) -> list:
        """The values the missing-value pass counts in ``col``: its type's, then the infinities of a float column.

        An infinity is no point of a continuous distribution; counted here, a column
        that holds one lists it among its missing values, so the indicator carries it
        through training and gives it back in its share.
        """
        missing_values = self._missing_values_type_map[self._schema[col]]
        if self._schema[col].typeName() in ("float", "double"):
            return missing_values + [-np.inf, np.inf]
        return missing_values

    @lru_cache
    def get_nunique(self, col: str) -> int:
        self.assert_column_names_exist([col], "Cannot fetch nunique for columns that are not in the dataset.")
        return self._count_distinct_present(col)

    def _count_distinct_present(self, col: str) -> int:
        return self._nunique_map()[col]

    def _nunique_map(self) -> Dict[str, int]:
        """The number of distinct present values of every column, from one Spark job.

        The metadata inference asks nearly every column; one aggregate over all of
        them reads the frame once, where a job per column would read it once each
        (and the positional and keyword forms of get_nunique, which the memo keeps
        apart, share it too).
        """
        if self._nunique_by_column is None:
            counts = [
                sf.count_distinct(sf.when(self._present(col), self._column(col))).alias(col) for col in self.columns
            ]
            row = self._df.select(*counts).collect()[0]
            self._nunique_by_column = dict(zip(self.columns, row))
        return self._nunique_by_column

    def get_column_dtype(self, col: str) -> ColumnType:
        self.assert_column_names_exist([col], "Cannot fetch dtype for columns that are not in the dataset.")
        spark_type = self._schema_raw[col]
        if spark_type not in self._column_type_map:
            raise ValueError(
                f"Cannot fetch dtype for column {col} of spark dataType {spark_type} "
                "as internal mapping for this dataType is not supported."
            )
        return ColumnType(self._column_type_map[spark_type])

    @lru_cache
    def get_missing_value_count(self, col: str) -> int:
        """Returns the total number of all missing values in a column."""
        self.assert_column_names_exist([col], "Cannot fetch nan count for columns that are not in the dataset.")
        if not self._count_all_missing_values_map:
            self._extract_missing_value_count_and_frequency_map()
        return self._count_all_missing_values_map[col]

    def get_unique_missing_values(self, col: str) -> list:
        """Returns a list of the distinct missing value types in a column."""
        self.assert_column_names_exist(
            [col], "Cannot fetch unique missing values for columns that are not in the dataset."
        )
        if not self._missing_value_frequency_map:
            self._extract_missing_value_count_and_frequency_map()
        return [value for value, frequency in self._missing_value_frequency_map[col].items() if frequency != 0]

    def is_duration(self, col: str) -> bool:
        return isinstance(self._schema_raw[col], ps.types.DayTimeIntervalType)

    def get_time_grid(self, col: str, steps: tuple, tolerance: float) -> tuple:
        # One aggregate per step in one job, instead of the intervals, which sort the
        # whole column in one partition. An interval is read in microseconds, and so
        # are its quantiles and its grid.
        if self.is_duration(col):
            steps = tuple(step * spark_times.MICROS_PER_SECOND for step in steps)
            tolerance = tolerance * spark_times.MICROS_PER_SECOND
        origin = float(self.get_min_value(col))
        offsets = sf.when(self._present(col), self._column(col)) - sf.lit(origin)
        distances = [sf.max(sf.abs(offsets - sf.round(offsets / sf.lit(step)) * sf.lit(step))) for step in steps]
        row = self._df.select(*distances).collect()[0]
        for step, distance in zip(steps, row):
            if distance is None or distance <= tolerance:
                return step, origin
        return None, origin

    @staticmethod
    def _get_any_invalid_names(df) -> List[str]:
        return [name for name in df.columns if "`" in name]

    def _get_ideal_num_partitions(self) -> int:
        # Five partitions per unit of parallelism, so that every executor has work;
        # one partition is assumed to fit in an executor's memory.
        return 5 * SparkContext.getOrCreate().defaultParallelism

    def _apply_spark_preprocessing(self, df):
        for col, spark_type in self._schema_raw.items():
            if isinstance(spark_type, (ps.types.DateType, ps.types.TimestampType, ps.types.TimestampNTZType)):
                df = SparkDataInterface._preprocess_datetime_column(df, col, spark_type, self._local_times_as_utc)
            elif isinstance(spark_type, ps.types.DayTimeIntervalType):
                df = SparkDataInterface._preprocess_timedelta_column(df, col)
            elif isinstance(spark_type, _NARROW_INTEGER_TYPES):
                df = df.withColumn(col, spark_times.column(col).cast(ps.types.IntegerType()))
        return df

    @staticmethod
    def _preprocess_timedelta_column(df, col: str):
        data_type = df.schema[col].dataType
        if not isinstance(data_type, ps.types.DayTimeIntervalType):
            raise AssertionError(
                f"Cannot run timedelta preprocessing on column {col} of type {data_type} as this is not a timedelta column."
            )
        return df.withColumn(col, spark_times.interval_to_micros(col))

    @staticmethod
    def _preprocess_datetime_column(df, col: str, col_spark_type, local_as_utc=True):
        data_type = df.schema[col].dataType
        if not isinstance(data_type, (ps.types.DateType, ps.types.TimestampType, ps.types.TimestampNTZType)):
            raise AssertionError(
                f"Cannot run datetime preprocessing on column {col} of type {data_type} as this is not a datetime column."
            )
        converted = spark_times.datetime_to_seconds(col, col_spark_type, local_as_utc)
        return df if converted is None else df.withColumn(col, converted)

    def _apply_spark_postprocessing(self, df):
        converted = self._postprocessed_columns(df)
        if not converted:
            return df
        return df.select(*[converted.get(col, self._column(col)).alias(col) for col in df.columns])

    def _postprocessed_columns(self, df) -> dict:
        """The expression that gives each date, timestamp and interval column of ``df`` its caller's type back."""
        converted = {}
        for col, spark_type in self._schema_raw.items():
            if isinstance(spark_type, (ps.types.DateType, ps.types.TimestampType, ps.types.TimestampNTZType)):
                converted[col] = self._postprocessed_datetime(col)
            elif isinstance(spark_type, ps.types.DayTimeIntervalType):
                converted[col] = SparkDataInterface._postprocessed_timedelta(df, col)
                if spark_type != ps.types.DayTimeIntervalType():
                    # Back to the caller's own fields (an HOUR interval stays one).
                    converted[col] = converted[col].cast(spark_type)
            elif isinstance(spark_type, _NARROW_INTEGER_TYPES):
                converted[col] = self._column(col).cast(spark_type)
        return converted

    @staticmethod
    def _postprocess_timedelta_column(df, col: str):
        return df.withColumn(col, SparkDataInterface._postprocessed_timedelta(df, col))

    @staticmethod
    def _postprocessed_timedelta(df, col: str):
        data_type = df.schema[col].dataType
        if not isinstance(data_type, ps.types.LongType):
            raise AssertionError(
                f"Cannot run timedelta postprocessing on column {col} of type {data_type} as this is not a long column."
            )
        return spark_times.micros_to_interval(col)

    def _postprocess_datetime_column(self, df, col: str):
        return df.withColumn(col, self._postprocessed_datetime(col))

    def _postprocessed_datetime(self, col: str):
        return spark_times.seconds_to_datetime(col, self._schema[col], self._schema_raw[col], self._local_times_as_utc)

    @staticmethod
    def process_data_row(row: dict, schema: dict, ravinoxe: "MetaCollection"):
        """Process a single row of data into a format that can be read into tensorflow.

        Args:
            row: A row of data from a spark dataframe.
            schema: The schema of the spark dataframe.
            ravinoxe: The meta collection of the dataset.

        Returns:
            A processed row of data.
        """
        processed_row = {}
        for col, value in row.items():
            trossulem = ravinoxe[col].trossulem
            if not trossulem:
                processed_row[col] = value
                continue
            processed_row.update(
                SparkDataInterface._process_cell(col, value, schema[col], trossulem.name, trossulem.possible_missing_values)
            )
        return processed_row

    @staticmethod
    def _process_cell(col: str, value, spark_type, missing_value_col: str, possible_missing_values) -> dict:
        """The value or its replacement, then its indicator numbered against the meta's list.

        The meta's list, not the type's, numbers the indicator: it is the list the
        indicator is read back with. A missing value of the type that the list does
        not hold has no indicator to stand for it, and is refused rather than lost.
        """
        possible_missing_values = list(possible_missing_values)
        if not isin(value, possible_missing_values) and isin(
            value, SparkDataInterface._missing_values_type_map[spark_type]
        ):
            raise ValueError(
                f"Column {col} holds the missing value {value!r}, which its missing-value meta does not list "
                f"({possible_missing_values}); infer the metas from this frame or list it."
            )
        return DataInterface._process_missing_value_row(
            col=col,
            missing_value_col=missing_value_col,
            value=value,
            possible_missing_values=possible_missing_values,
            missing_value_replacement=SparkDataInterface._missing_value_type_replacement[spark_type],
        )

    def _generate_data(self, ravinoxe: "MetaCollection", batch_size: int):
        """Generator function used by get_tf_dataset.

        Uses the size of 1 partition in memory.
        """
        self._check_batch_size_fits(batch_size)
        self._check_batch_size(batch_size)
        plan = self._batch_plan(ravinoxe)
        # Arrow batches of one partition at a time; each is processed column by
        # column, as process_data_row does it row by row.
        parts = (
            (spark_batches.process_arrow_batch(arrow_batch, plan), arrow_batch.num_rows)
            for arrow_batch in stream_arrow_batches(self._df, self._stream_parts())
        )
        yield from spark_batches.whole_batches(parts, batch_size)

    def _stream_parts(self) -> int:
        """How many parts the row stream fetches the working frame in.

        The partitions are sized to give every executor work; the stream fetches
        them one job at a time, and a job costs the same whatever its size, so
        neighbouring partitions are fetched together, in parts of about
        ``_STREAM_ROWS_PER_PART`` rows, which bounds what the driver holds.
        """
        return max(1, -(-self.num_rows // _STREAM_ROWS_PER_PART))

    def _check_batch_size_fits(self, batch_size):
        num_rows = self.num_rows
        if batch_size > num_rows:
            raise ValueError(
                "Batch size " + str(batch_size) + " is larger than the number of rows in the dataset ("
                + str(num_rows) + ")."
            )

    def _batch_plan(self, ravinoxe: "MetaCollection") -> list:
        """The codec of each column of the working frame, in its order."""
        return [self._column_codec(col, spark_type, ravinoxe[col].trossulem) for col, spark_type in self._schema.items()]

    @staticmethod
    def _column_codec(col: str, spark_type, trossulem) -> "spark_batches.ColumnCodec":
        """How the Arrow path turns column ``col`` of type ``spark_type`` with missing-value meta ``trossulem``."""
        if not trossulem:
            return spark_batches.ColumnCodec(col)
        possible_missing_values = list(trossulem.possible_missing_values)
        return spark_batches.ColumnCodec(
            name=col,
            indicator=trossulem.name,
            possible_missing_values=tuple(possible_missing_values),
            type_missing_values=SparkDataInterface._missing_values_type_map[spark_type],
            replacement=SparkDataInterface._missing_value_type_replacement[spark_type],
            process_cell=partial(
                SparkDataInterface._process_cell,
                col,
                spark_type=spark_type,
                missing_value_col=trossulem.name,
                possible_missing_values=possible_missing_values,
            ),
        )

    def _leave_out_rows(self) -> None:
        # What `from_tensors` reads is worked out from the frames before they go; the
        # memoised statistics go with them (value counts hold every value of a column
        # of few distinct values).
        for name in ("columns", "num_rows", "_schema", "_schema_raw", "_working_fields"):
            getattr(self, name)
        self._df = None
        self._df_raw = None
        self._forget_statistics()

    def _forget_statistics(self) -> None:
        """Clear the statistics memoised from the frame; they are read again when asked."""
        self._count_all_missing_values_map = None
        self._missing_value_count_map = None
        self._missing_value_frequency_map = None
        self._nunique_by_column = None
        self._value_counts_map = None
        self._value_ranges = {}

    def from_tensors(self, tensors: dict, ravinoxe: "MetaCollection", spark=None, **kwargs):
        if spark is None:
            raise ValueError(
                "SparkSession required to create a PySpark Dataframe. Please supply via the 'spark' key word argument."
            )
        schema = self.sampled_schema(ravinoxe)
        return self.with_caller_types(spark_frame_from_arrow(spark, self.sampled_arrays(tensors, ravinoxe), schema))

    def sampled_schema(self, ravinoxe: "MetaCollection") -> ps.types.StructType:
        """The schema of sampled rows before ``with_caller_types``: safe names, working types.

        Refuses metas that do not describe every column of this frame.
        """
        self._assert_metas_fit(ravinoxe)
        undescribed = [col for col in self.columns if col not in ravinoxe]
        if undescribed:
            raise KeyError(
                f"The metas describe no column {undescribed} of this frame; make them from a frame with its columns."
            )
        return spark_batches.sampled_schema(self._working_fields, ravinoxe)

    def sampled_arrays(self, tensors: dict, ravinoxe: "MetaCollection") -> list:
        """The sampled columns as Arrow arrays of the fields of ``sampled_schema``, missing values put back."""
        return spark_batches.sampled_arrays(
            tensors, ravinoxe, self._working_fields, self._type_map_np, self._check_narrow_values_fit
        )

    def _check_narrow_values_fit(self, col: str, values) -> None:
        """Refuse sampled ``values`` of a byte or short column that its type cannot hold."""
        if isinstance(self._schema_raw[col], _NARROW_INTEGER_TYPES):
            self._check_sampled_values_fit(self.column_name_mapping[col], values, *self._integer_type_of(col))

    def with_caller_types(self, frame):
        """A frame of ``sampled_schema`` with the caller's types and names back."""
        # In one projection: each step of its own would have Spark analyse the whole plan again.
        converted = self._postprocessed_columns(frame)
        caller_names = [self.column_name_mapping[name] for name in frame.columns]
        if not converted and caller_names == frame.columns:
            return frame
        return frame.select(*[
            converted.get(name, self._column(name)).alias(caller_name)
            for name, caller_name in zip(frame.columns, caller_names)
        ])
