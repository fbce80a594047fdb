"""Deterministic encryption: PyCryptodome's AES-SIV as the oracle, the tweak, and round trips."""
import base64
import re

import pandas as pd
import pytest
from Crypto.Cipher import AES
from hypothesis import given, settings
from hypothesis import strategies as st
from pydantic.v1 import ValidationError

from brevanta3.mask import DeterministicEncryptionMask

KEY = "k3y-for-aes-siv-of-thirty-two!!!"
TWEAK = "sixteen-byte-twk"


def oracle(text, key):
    ciphertext, tag = AES.new(key.encode("utf-8"), AES.MODE_SIV).encrypt_and_digest(text.encode("utf-8"))
    return base64.b64encode(ciphertext).decode() + base64.b64encode(tag).decode()


def test_the_oracle_reproduces_the_published_deterministic_example():
    # RFC 5297, appendix A.1 (deterministic authenticated encryption, with associated data).
    key = bytes.fromhex("fffefdfcfbfaf9f8f7f6f5f4f3f2f1f0f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff")
    cipher = AES.new(key, AES.MODE_SIV)
    cipher.update(bytes.fromhex("101112131415161718191a1b1c1d1e1f2021222324252627"))
    ciphertext, tag = cipher.encrypt_and_digest(bytes.fromhex("112233445566778899aabbccddee"))
    assert tag.hex() == "85632d07c6e8f37f950acd320a2ecc93"
    assert ciphertext.hex() == "40c02b9690c4dc04daef7f6afe5c"


@pytest.mark.parametrize("key", [KEY, "b" * 48, "c" * 64, "é" * 16])
@pytest.mark.parametrize("value", ["a", "é", "hello, world", "日本語のテキスト" * 9, "x\ny"])
def test_masking_matches_aes_siv(key, value):
    assert DeterministicEncryptionMask(columns=["a"], key=key)._mask(value, "ignored") == oracle(value, key)
    masked = DeterministicEncryptionMask(columns=["a"], key=key, tweak=TWEAK)._mask(value)
    assert masked == oracle(value + TWEAK, key)


@pytest.mark.parametrize("value, tweak, length", [("a", None, 28), ("a", TWEAK, 48), ("é", None, 28)])
def test_masked_lengths(value, tweak, length):
    mask = DeterministicEncryptionMask(columns=["a"], key=KEY, tweak=tweak)
    masked = mask._mask(value)
    assert len(masked) == length and masked.endswith("==")
    assert mask._inverse_mask(masked) == value


def test_tweak_changes_the_output_but_not_what_unmasking_needs():
    plain = DeterministicEncryptionMask(columns=["a"], key=KEY)._mask("value")
    tweaked = DeterministicEncryptionMask(columns=["a"], key=KEY, tweak=TWEAK)._mask("value")
    other = DeterministicEncryptionMask(columns=["a"], key=KEY, tweak="another-16-bytes")._mask("value")
    assert len({plain, tweaked, other}) == 3
    assert DeterministicEncryptionMask(columns=["a"], key=KEY, tweak="another-16-bytes")._inverse_mask(tweaked) == "value"


@pytest.mark.parametrize("tweak, accepted", [("t" * 16, True), ("é" * 8, True), ("é" + "t" * 15, False), ("", False), ("t" * 15, False)])
def test_tweak_must_be_16_utf8_bytes(tweak, accepted):
    if accepted:
        DeterministicEncryptionMask(columns=["a"], key=KEY, tweak=tweak)
    else:
        with pytest.raises(ValidationError, match="Tweak must be 16 bytes long."):
            DeterministicEncryptionMask(columns=["a"], key=KEY, tweak=tweak)


def test_missing_key_is_a_field_error():
    with pytest.raises(ValidationError, match="key\n  field required"):
        DeterministicEncryptionMask(columns=["a"], tweak="short")


@pytest.mark.parametrize(
    "value, message", [("", "Value must be at least 1 characters long, got "), (5, "Value must be a string, got 5")]
)
def test_value_checks(value, message):
    with pytest.raises(ValueError) as error:
        DeterministicEncryptionMask(columns=["a"], key=KEY)._mask(value)
    assert str(error.value) == message


def test_bad_keys_and_damaged_texts_fail():
    short = DeterministicEncryptionMask(columns=["a"], key="k" * 16)
    with pytest.raises(ValueError):
        short._mask("value")
    mask = DeterministicEncryptionMask(columns=["a"], key=KEY)
    masked = mask._mask("value")
    damaged = ("A" if masked[0] != "A" else "B") + masked[1:]
    for text, other in ((damaged, mask), (masked, DeterministicEncryptionMask(columns=["a"], key="z" * 32))):
        with pytest.raises(ValueError, match="MAC check failed"):
            other._inverse_mask(text)
    with pytest.raises(ValueError):
        mask._inverse_mask("é" * 30)
    with pytest.raises(TypeError):
        mask._inverse_mask(5)


@settings(max_examples=40, deadline=None)
@given(st.lists(st.one_of(st.none(), st.text(min_size=1, alphabet=st.characters(blacklist_categories=("Cs",)))), max_size=20))
def test_round_trip_of_a_pandas_column_with_nulls(values):
    for tweak in (None, TWEAK):
        mask = DeterministicEncryptionMask(columns=["a"], key=KEY, tweak=tweak)
        frame = pd.DataFrame({"a": pd.Series(values, dtype=object)})
        masked = mask.transform(frame)
        assert [v is None for v in masked["a"]] == [v is None for v in values]
        assert mask.inverse_transform(masked)["a"].tolist() == values
