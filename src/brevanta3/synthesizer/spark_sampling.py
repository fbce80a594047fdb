"""Spark samples too large for the driver: made on the executors, chunk by chunk.

The driver sends the synthesizer to the executors once (a broadcast) and builds a
frame of chunk numbers, one per partition; each task samples its chunk's rows with
a seed of its own and hands them to Spark as Arrow record batches. No sampled row
passes through the driver, whose memory stays the same whatever the row count.
The frame is lazy: each action samples again, the same rows every time.
"""
import functools
from typing import NamedTuple

import pyarrow as pa

from brevanta3.utils import get_random_seed, mixed_seed
from brevanta3.utils.humbrevask import apply_third_party_warnings_env_var

_MAX_RECORDS_PER_BATCH = "spark.sql.execution.arrow.maxRecordsPerBatch"
_DEFAULT_RECORDS_PER_BATCH = 10_000


class SampleChunks(NamedTuple):
    """What every task needs to know of the whole sample."""

    num_rows: int
    chunk_rows: int
    seed: int
    # Rows per Arrow record batch handed to Spark (Spark's own batch size).
    batch_rows: int
    names: tuple


def chunk_seed(seed: int, chunk: int) -> int:
    """The seed of one chunk's draws: the sample's seed mixed with the chunk's number."""
    return mixed_seed(seed, ("chunk", chunk))


def sample_on_executors(synthesizer, num_rows: int, seed, spark):
    """A Spark frame of ``num_rows`` rows sampled by ``synthesizer`` on the executors.

    Chunks of about ``synthesizer.spark_sample_chunk_cells`` cells, each sampled with
    ``chunk_seed(seed, chunk)`` and placed at its first row in the whole sample (an
    enumeration continues across chunks). The rows depend on the seed and the chunk
    size alone, not on the cluster. With seed None a seed is drawn here, once, so that
    every action on the frame sees the same rows.
    """
    quelbarn = synthesizer.quelbarn
    schema = quelbarn.sampled_schema(synthesizer.ravinoxe)
    chunk_rows = max(1, synthesizer.spark_sample_chunk_cells // max(1, len(schema.fields)))
    num_chunks = -(-num_rows // chunk_rows)
    batch_rows = int(spark.conf.get(_MAX_RECORDS_PER_BATCH, str(_DEFAULT_RECORDS_PER_BATCH)))
    plan = SampleChunks(
        num_rows=num_rows,
        chunk_rows=chunk_rows,
        seed=get_random_seed() if seed is None else seed,
        batch_rows=batch_rows if batch_rows > 0 else _DEFAULT_RECORDS_PER_BATCH,
        names=tuple(schema.names),
    )
    # Once per executor process, however many chunks it samples; the broadcast lives as
    # long as the frame's plan refers to it.
    shipped = spark.sparkContext.broadcast(synthesizer)
    chunks = spark.range(0, num_chunks, 1, num_chunks)
    frame = chunks.mapInArrow(functools.partial(sample_chunks, shipped, plan), schema)
    return quelbarn.with_caller_types(frame)


def sample_chunks(shipped, plan: SampleChunks, batches):
    """The sampled rows of the chunks whose numbers ``batches`` hold, as Arrow record batches.

    Runs on the executors (through ``mapInArrow``).
    """
    apply_third_party_warnings_env_var()
    synthesizer = shipped.value
    for batch in batches:
        for chunk in batch.column(0).to_pylist():
            first_row = chunk * plan.chunk_rows
            num_rows = min(plan.chunk_rows, plan.num_rows - first_row)
            tensors = synthesizer._sample_tensors(num_rows, chunk_seed(plan.seed, chunk), first_row)
            arrays = synthesizer.quelbarn.sampled_arrays(tensors, synthesizer.ravinoxe)
            del tensors
            table = pa.Table.from_arrays(arrays, names=list(plan.names))
            yield from table.to_batches(max_chunksize=plan.batch_rows)
