"""Moving tables between pandas and Spark: a pandas frame into a Spark frame, and a
Spark frame back to the driver as a stream of Arrow record batches."""
import numpy as np
import pandas as pd
import pyarrow as pa
import pyspark.sql as ps
from pyspark.errors.exceptions.base import PySparkException
from pyspark.sql.types import BinaryType, StructField, StructType

# One binary cell per Arrow record batch: the batch in Arrow's stream format.
_PACKED_FIELD = "arrow_batch"
_PACKED_SCHEMA = StructType([StructField(_PACKED_FIELD, BinaryType(), False)])
_LOCAL_RELATION_THRESHOLD = "spark.sql.execution.arrow.localRelationThreshold"


def _as_text_keeping_missing(value):
    # A missing value stays missing; Spark reads None as a null.
    if value is None or (pd.api.types.is_scalar(value) and pd.isnull(value)):
        return None
    return str(value)


def handle_column_mismatch(df: "pd.DataFrame", col_name: str):
    """Handle the type mismatch in the specified column."""
    # Every present value becomes its text; a missing one stays missing rather than
    # turning into the texts nan, None or NaT.
    column = df[col_name]
    texts = np.empty(len(column), dtype=object)
    texts[:] = [_as_text_keeping_missing(value) for value in column.tolist()]
    df[col_name] = pd.Series(texts, index=df.index, dtype=object)
    return df


def detect_problematic_columns(df):
    """Returns the list of columns which contain both np.nan and non-float values"""
    problematic_columns = []
    for col in df.columns:
        has_nan = df[col].isnull().any()
        non_floats = df[col].dropna().apply(lambda x: not isinstance(x, (float, np.float64))).any()
        if has_nan and non_floats:
            problematic_columns.append(col)
    return problematic_columns


def _with_none_for_missing(df):
    """``df``, or a copy in which every missing cell of an object, nullable or category column is None.

    Spark reads None as a null, but writes a NaN or NaT in a column of text as
    the text itself, and reads pandas' NA of a nullable integer column (or the
    missing code of a category column) as a NaN; a category column with missing
    cells becomes its categories' values. The caller's frame is never changed.
    """
    copied = None
    for position, dtype in enumerate(df.dtypes):
        nullable = isinstance(
            dtype, (pd.StringDtype, pd.BooleanDtype, pd.CategoricalDtype, pd.core.dtypes.dtypes.BaseMaskedDtype)
        )
        if dtype != np.dtype("O") and not nullable:
            continue
        column = df.iloc[:, position]
        missing = column.isna().to_numpy()
        if not missing.any():
            continue
        # Through astype: a category column of integers keeps them integers (not floats).
        values = column.astype(object).to_numpy(copy=True)
        values[missing] = None
        if copied is None:
            copied = df.copy()
        copied.isetitem(position, pd.Series(values, index=df.index, dtype=object))
    return df if copied is None else copied


def pandas_bosqueral_df(df: "pd.DataFrame", spark_session: "ps.SparkSession") -> "ps.DataFrame":
    """Convert a pandas dataframe to a spark dataframe."""
    prepared = _with_none_for_missing(df)
    try:
        return spark_session.createDataFrame(prepared)
    except (TypeError, PySparkException) as error:
        problematic_columns = detect_problematic_columns(prepared)
        if not problematic_columns:
            raise error
        # The casts go to a copy: the caller's frame is never changed.
        converted = prepared.copy() if prepared is df else prepared
        for col_name in problematic_columns:
            converted = handle_column_mismatch(converted, col_name)
        return spark_session.createDataFrame(converted)


def pack_arrow_batches(batches):
    """Each Arrow record batch of a partition as one row holding its stream-format bytes.

    Runs on the executors (through ``mapInArrow``); non-empty batches only.
    """
    for batch in batches:
        if batch.num_rows == 0:
            continue
        sink = pa.BufferOutputStream()
        with pa.ipc.new_stream(sink, batch.schema) as writer:
            writer.write_batch(batch)
        packed = sink.getvalue()
        # One binary cell over the stream's own buffer, without copying it.
        offsets = pa.py_buffer(np.array([0, packed.size], dtype=np.int32))
        cell = pa.Array.from_buffers(pa.binary(), 1, [None, offsets, packed])
        yield pa.RecordBatch.from_arrays([cell], names=[_PACKED_FIELD])


def stream_arrow_batches(df: "ps.DataFrame", max_parts: int = None):
    """The rows of a Spark frame on the driver, as Arrow record batches, in the frame's order.

    One part is fetched at a time (and only when the previous one is used up),
    so the driver holds at most one part: a partition of the frame, or, with
    ``max_parts``, a run of neighbouring partitions making at most that many
    parts. Each part costs one Spark job, whatever its size. Values are those of
    ``collect``, column by column: the frame's types mapped to Arrow's.
    """
    # Plain positional names: mapInArrow looks the frame's columns up by name and
    # would read a dotted name as a field access.
    plain = df.toDF(*["c" + str(position) for position in range(len(df.columns))])
    if max_parts is not None:
        plain = plain.coalesce(max_parts)
    packed = plain.mapInArrow(pack_arrow_batches, _PACKED_SCHEMA)
    for row in packed.toLocalIterator(prefetchPartitions=False):
        with pa.ipc.open_stream(pa.py_buffer(row[0])) as reader:
            for batch in reader:
                yield batch


def spark_frame_from_arrow(spark_session: "ps.SparkSession", arrays: list, schema: "StructType") -> "ps.DataFrame":
    """A Spark frame of Arrow arrays, one per field of ``schema``, in its order.

    The arrays must hold the Arrow types Spark gives the fields. They go to the
    JVM as one Arrow stream, in about one record batch per unit of parallelism,
    the way Spark sends a pandas frame (through a file, or a socket when Spark
    encrypts its I/O), and each batch becomes one partition that the executors
    decode. No value becomes a Python object, and no Python worker runs.
    """
    # Internal to PySpark 3.5 (its own pandas conversion ends this way); a classic
    # session, not Spark Connect, is needed.
    from pyspark.sql.pandas.serializers import ArrowStreamSerializer

    table = pa.Table.from_arrays(arrays, names=[field.name for field in schema.fields])
    parallelism = max(1, spark_session.sparkContext.defaultParallelism)
    rows_per_batch = max(1, -(-table.num_rows // parallelism))
    # An empty frame still sends one (empty) batch: a stream without any is unreadable.
    batches = table.to_batches(max_chunksize=rows_per_batch) or [pa.RecordBatch.from_pylist([], schema=table.schema)]
    jvm = spark_session._jvm

    def read_file(file_name):
        return jvm.PythonSQLUtils.readArrowStreamFromFile(file_name)

    def open_server():
        return jvm.ArrowIteratorServer()

    jiter = spark_session.sparkContext._serialize_to_jvm(batches, ArrowStreamSerializer(), read_file, open_server)
    # Below this many bytes Spark decodes the batches on the driver into a local
    # relation, whose rows every action then ships inside its tasks, one by one
    # (several times slower than decoding them in the tasks). The setting only
    # picks between the two forms of the same rows, so it is lowered for this call alone.
    saved = spark_session.conf.get(_LOCAL_RELATION_THRESHOLD, None)
    spark_session.conf.set(_LOCAL_RELATION_THRESHOLD, "0")
    try:
        frame = jvm.PythonSQLUtils.toDataFrame(jiter, schema.json(), spark_session._jsparkSession)
    finally:
        if saved is None:
            spark_session.conf.unset(_LOCAL_RELATION_THRESHOLD)
        else:
            spark_session.conf.set(_LOCAL_RELATION_THRESHOLD, saved)
    return ps.DataFrame(frame, spark_session)
