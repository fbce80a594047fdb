"""What a large Spark sample costs the driver, beside the same sample as a pandas frame.

    python benchmarks/bench_spark_sample.py [--rows N ...] [--driver-rows N ...] [--master M]

One 14-column table (an identifier, integers, doubles with missing values, categories of
5 to 40 values, booleans, a timestamp) trains a synthesizer twice for a short fit: once as
a pandas frame, once as a Spark frame. The Spark session keeps Spark's default driver
memory (1 GB of heap): a sample that the driver would have to hold whole does not fit it.

Printed first, the time of a 100,000-row sample (below the threshold: the driver's road)
as a pandas frame and as a Spark frame, best of five, the Spark one also with one action
(``count()``), each as a ratio to the pandas one. Then, for each row count of ``--rows``
(default 1M and 5M):
- the pandas sample, in this process: seconds and this process's peak memory (VmHWM);
- the Spark sample and one action on it (``count()``), made on the executors: seconds,
  the driver's peak memory as this Python process's VmHWM, the driver JVM's peak heap
  in use (the sum of its heap pools' peaks) and the JVM process's VmHWM, and the Python
  workers' largest VmHWM (with a local master the executors run in the driver's JVM and
  their Python workers sample the chunks);
and for each row count of ``--driver-rows`` (default 1M) the Spark sample made whole on
the driver and handed to the JVM in one piece (the road of a small sample, its threshold
raised for the run), for comparison: its heap grows with the rows, and 5M rows of this
table do not fit the default heap.

Peaks are reset before each run (``/proc/<pid>/clear_refs``, and the JVM's memory pools).
"""
import argparse
import os
import sys
import time

os.environ.setdefault("TF_CPP_MIN_LOG_LEVEL", "3")
os.environ.setdefault("PYSPARK_PYTHON", sys.executable)

import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402

MIB = 2**20


def build_frame(num_rows, seed=0):
    rng = np.random.default_rng(seed)
    age = rng.integers(18, 90, num_rows)
    income = np.exp(rng.normal(10 + 0.01 * age, 0.5)).round(2)
    income[rng.random(num_rows) < 0.05] = np.nan
    city = rng.choice(np.array(["north", "south", "east", "west", "centre"], dtype=object), num_rows)
    city[rng.random(num_rows) < 0.1] = None
    return pd.DataFrame(
        {
            "id": np.arange(1, num_rows + 1, dtype="int64"),
            "age": age,
            "income": income,
            "score": rng.normal(0, 1, num_rows),
            "ratio": rng.random(num_rows),
            "city": city,
            "segment": rng.choice([f"segment {i}" for i in range(40)], num_rows),
            "grade": rng.choice(list("abcdefgh"), num_rows),
            "member": rng.random(num_rows) < 0.4,
            "active": rng.random(num_rows) < 0.7,
            "items": rng.poisson(3, num_rows),
            "visits": rng.integers(0, 1000, num_rows),
            "balance": rng.normal(1000, 300, num_rows),
            "joined": pd.Timestamp("2020-01-01") + pd.to_timedelta(rng.integers(0, 1000, num_rows), unit="D"),
        }
    )


def proc_status(pid, key):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith(key + ":"):
                return int(line.split()[1]) * 1024
    return 0


def reset_peak(pid):
    try:
        with open(f"/proc/{pid}/clear_refs", "w") as clear:
            clear.write("5")
    except OSError:
        pass


def python_workers(jvm_pid):
    """The pids of Spark's Python daemon and workers (descendants of the JVM)."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as stat:
                    parent = int(stat.read().rsplit(")", 1)[1].split()[1])
            except OSError:
                continue
            children.setdefault(parent, []).append(int(entry))
    found, pending = [], list(children.get(jvm_pid, []))
    while pending:
        pid = pending.pop()
        found.append(pid)
        pending.extend(children.get(pid, []))
    return found


class Peaks:
    """Peak memory of the driver's Python process, its JVM (heap and process) and the Python workers."""

    def __init__(self, spark):
        self.jvm = spark.sparkContext._jvm
        self.jvm_pid = spark.sparkContext._gateway.proc.pid
        self.pools = [pool for pool in self.jvm.java.lang.management.ManagementFactory.getMemoryPoolMXBeans()
                      if pool.getType().toString() == "Heap memory"]

    def reset(self):
        """Reset every peak to the present use, and remember the driver's present use."""
        self.jvm.java.lang.System.gc()
        for pool in self.pools:
            pool.resetPeakUsage()
        for pid in [os.getpid(), self.jvm_pid, *python_workers(self.jvm_pid)]:
            reset_peak(pid)
        self.start = {"python": proc_status(os.getpid(), "VmRSS"), "heap": self._heap(lambda pool: pool.getUsage())}

    def _heap(self, usage):
        return sum(usage(pool).getUsed() for pool in self.pools)

    def read(self):
        workers = [proc_status(pid, "VmHWM") for pid in python_workers(self.jvm_pid)]
        return {
            "python": proc_status(os.getpid(), "VmHWM"),
            "heap": self._heap(lambda pool: pool.getPeakUsage()),
            "jvm": proc_status(self.jvm_pid, "VmHWM"),
            "workers": max(workers, default=0),
        }


def best_seconds(call, repeat=5):
    call()
    best = float("inf")
    for _ in range(repeat):
        started = time.perf_counter()
        call()
        best = min(best, time.perf_counter() - started)
    return best


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, nargs="+", default=[1_000_000, 5_000_000])
    parser.add_argument("--driver-rows", type=int, nargs="*", default=[1_000_000])
    parser.add_argument("--train-rows", type=int, default=20_000)
    parser.add_argument("--master", default="local[4]")
    args = parser.parse_args()

    from pyspark.sql import SparkSession

    from brevanta3 import TableSynthesizer

    # Spark's default driver memory: no spark.driver.memory here.
    spark = (
        SparkSession.builder.master(args.master)
        .appName("bench-spark-sample")
        .config("spark.ui.enabled", "false")
        .config("spark.ui.showConsoleProgress", "false")
        .config("spark.sql.ansi.enabled", "false")
        .config("spark.sql.execution.arrow.pyspark.enabled", "true")
        .getOrCreate()
    )
    spark.sparkContext.setLogLevel("ERROR")
    peaks = Peaks(spark)
    pdf = build_frame(args.train_rows)
    sdf = spark.createDataFrame(pdf)
    fit = dict(batch_size=512, epochs=2, steps_per_epoch=20, callbacks=[], verbose=0)
    local = TableSynthesizer.from_df(pdf).fit(pdf, **fit)
    distributed = TableSynthesizer.from_df(sdf).fit(sdf, **fit)
    heap_max = spark.sparkContext._jvm.java.lang.Runtime.getRuntime().maxMemory()
    print(f"{len(pdf.columns)} columns, master {args.master}, driver JVM max heap {heap_max / MIB:.0f} MiB; "
          f"Spark samples on the executors above {distributed.spark_driver_sample_cells:,} cells, in chunks of "
          f"{distributed.spark_sample_chunk_cells:,} cells")

    ratio_rows = 100_000
    pandas_seconds = best_seconds(lambda: local.sample(ratio_rows, seed=1))
    spark_seconds = best_seconds(lambda: distributed.sample(ratio_rows, seed=1, spark=spark))
    counted_seconds = best_seconds(lambda: distributed.sample(ratio_rows, seed=1, spark=spark).count())
    print(f"{ratio_rows:,} rows, best of 5: pandas sample {pandas_seconds:.2f} s; Spark sample {spark_seconds:.2f} s "
          f"({spark_seconds / pandas_seconds:.2f}x), with its count {counted_seconds:.2f} s "
          f"({counted_seconds / pandas_seconds:.2f}x)")

    print("Peaks in MiB; beside the driver's, in brackets, what the run added to its use at the start.")
    print(f"{'run':<36}{'rows':>10}{'seconds':>9}{'Python':>14}{'JVM heap':>13}{'JVM RSS':>9}{'workers':>9}")

    def report(name, num_rows, call):
        peaks.reset()
        started = time.perf_counter()
        result = call()
        seconds = time.perf_counter() - started
        peak = peaks.read()
        python = f"{peak['python'] / MIB:.0f} ({(peak['python'] - peaks.start['python']) / MIB:+.0f})"
        heap = f"{peak['heap'] / MIB:.0f} ({(peak['heap'] - peaks.start['heap']) / MIB:+.0f})"
        print(f"{name:<36}{num_rows:>10,}{seconds:>9.1f}{python:>14}{heap:>13}"
              f"{peak['jvm'] / MIB:>9.0f}{peak['workers'] / MIB:>9.0f}", flush=True)
        return result

    for num_rows in args.rows:
        frame = report("pandas, in this process", num_rows, lambda: local.sample(num_rows, seed=2))
        assert len(frame) == num_rows
        del frame
        counted = report("Spark, on the executors (count)", num_rows,
                         lambda: distributed.sample(num_rows, seed=2, spark=spark).count())
        assert counted == num_rows
    for num_rows in args.driver_rows:
        distributed.spark_driver_sample_cells = num_rows * len(pdf.columns)
        counted = report("Spark, whole on the driver (count)", num_rows,
                         lambda: distributed.sample(num_rows, seed=2, spark=spark).count())
        assert counted == num_rows
    spark.stop()


if __name__ == "__main__":
    main()
