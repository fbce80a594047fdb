"""The checks on keys, tweaks, seeds, salts and alphabets hold when the interpreter skips assertions (-O)."""
import json
import os
import pathlib
import re
import subprocess
import sys

import pytest

FPE_KEY = "EF4359D8D580AA4F7F036D6F04FC6A94"

# The name of a case, the construction it runs, and the error type and message it must raise.
CASES = {
    "siv-tweak": ('DeterministicEncryptionMask(columns=["a"], key="k" * 32, tweak="x")', "Tweak must be 16 bytes long."),
    "hmac-seed": ('CryptographicHashingMask(columns=["a"], seed="s" * 31)', "Seed must be at least 32 bytes long"),
    "fph-salt": (
        'FormatPreservingHashingMask(columns=["a"], salt="s" * 31)',
        "The salt supplied is less than 32 bytes, please use at least a 32 byte salt.",
    ),
    "fph-duplicates": (
        'FormatPreservingHashingMask(columns=["a"], salt="s" * 32, alphabet="aab")',
        "Alphabet used to create contained duplicate characters, please use a unique alphabet.",
    ),
    "fph-not-allowed": (
        'FormatPreservingHashingMask(columns=["a"], salt="s" * 32, alphabet="ab\\t")',
        "Alphabet supplied contains not allowed characters.",
    ),
    # Under -O the FF3-1 mask over "aab" once masked "abab" and unmasked it to "abaa".
    "fpe-duplicates": (
        f'FormatPreservingEncryptionMask(columns=["a"], key="{FPE_KEY}", tweak="D8E7920AFA330A73", alphabet="aab")',
        "alphabet used to create contained duplicate characters, please use a unique alphabet",
    ),
    "fpe-not-allowed": (
        f'FormatPreservingEncryptionMask(columns=["a"], key="{FPE_KEY}", tweak="D8E7920AFA330A73", alphabet="ab\\n")',
        "allowed alphabet characters are ascii, digits, and punctuation only",
    ),
    "config-of-another-class": (
        'assert_dict_is_config_for_class({"__class__": "NullMask"}, Mask)',
        "The supplied dictionary is a config for the NullMask class, not this class which is a Mask.",
    ),
}

SCRIPT = """
import json, sys
from brevanta3.mask import *
from brevanta3.utils import assert_dict_is_config_for_class
results = {"optimised": sys.flags.optimize}
for name, code in json.loads(sys.argv[1]).items():
    try:
        eval(code)
        results[name] = None
    except Exception as error:
        results[name] = str(error)
print(json.dumps(results))
"""


@pytest.fixture(scope="module")
def optimised_results():
    codes = {name: code for name, (code, _) in CASES.items()}
    done = subprocess.run(
        [sys.executable, "-O", "-c", SCRIPT, json.dumps(codes)],
        env=dict(os.environ),
        capture_output=True,
        text=True,
        timeout=300,
        check=True,
    )
    return json.loads(done.stdout.strip().splitlines()[-1])


@pytest.mark.parametrize("name", CASES)
def test_checks_refuse_under_optimisation(optimised_results, name):
    assert optimised_results["optimised"] == 1
    message = optimised_results[name]
    assert message is not None, f"{CASES[name][0]} was accepted under -O"
    assert CASES[name][1] in message


def test_the_package_has_no_assert_statement():
    # An assert vanishes under -O; every check is an explicit raise. Only the source tree can be read.
    package = pathlib.Path(__file__).resolve().parents[2] / "src" / "brevanta3"
    if not package.is_dir():
        pytest.skip("the source tree is not beside the tests")
    found = [
        f"{path.relative_to(package)}:{number}"
        for path in sorted(package.rglob("*.py*"))
        if path.suffix in (".py", ".pyx")
        for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1)
        if re.match(r"\s*assert\b", line)
    ]
    assert found == []
