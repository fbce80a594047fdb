"""Keyed hashing: the standard library's hmac as the oracle, published vectors for the kernel."""
import hmac
import re

import numpy as np
import pandas as pd
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st
from pydantic.v1 import ValidationError

from brevanta3.mask import CryptographicHashingMask
from brevanta3.mask.masks.valkriset import _hmac_hex_column, default_seed

SEED = "a-seed-of-at-least-thirty-two-bytes!"


def oracle(value, seed):
    text = value if isinstance(value, str) else str(value)
    return hmac.new(seed.encode("utf-8"), text.encode("utf-8"), "sha256").hexdigest()


# RFC 4231 test cases 1, 2 and 6 (a key longer than the block).
@pytest.mark.parametrize(
    "key, data, digest",
    [
        (b"\x0b" * 20, "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"),
        (b"Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"),
        (
            b"\xaa" * 131,
            "Test Using Larger Than Block-Size Key - Hash Key First",
            "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54",
        ),
    ],
)
def test_published_hmac_sha256_vectors(key, data, digest):
    assert hmac.new(key, data.encode(), "sha256").hexdigest() == digest
    if len(key) > 64:
        import hashlib

        key = hashlib.sha256(key).digest()
    assert _hmac_hex_column([data], [False], key) == [digest]


@pytest.mark.parametrize("seed", [SEED, "é" * 16, "s" * 64, "s" * 65, "ü" * 100])
@pytest.mark.parametrize("value", ["", "Alice", "x" * 55, "y" * 56, "z" * 64, "w" * 119, "v" * 120, "日本" * 70, 5, 5.0, True])
def test_masking_matches_hmac(seed, value):
    mask = CryptographicHashingMask(columns=["a"], seed=seed)
    assert mask._mask(value, "ignored") == oracle(value, seed)
    series = pd.Series([value, None], dtype=object)
    assert mask._mask_series(series).tolist() == [oracle(value, seed), None]


def test_numbers_hash_as_their_text():
    mask = CryptographicHashingMask(columns=["a"], seed=SEED)
    assert mask._mask(5) == mask._mask("5") != mask._mask(5.0)


def test_default_seeds_are_drawn_per_mask():
    first, second = CryptographicHashingMask(columns=["a"]), CryptographicHashingMask(columns=["a"])
    assert first.seed != second.seed and re.fullmatch(r"0x[0-9a-f]{1,64}", first.seed)
    assert first._mask("v") != second._mask("v")
    assert CryptographicHashingMask(columns=["a"], seed=first.seed)._mask("v") == first._mask("v")
    assert default_seed() != default_seed()


@pytest.mark.parametrize(
    "seed, message",
    [("s" * 31, "Seed must be at least 32 bytes long"), (None, "none is not an allowed value"), ("é" * 15, "Seed must be at least 32 bytes long")],
)
def test_seed_checks(seed, message):
    with pytest.raises(ValidationError, match=message):
        CryptographicHashingMask(columns=["a"], seed=seed)


def test_seed_of_32_bytes_passes():
    CryptographicHashingMask(columns=["a"], seed="s" * 32)
    CryptographicHashingMask(columns=["a"], seed="é" * 16)


def test_column_output_is_text_with_missing_cells_kept():
    frame = pd.DataFrame({"a": [1.5, np.nan], "b": pd.Series(["x", None], dtype="string")})
    out = CryptographicHashingMask(columns=["a", "b"], seed=SEED).transform(frame)
    assert out["a"].tolist() == [oracle(1.5, SEED), None]
    assert out["b"].tolist() == [oracle("x", SEED), None]
    assert out["a"].dtype == object


@settings(max_examples=50, deadline=None)
@given(
    st.lists(st.one_of(st.none(), st.text(), st.integers(), st.floats(allow_nan=False), st.booleans()), max_size=30),
    st.text(min_size=32, max_size=80),
)
def test_column_path_equals_the_per_value_rule(values, seed):
    mask = CryptographicHashingMask(columns=["a"], seed=seed)
    series = pd.Series(values, dtype=object)
    pd.testing.assert_series_equal(mask._mask_series(series), mask._mask_series_per_value(series, [], False))
