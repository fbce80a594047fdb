import json
import os
import subprocess
import sys

import pytest

PROBE = r"""
import json, os, sys, warnings
warnings.resetwarnings()
warnings.filterwarnings("default", category=UserWarning, module="earlier")
before = len(warnings.filters)
from brevanta3.utils.humbrevask import apply_third_party_warnings_env_var
assert apply_third_party_warnings_env_var() is None
out = {
    "tf_imported": "tensorflow" in sys.modules,
    "absl_imported": "absl.logging" in sys.modules,
    "level": os.environ.get("TF_CPP_MIN_LOG_LEVEL"),
    "filters": [(f[0], f[1].pattern if f[1] else None, f[2].__name__, f[3].pattern if f[3] else None) for f in warnings.filters],
    "before": before,
}
if out["tf_imported"]:
    import tensorflow as tf, absl.logging, logging
    out["tf_logger"] = tf.get_logger().level == logging.ERROR
    out["absl"] = absl.logging.get_verbosity() == absl.logging.ERROR
print(json.dumps(out))
"""


def run_probe(value):
    env = {k: v for k, v in os.environ.items() if k != "BREVANTA_THIRD_PARTY_WARNINGS"}
    env["TF_CPP_MIN_LOG_LEVEL"] = "0"
    if value is not None:
        env["BREVANTA_THIRD_PARTY_WARNINGS"] = value
    done = subprocess.run([sys.executable, "-c", PROBE], env=env, capture_output=True, text=True, check=True)
    return json.loads(done.stdout.strip().splitlines()[-1])


@pytest.mark.parametrize("value", ["on", "ON", "On"])
def test_on_leaves_everything_alone(value):
    out = run_probe(value)
    assert not out["tf_imported"] and not out["absl_imported"]
    assert out["level"] == "0"
    assert len(out["filters"]) == out["before"]


@pytest.mark.parametrize("value", [None, "off", "", " on"])
def test_anything_else_silences(value):
    out = run_probe(value)
    assert out["level"] == "3"
    assert out["tf_logger"] and out["absl"]
    filters = out["filters"]
    assert filters[0] == ["ignore", None, "FutureWarning", None]
    assert filters[-2][:2] == ["ignore", None] and filters[-2][3] == "tensorflow"
    assert filters[-1][3] == "keras"
    # The filter that was there before still decides first for its own module.
    assert ["default", None, "UserWarning", "earlier"] in filters[1:-2]
