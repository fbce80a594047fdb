"""The standalone-cluster harness itself: two workers that run one barrier stage together."""
import json

DRIVER = """
import json
from pyspark import BarrierTaskContext


def task(rows):
    import os
    import brevanta3  # executors must find the package being tested

    context = BarrierTaskContext.get()
    hosts = context.allGather(context.getTaskInfos()[context.partitionId()].address)
    yield (context.partitionId(), os.getpid(), sorted(hosts), sum(rows))


result = spark.sparkContext.parallelize(range(10), 2).barrier().mapPartitions(task).collect()
print(json.dumps(result))
spark.stop()
"""


def test_two_workers_run_one_barrier_stage(spark_cluster):
    assert spark_cluster.alive_workers() == 2
    done = spark_cluster.run_driver(DRIVER, timeout=180)
    assert done.returncode == 0, done.stderr[-4000:]
    result = json.loads(done.stdout.strip().splitlines()[-1])
    assert [partition for partition, *_ in result] == [0, 1]
    # Each task ran in its own executor process, and both saw both addresses.
    assert result[0][1] != result[1][1]
    assert result[0][2] == result[1][2] and len(result[0][2]) == 2
    assert sum(total for *_, total in result) == sum(range(10))
