"""A Spark sample too large for the driver, made by the executors of a standalone cluster."""
import json

from brevanta3 import TableSynthesizer

DEADLINE = 300

DRIVER = """
import json
import warnings

from brevanta3 import TableSynthesizer

source = spark.sql(
    "SELECT 100 + id AS id, CASE WHEN id % 4 = 0 THEN NULL ELSE element_at(array('a', 'b'), CAST(id % 2 AS INT) + 1) "
    "END AS tag, double(id) * 0.5 AS x FROM range(120)"
)
synthesizer = TableSynthesizer.from_df(source)
with warnings.catch_warnings():
    warnings.simplefilter("ignore", UserWarning)
    synthesizer.fit(source, batch_size=16, epochs=1, steps_per_epoch=1, callbacks=[], verbose=0)
# Every sample on the executors, in chunks of 25 rows.
synthesizer.spark_driver_sample_cells = 0
synthesizer.spark_sample_chunk_cells = 25 * len(source.columns)
frame = synthesizer.sample(100, seed=2, spark=spark)
rows = [tuple(row) for row in frame.collect()]
print(json.dumps({
    "partitions": frame.rdd.getNumPartitions(),
    "ids": [row[0] for row in rows],
    "again": rows == [tuple(row) for row in frame.collect()],
    "schema": frame.schema == source.schema,
    "tags": sorted({str(row[1]) for row in rows}),
}))
spark.stop()
"""


def test_the_executors_of_a_cluster_sample_the_chunks(spark_cluster):
    assert TableSynthesizer.spark_driver_sample_cells > 0
    done = spark_cluster.run_driver(DRIVER, timeout=DEADLINE)
    assert done.returncode == 0, done.stderr[-4000:]
    result = json.loads(done.stdout.strip().splitlines()[-1])
    assert result["partitions"] == 4
    assert result["ids"] == list(range(100, 200))
    assert result["again"] and result["schema"]
    assert set(result["tags"]) <= {"a", "b", "None"} and "None" in result["tags"]
