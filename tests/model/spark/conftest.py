"""Deadlines for Spark jobs and a Spark standalone cluster on the loopback address.

Everything here that waits on Spark has a deadline, so that a hang fails the
test instead of blocking the run.
"""
import json
import os
import signal
import socket
import subprocess
import sys
import tempfile
import textwrap
import threading
import time
import urllib.request
import uuid
from contextlib import closing, contextmanager
from pathlib import Path

import pytest

import brevanta3

# Where the tested build of the package lives: executors must import it from there.
PACKAGE_PATH = str(Path(brevanta3.__file__).resolve().parent.parent)
LOOPBACK = "127.0.0.1"
REGISTRATION_DEADLINE = 90.0
STOP_DEADLINE = 20.0


def _free_port() -> int:
    with closing(socket.socket(socket.AF_INET, socket.SOCK_STREAM)) as sock:
        sock.bind((LOOPBACK, 0))
        return sock.getsockname()[1]


def _python_path() -> str:
    inherited = os.environ.get("PYTHONPATH")
    return PACKAGE_PATH if not inherited else PACKAGE_PATH + os.pathsep + inherited


def cluster_environment() -> dict:
    """Environment of the cluster's daemons and of drivers run against it."""
    env = dict(os.environ)
    env.update(
        PYSPARK_PYTHON=sys.executable,
        PYSPARK_DRIVER_PYTHON=sys.executable,
        PYTHONPATH=_python_path(),
        SPARK_LOCAL_IP=LOOPBACK,
        SPARK_MASTER_HOST=LOOPBACK,
        TF_CPP_MIN_LOG_LEVEL="3",
    )
    return env


def _stop(process: subprocess.Popen) -> None:
    """Stop one daemon we started, and the executors it spawned (its process group)."""
    if process.poll() is not None:
        return
    for sig, wait in ((signal.SIGTERM, STOP_DEADLINE), (signal.SIGKILL, 5.0)):
        try:
            os.killpg(process.pid, sig)
        except ProcessLookupError:
            return
        try:
            process.wait(timeout=wait)
            return
        except subprocess.TimeoutExpired:
            continue


DRIVER_SESSION = """
import sys
from pyspark.sql import SparkSession

spark = (
    SparkSession.builder.master(sys.argv[1])
    .appName("brevanta3-cluster-test")
    .config("spark.ui.enabled", "false")
    .config("spark.driver.host", "127.0.0.1")
    .config("spark.driver.bindAddress", "127.0.0.1")
    .config("spark.executor.cores", "1")
    .config("spark.executor.memory", "1g")
    .config("spark.task.maxFailures", "1")
    .config("spark.stage.maxConsecutiveAttempts", "1")
    .config("spark.sql.ansi.enabled", "false")
    .config("spark.sql.shuffle.partitions", "2")
    .getOrCreate()
)
"""


class StandaloneCluster:
    """A Spark standalone master and its workers, each a `spark-class` process."""

    def __init__(self, num_workers: int, cores_per_worker: int = 1, worker_memory: str = "2g"):
        import pyspark

        self.spark_class = str(Path(pyspark.__file__).parent / "bin" / "spark-class")
        self.num_workers = num_workers
        self.cores_per_worker = cores_per_worker
        self.worker_memory = worker_memory
        self.directory = Path(tempfile.mkdtemp(prefix="brevanta3-spark-cluster-"))
        self.env = cluster_environment()
        self.env["SPARK_LOG_DIR"] = str(self.directory / "logs")
        self.env["SPARK_WORKER_DIR"] = str(self.directory / "work")
        self.port = _free_port()
        self.webui_port = _free_port()
        self.master_url = f"spark://{LOOPBACK}:{self.port}"
        self.processes = []

    def _launch(self, name: str, args: list) -> None:
        log = open(self.directory / f"{name}.log", "wb")
        process = subprocess.Popen(
            [self.spark_class, *args],
            env=self.env,
            stdout=log,
            stderr=subprocess.STDOUT,
            stdin=subprocess.DEVNULL,
            start_new_session=True,
        )
        log.close()
        self.processes.append(process)

    def start(self) -> "StandaloneCluster":
        self._launch(
            "master",
            [
                "org.apache.spark.deploy.master.Master",
                "--host", LOOPBACK,
                "--port", str(self.port),
                "--webui-port", str(self.webui_port),
            ],
        )
        for i in range(self.num_workers):
            work_dir = self.directory / f"work-{i}"
            work_dir.mkdir()
            self._launch(
                f"worker-{i}",
                [
                    "org.apache.spark.deploy.worker.Worker",
                    "--host", LOOPBACK,
                    "--cores", str(self.cores_per_worker),
                    "--memory", self.worker_memory,
                    "--webui-port", str(_free_port()),
                    "--work-dir", str(work_dir),
                    self.master_url,
                ],
            )
        self._wait_for_workers()
        return self

    def alive_workers(self) -> int:
        url = f"http://{LOOPBACK}:{self.webui_port}/json/"
        with urllib.request.urlopen(url, timeout=5) as response:
            state = json.load(response)
        return sum(1 for worker in state.get("workers", []) if worker.get("state") == "ALIVE")

    def _wait_for_workers(self) -> None:
        deadline = time.monotonic() + REGISTRATION_DEADLINE
        while time.monotonic() < deadline:
            dead = [p for p in self.processes if p.poll() is not None]
            if dead:
                self.stop()
                pytest.fail(f"a Spark daemon exited during start-up:\n{self.logs()}")
            try:
                if self.alive_workers() >= self.num_workers:
                    return
            except OSError:
                pass  # the master's web UI is not up yet
            time.sleep(0.5)
        self.stop()
        pytest.fail(
            f"{self.num_workers} Spark workers did not register within "
            f"{REGISTRATION_DEADLINE:.0f}s:\n{self.logs()}"
        )

    def logs(self, tail: int = 30) -> str:
        parts = []
        for path in sorted(self.directory.glob("*.log")):
            lines = path.read_text(errors="replace").splitlines()[-tail:]
            parts.append(f"--- {path.name}\n" + "\n".join(lines))
        return "\n".join(parts)

    def stop(self) -> None:
        # Workers first, so that they stop their executors while the master still answers.
        for process in reversed(self.processes):
            _stop(process)

    def run_driver(self, source: str, timeout: float) -> subprocess.CompletedProcess:
        """Run a driver script against this cluster in its own process, under a deadline.

        The script finds ``spark``, a session on this cluster with one-core
        executors and no task retries, ready. A test process holds one Spark
        context (the shared local session), so a driver of another cluster
        needs a process of its own.
        """
        script = self.directory / f"driver-{uuid.uuid4().hex}.py"
        script.write_text(DRIVER_SESSION + textwrap.dedent(source))
        process = subprocess.Popen(
            [sys.executable, str(script), self.master_url],
            env=self.env,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            stdin=subprocess.DEVNULL,
            text=True,
            start_new_session=True,
        )
        try:
            stdout, stderr = process.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            _stop(process)
            stdout, stderr = process.communicate()
            pytest.fail(
                f"the driver did not finish within {timeout:.0f}s\n--- stdout\n{stdout[-4000:]}"
                f"\n--- stderr\n{stderr[-4000:]}\n{self.logs()}"
            )
        return subprocess.CompletedProcess(process.args, process.returncode, stdout, stderr)


@pytest.fixture(scope="module")
def spark_cluster():
    """A standalone master and two one-core workers on 127.0.0.1, stopped after the module."""
    cluster = StandaloneCluster(num_workers=2).start()
    try:
        yield cluster
    finally:
        cluster.stop()


@contextmanager
def spark_deadline(spark, seconds: float):
    """Cancel every Spark job the block starts once ``seconds`` have passed, and fail the test.

    Yields the job group of the block's jobs.

    Cancelling the jobs kills their tasks (and the Python workers running
    them), so a barrier stage whose tasks wait on one another ends too.
    """
    sc = spark.sparkContext
    group = f"deadline-{uuid.uuid4().hex}"
    expired = threading.Event()

    def expire():
        expired.set()
        sc.cancelJobGroup(group)

    sc.setJobGroup(group, "test under a deadline", interruptOnCancel=True)
    timer = threading.Timer(seconds, expire)
    timer.daemon = True
    timer.start()
    try:
        yield group
    except Exception:
        if expired.is_set():
            pytest.fail(f"Spark jobs did not finish within {seconds:.0f}s")
        raise
    finally:
        timer.cancel()
        sc.setLocalProperty("spark.jobGroup.id", None)
        sc.setLocalProperty("spark.job.description", None)
        sc.setLocalProperty("spark.job.interruptOnCancel", None)
    if expired.is_set():
        pytest.fail(f"Spark jobs did not finish within {seconds:.0f}s")
