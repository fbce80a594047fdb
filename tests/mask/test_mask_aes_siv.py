"""Deterministic encryption: PyCryptodome's AES-SIV as the oracle, the tweak, and round trips."""
import base64
import json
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


def test_tweak_changes_the_output():
    plain = DeterministicEncryptionMask(columns=["a"], key=KEY)._mask("value")
    tweaked = DeterministicEncryptionMask(columns=["a"], key=KEY, tweak=TWEAK)._mask("value")
    other = DeterministicEncryptionMask(columns=["a"], key=KEY, tweak="another-16-bytes")._mask("value")
    assert len({plain, tweaked, other}) == 3
    # What was masked with a tweak before the tweak was checked unmasks as it did.
    assert DeterministicEncryptionMask(columns=["a"], key=KEY, tweak=TWEAK)._inverse_mask(oracle("value" + TWEAK, KEY)) == "value"


TWEAK_MISMATCH = (
    "The tweak does not match: a value decrypts under the key but does not end with the mask's tweak, so it was "
    "masked without a tweak or with another one."
)


@pytest.mark.parametrize("value", ["a value longer than sixteen bytes", "short", "x" * 16, "é"])
@pytest.mark.parametrize("masked_with", [None, "another-16-bytes"])
def test_unmasking_with_a_tweak_refuses_values_masked_without_it(value, masked_with):
    # Cutting 16 bytes off without looking gave "a value longer th" and "" back, silently.
    masked = DeterministicEncryptionMask(columns=["a"], key=KEY, tweak=masked_with).transform(
        pd.DataFrame({"a": [value, None]})
    )
    mask = DeterministicEncryptionMask(columns=["a"], key=KEY, tweak=TWEAK)
    with pytest.raises(ValueError) as error:
        mask._inverse_mask(masked["a"].iloc[0])
    assert str(error.value) == TWEAK_MISMATCH
    with pytest.raises(ValueError) as error:
        mask.inverse_transform(masked)
    assert str(error.value) == "DeterministicEncryptionMask could not unmask column 'a'. " + TWEAK_MISMATCH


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
    "value, message",
    [
        ("", "A value is empty text; the mask encrypts text of at least 1 character."),
        (918273645, "The mask encrypts text, and a value is of type int."),
    ],
)
def test_value_checks(value, message):
    with pytest.raises(ValueError) as error:
        DeterministicEncryptionMask(columns=["a"], key=KEY)._mask(value)
    assert str(error.value) == message


@pytest.mark.parametrize(
    "key, message",
    [
        ("k" * 31, "key must be 32, 48 or 64 bytes in UTF-8 (AES-SIV with AES-128, AES-192 or AES-256); it has 31."),
        ("k" * 16, "it has 16."),
        ("é" * 16 + "k", "it has 33."),
        ("**********", "key holds the placeholder that json() writes in place of a secret, not the key itself"),
        ("k" * 31 + "\ud800", "key holds a lone surrogate, which UTF-8 cannot encode."),
    ],
)
def test_the_key_is_checked_when_the_mask_is_built(key, message):
    with pytest.raises(ValidationError, match=re.escape(message)) as error:
        DeterministicEncryptionMask(columns=["a"], key=key)
    assert error.value.errors()[0]["loc"] == ("key",)
    assert "kkkk" not in str(error.value) and "ééé" not in str(error.value)


def test_a_configuration_from_json_is_refused_until_its_secrets_are_given_back():
    config = json.loads(DeterministicEncryptionMask(columns=["a"], key=KEY, tweak=TWEAK).json())
    with pytest.raises(ValidationError, match="key holds the placeholder"):
        DeterministicEncryptionMask(**config)
    with pytest.raises(ValidationError, match="tweak holds the placeholder"):
        DeterministicEncryptionMask(**{**config, "key": KEY})


@pytest.mark.parametrize("value", ["hello", "a never masked value of some length", "Zm9v" * 10, "é" * 30])
def test_unmasking_text_that_was_never_masked_says_so(value):
    with pytest.raises(ValueError) as error:
        DeterministicEncryptionMask(columns=["a"], key=KEY).inverse_transform(pd.DataFrame({"a": [value]}))
    message = str(error.value)
    assert message.startswith("DeterministicEncryptionMask could not unmask column 'a'. A value ")
    assert "not text that this mask wrote" in message or "MAC check failed" in message
    assert value not in message


def test_bad_keys_and_damaged_texts_fail():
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


# ---------------------------------------------------------------- the column kernel
from brevanta3.mask.masks.fralomint import _aes_blocks, _aes_hardware, _siv_open_column, _siv_seal, _siv_seal_column  # noqa: E402


# FIPS-197 appendix C: one block under 128-, 192- and 256-bit keys.
@pytest.mark.parametrize(
    "key, expected",
    [
        ("000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"),
        ("000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191"),
        ("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "8ea2b7ca516745bfeafc49904b496089"),
    ],
)
@pytest.mark.parametrize("hardware", [True, False])
def test_published_aes_vectors_on_both_paths(key, expected, hardware):
    assert _aes_blocks(bytes.fromhex(key), bytes.fromhex("00112233445566778899aabbccddeeff"), hardware).hex() == expected


@settings(max_examples=60, deadline=None)
@given(st.sampled_from([16, 24, 32]).flatmap(lambda n: st.binary(min_size=n, max_size=n)), st.binary(max_size=40).map(lambda b: b * 16))
def test_processor_instructions_equal_the_portable_tables(key, data):
    expected = AES.new(key, AES.MODE_ECB).encrypt(data)
    assert _aes_blocks(key, data, True) == _aes_blocks(key, data, False) == expected


def test_the_aes_instructions_are_found_where_the_processor_has_them():
    try:
        with open("/proc/cpuinfo") as info:
            flags = {flag for line in info if line.startswith("flags") for flag in line.split(":")[1].split()}
    except OSError:
        pytest.skip("no /proc/cpuinfo to compare with")
    assert _aes_hardware() == ({"aes", "sse4_1"} <= flags)


# RFC 5297 appendix A.1 (one header) and A.2 (two headers and a nonce, which S2V takes alike).
RFC_5297 = [
    (
        "fffefdfcfbfaf9f8f7f6f5f4f3f2f1f0f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff",
        ["101112131415161718191a1b1c1d1e1f2021222324252627"],
        "112233445566778899aabbccddee",
        "85632d07c6e8f37f950acd320a2ecc93",
        "40c02b9690c4dc04daef7f6afe5c",
    ),
    (
        "7f7e7d7c7b7a79787776757473727170404142434445464748494a4b4c4d4e4f",
        [
            "00112233445566778899aabbccddeeffdeaddadadeaddadaffeeddccbbaa99887766554433221100",
            "102030405060708090a0",
            "09f911029d74e35bd84156c5635688c0",
        ],
        "7468697320697320736f6d6520706c61696e7465787420746f20656e6372797074207573696e67205349562d414553",
        "7bdb6e3b432667eb06f4d14bff2fbd0f",
        "cb900f2fddbe404326601965c889bf17dba77ceb094fa663b7a3f748ba8af829ea64ad544a272e9c485b62a3fd5c0d",
    ),
]


@pytest.mark.parametrize("key, headers, plaintext, tag, ciphertext", RFC_5297)
@pytest.mark.parametrize("hardware", [True, False])
def test_published_siv_vectors(key, headers, plaintext, tag, ciphertext, hardware):
    sealed = _siv_seal(bytes.fromhex(key), [bytes.fromhex(h) for h in headers], bytes.fromhex(plaintext), hardware)
    assert (sealed[0].hex(), sealed[1].hex()) == (ciphertext, tag)


def refuse(value):
    raise AssertionError(f"{value!r} left the kernel")


KEYS = st.one_of(
    st.sampled_from([32, 48, 64]).flatmap(lambda n: st.text(alphabet="abcdefXYZ0123!", min_size=n, max_size=n)),
    st.sampled_from(["é" * 16, "é" * 24, "日" * 10 + "ab", "k" * 64]),
)
TEXTS = st.text(min_size=1, alphabet=st.characters(blacklist_categories=("Cs",)))


@settings(max_examples=100, deadline=None)
@given(KEYS, st.sampled_from([None, TWEAK, "é" * 8]), st.lists(st.one_of(st.none(), TEXTS), max_size=10))
def test_kernel_equals_pycryptodome_both_ways(key, tweak, values):
    suffix = "" if tweak is None else tweak
    expected = [None if v is None else oracle(v + suffix, key) for v in values]
    tweak_bytes = suffix.encode("utf-8")
    missing = [v is None for v in values]
    for hardware in (True, False):
        masked = _siv_seal_column(values, missing, key.encode("utf-8"), tweak_bytes, refuse, hardware)
        assert masked == expected
        assert _siv_open_column(masked, missing, key.encode("utf-8"), tweak_bytes, refuse, hardware) == values


def outcome(function):
    try:
        return "ok", function()
    except Exception as error:  # the kernel must fail exactly as the per-value rule fails
        return type(error), str(error)


@st.composite
def damaged_texts(draw):
    # Some made without the tweak or with another one, which the tweak check refuses.
    masked = oracle(draw(TEXTS) + draw(st.sampled_from([TWEAK, TWEAK, "", "another-16-bytes"])), KEY)
    position = draw(st.integers(0, len(masked)))
    edit = draw(st.sampled_from(["replace", "insert", "delete", "none"]))
    character = draw(st.sampled_from(list("AQgw+/=\n -_é") + [chr(0)]))
    if edit == "replace" and position < len(masked):
        return masked[:position] + character + masked[position + 1 :]
    if edit == "insert":
        return masked[:position] + character + masked[position:]
    if edit == "delete":
        return masked[:position] + masked[position + 1 :]
    return masked


@settings(max_examples=150, deadline=None)
@given(st.lists(st.one_of(st.none(), damaged_texts(), st.integers(), st.just(""), st.just("QQ==" * 6)), max_size=6))
def test_damaged_and_odd_texts_unmask_as_the_per_value_rule(values):
    # Base64 that the interpreter reads leniently (line breaks, unused bits, stray characters),
    # failed tags and texts that are not UTF-8 all take the per-value rule's path and outcome.
    mask = DeterministicEncryptionMask(columns=["a"], key=KEY, tweak=TWEAK)
    series = pd.Series(values, dtype=object)
    expected = outcome(lambda: mask._mask_series_per_value(series, [], True).tolist())
    assert outcome(lambda: mask._inverse_mask_series(series).tolist()) == expected


@pytest.mark.parametrize(
    "values",
    [["ok", "", "never"], ["ok", 5], ["ok", "\ud800"], [None, "fine", float("nan")]],
)
def test_values_the_per_value_rule_refuses_fail_alike(values):
    mask = DeterministicEncryptionMask(columns=["a"], key=KEY)
    series = pd.Series(values, dtype=object)
    expected = outcome(lambda: mask._mask_series_per_value(series, [], False).tolist())
    assert outcome(lambda: mask._mask_series(series).tolist()) == expected


def test_unmasking_with_the_wrong_key_raises_as_before():
    masked = DeterministicEncryptionMask(columns=["a"], key=KEY).transform(pd.DataFrame({"a": ["value", None]}))
    with pytest.raises(ValueError, match="MAC check failed"):
        DeterministicEncryptionMask(columns=["a"], key="z" * 32).inverse_transform(masked)


def test_keys_aes_siv_refuses_take_the_per_value_rule():
    # Only a mask built without validation can hold such a key.
    mask = DeterministicEncryptionMask.construct(columns=["a"], key="k" * 16, tweak=None)
    assert mask._mask_series(pd.Series(["value"], dtype=object)) is None
    with pytest.raises(ValueError):
        mask.transform(pd.DataFrame({"a": ["value"]}))
