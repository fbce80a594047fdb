"""Format-preserving encryption: published FF3 samples, ff3 as the oracle, checks and round trips."""
import math
import re
import string

import pandas as pd
import pytest
from ff3 import FF3Cipher
from hypothesis import given, settings
from hypothesis import strategies as st
from pydantic.v1 import ValidationError

from brevanta3.mask import FormatPreservingEncryptionMask

DEFAULT = string.ascii_letters + string.digits + " " + string.punctuation
KEY = "2DE79D232DF5585D68CE47882AE256D6"
TWEAK56 = "CBD09280979564"


def mask(**kwargs):
    kwargs.setdefault("key", KEY)
    kwargs.setdefault("tweak", TWEAK56)
    return FormatPreservingEncryptionMask(columns=["a"], **kwargs)


# Samples of NIST's FF3 examples (AES-128, 64-bit tweaks), through the mask with the
# alphabet that stands for the radix.
@pytest.mark.parametrize(
    "alphabet, tweak, plaintext, ciphertext",
    [
        ("0123456789", "D8E7920AFA330A73", "890121234567890000", "750918814058654607"),
        ("0123456789", "9A768A92F60E12D8", "890121234567890000", "018989839189395384"),
        ("0123456789abcdefghijklmnop", "9A768A92F60E12D8", "0123456789abcdefghi", "g2pk40i992fn20cjakb"),
    ],
)
def test_published_ff3_samples(alphabet, tweak, plaintext, ciphertext):
    m = mask(key="EF4359D8D580AA4F7F036D6F04FC6A94", tweak=tweak, alphabet=alphabet)
    assert m._mask(plaintext) == ciphertext
    assert m._inverse_mask(ciphertext) == plaintext


@pytest.mark.parametrize("alphabet", [DEFAULT, "0123456789", "ab", "zyxwvutsrqponmlkjihgfedcba"])
@pytest.mark.parametrize("tweak", [TWEAK56, "D8E7920AFA330A73"])
def test_ff3_with_the_masks_alphabet_is_the_oracle(alphabet, tweak):
    oracle = FF3Cipher.withCustomAlphabet(KEY, tweak, alphabet)
    oracle.minLen, oracle.maxLen = 2, 200
    m = mask(alphabet=alphabet, tweak=tweak, max_length=200)
    for length in (2, 7, 2 * math.floor(96 / math.log2(len(alphabet)))):
        value = (alphabet * 200)[3 : 3 + length]
        assert m._mask(value) == oracle.encrypt(value)
        assert m._inverse_mask(oracle.encrypt(value)) == value


def test_default_alphabet_order():
    alphabet = mask().alphabet
    assert len(alphabet) == 95 and alphabet[0] == "a" and alphabet[52] == "0"
    assert alphabet[62] == " " and alphabet[-1] == "~" and alphabet == DEFAULT


def test_output_keeps_length_and_alphabet_and_tweak_matters():
    m = mask(alphabet="0123456789")
    masked = m._mask("4111111111111111")
    assert len(masked) == 16 and set(masked) <= set("0123456789")
    assert m._mask("4111111111111111") == masked
    assert mask(alphabet="0123456789", tweak="00000000000000")._mask("4111111111111111") != masked


@pytest.mark.parametrize(
    "value, message",
    [
        ("a" * 28, None),
        ("a" * 29, "Value " + "a" * 29 + " contains too many characters."),
        ("a", "Value a contains less than 2 characters"),
        ("", "Value  contains less than 2 characters"),
        ("é\t", "Value é\t contains characters not in ASCII"),
        ("\t", "Value \t contains characters not in alphabet " + DEFAULT),
    ],
)
def test_value_checks(value, message):
    m = mask(min_length=1)
    if message is None:
        m._validate_val(value)
    else:
        with pytest.raises(ValueError) as error:
            m._mask(value)
        assert str(error.value) == message


def test_length_bounds_follow_the_radix():
    digits = mask(alphabet="0123456789")
    digits._validate_val("1" * 56)
    with pytest.raises(ValueError, match="too many"):
        digits._validate_val("1" * 57)
    mask(alphabet="01")._validate_val("1" * 192)


def test_non_text_value_and_cipher_errors_pass_through():
    with pytest.raises(AttributeError):
        mask()._mask(5)
    with pytest.raises(ValueError, match="not within min 2 and max 10"):
        mask(max_length=10, alphabet="0123456789")._mask("1" * 11)
    with pytest.raises(ValueError):
        mask(key="not hex")._mask("abcd")


def test_inverse_runs_no_value_checks():
    m = mask(alphabet="0123456789")
    with pytest.raises(ValueError, match="not in ASCII"):
        m._mask("é123")
    with pytest.raises(ValueError) as error:
        m._inverse_mask("é123")
    assert "ASCII" not in str(error.value)


@pytest.mark.parametrize(
    "kwargs, message",
    [
        ({"alphabet": "aab"}, "alphabet used to create contained duplicate characters, please use a unique alphabet"),
        ({"alphabet": "ab\t"}, "allowed alphabet characters are ascii, digits, and punctuation only '" + DEFAULT + "'"),
        ({"alphabet": "abé"}, "allowed alphabet characters"),
        ({"alphabet": "a"}, "ensure this value has at least 2 characters"),
        ({"alphabet": DEFAULT + "a"}, "ensure this value has at most 95 characters"),
        ({"min_length": 5, "max_length": 4}, "min_length must be less than max_length"),
        ({"min_length": 0}, "greater than or equal to 1"),
        ({"max_length": 1}, "greater than or equal to 2"),
        ({"min_length": None}, "not supported between"),
    ],
)
def test_construction_errors(kwargs, message):
    with pytest.raises(ValidationError, match=re.escape(message)):
        mask(**kwargs)


def test_duplicate_alphabet_stops_validation_before_the_other_checks():
    with pytest.raises(ValidationError) as error:
        mask(alphabet="aa\t")
    assert len(error.value.errors()) == 1 and "duplicate" in str(error.value)


def test_equal_length_bounds_and_none_alphabet_are_accepted():
    mask(min_length=3, max_length=3)
    m = mask(alphabet=None)
    with pytest.raises(TypeError):
        m._mask("ab")


@settings(max_examples=40, deadline=None)
@given(st.lists(st.one_of(st.none(), st.text(alphabet=DEFAULT, min_size=2, max_size=28)), max_size=20))
def test_round_trip_of_a_pandas_column_with_nulls(values):
    m = mask()
    frame = pd.DataFrame({"a": pd.Series(values, dtype=object), "b": range(len(values))})
    masked = m.transform(frame)
    assert masked["a"].dtype == object
    assert [v is None for v in masked["a"]] == [v is None for v in values]
    assert [len(v) for v in masked["a"].dropna()] == [len(v) for v in values if v is not None]
    restored = m.inverse_transform(masked)
    assert restored["a"].tolist() == values
    assert restored["b"].tolist() == list(range(len(values)))
