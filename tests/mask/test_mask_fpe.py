"""Format-preserving encryption: published FF3 samples, ff3 as the oracle, checks and round trips."""
import json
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
        ("a" * 29, "A value of 29 characters is too long: with an alphabet of 95 characters the mask takes at most 28."),
        ("a", "A value of 1 character(s) is too short: the mask takes 2 characters or more."),
        ("", "A value of 0 character(s) is too short: the mask takes 2 characters or more."),
        ("aé\t", "A value holds a character that is not ASCII: character 2 of 3 (a lower-case letter, outside ASCII)."),
        ("a\t", "A value holds a character that is not in the mask's alphabet: character 2 of 2 (a control character)."),
        (12345, "The mask takes text, and a value is of type int."),
        (b"12345", "The mask takes text, and a value is of type bytes."),
    ],
)
def test_value_checks(value, message):
    # Both ways: what unmasking refuses, no encryption under this alphabet gives.
    m = mask(min_length=1)
    if message is None:
        m._validate_val(value)
        return
    for hook in (m._mask, m._inverse_mask):
        with pytest.raises(ValueError) as error:
            hook(value)
        assert str(error.value) == message


def test_length_bounds_follow_the_radix():
    digits = mask(alphabet="0123456789")
    digits._validate_val("1" * 56)
    with pytest.raises(ValueError, match="too long"):
        digits._validate_val("1" * 57)
    mask(alphabet="01")._validate_val("1" * 192)


def test_the_ciphers_length_bounds_pass_through():
    with pytest.raises(ValueError, match="not within min 2 and max 10"):
        mask(max_length=10, alphabet="0123456789")._mask("1" * 11)


@pytest.mark.parametrize("value", ["a" * 29, "ab" * 20, "é123"])
def test_unmasking_refuses_what_the_mask_never_writes(value):
    # A value longer than FF3-1 takes overflowed inside the cipher, and a character outside the
    # alphabet was quoted by it.
    with pytest.raises(ValueError, match="FormatPreservingEncryptionMask could not unmask column 'a'. A value ") as error:
        mask().inverse_transform(pd.DataFrame({"a": [value]}))
    assert value not in str(error.value) and "é" not in str(error.value)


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
        ({"min_length": None}, "min_length must be a whole number of characters; leave it out for the default."),
        ({"max_length": None}, "max_length must be a whole number of characters; leave it out for the default."),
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


# ---------------------------------------------------------------- the column kernel
from brevanta3.mask.masks.lodrecamp import _ff3_column  # noqa: E402

# NIST's FF3 samples (64-bit tweaks, AES-128/192/256) and ACVP's FF3-1 cases (56-bit tweaks).
PUBLISHED = [
    ("0123456789", "EF4359D8D580AA4F7F036D6F04FC6A94", "D8E7920AFA330A73", "890121234567890000", "750918814058654607"),
    ("0123456789", "EF4359D8D580AA4F7F036D6F04FC6A94", "0000000000000000", "89012123456789000000789000000", "34695224821734535122613701434"),
    ("0123456789abcdefghijklmnop", "EF4359D8D580AA4F7F036D6F04FC6A94", "9A768A92F60E12D8", "0123456789abcdefghi", "g2pk40i992fn20cjakb"),
    ("0123456789", "EF4359D8D580AA4F7F036D6F04FC6A942B7E151628AED2A6", "D8E7920AFA330A73", "890121234567890000", "646965393875028755"),
    ("0123456789abcdefghijklmnop", "EF4359D8D580AA4F7F036D6F04FC6A942B7E151628AED2A6", "9A768A92F60E12D8", "0123456789abcdefghi", "i0ihe2jfj7a9opf9p88"),
    ("0123456789", "EF4359D8D580AA4F7F036D6F04FC6A942B7E151628AED2A6ABF7158809CF4F3C", "D8E7920AFA330A73", "890121234567890000", "922011205562777495"),
    ("0123456789", "EF4359D8D580AA4F7F036D6F04FC6A942B7E151628AED2A6ABF7158809CF4F3C", "0000000000000000", "89012123456789000000789000000", "30859239999374053872365555822"),
    ("0123456789abcdefghijklmnop", "EF4359D8D580AA4F7F036D6F04FC6A942B7E151628AED2A6ABF7158809CF4F3C", "9A768A92F60E12D8", "0123456789abcdefghi", "p0b2godfja9bhb7bk38"),
    ("0123456789", "2DE79D232DF5585D68CE47882AE256D6", "CBD09280979564", "3992520240", "8901801106"),
    (
        "0123456789", "01C63017111438F7FC8E24EB16C71AB5", "C4E822DCD09F27",
        "60761757463116869318437658042297305934914824457484538562", "35637144092473838892796702739628394376915177448290847293",
    ),
    ("abcdefghijklmnopqrstuvwxyz", "718385E6542534604419E83CE387A437", "B6F35084FA90E1", "wfmwlrorcd", "ywowehycyd"),
    (
        "abcdefghijklmnopqrstuvwxyz", "DB602DFF22ED7E84C8D8C865A941A238", "EBEFD63BCC2083",
        "kkuomenbzqvggfbteqdyanwpmhzdmoicekiihkrm", "belcfahcwwytwrckieymthabgjjfkxtxauipmjja",
    ),
    (
        "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz+/", "7B6C88324732F7F4AD435DA9AD77F917",
        "3F42102C0BAB39", "21q1kbbIVSrAFtdFWzdMeIDpRqpo", "cvQ/4aGUV4wRnyO3CHmgEKW5hk8H",
    ),
    ("0123456789", "F62EDB777A671075D47563F3A1E9AC797AA706A2D8E02FC8", "493B8451BF6716", "4406616808", "1807744762"),
    ("abcdefghijklmnopqrstuvwxyz", "49CCB8F62D941E5684599ECA0300937B5C766D053E109777", "0BFCF75CDC2FC1", "jaxlrchjjx", "kjdbfqyahd"),
]


def kernel(m, values, decrypt, hardware):
    """The kernel alone, both AES paths; the per-value rule is not reached for these values."""
    key, tweak, shortest, longest = m._kernel_settings(decrypt)

    def refuse(value):
        raise AssertionError(f"{value!r} left the kernel")

    return _ff3_column(values, [False] * len(values), key, tweak, m.alphabet, shortest, longest, decrypt, refuse, hardware)


@pytest.mark.parametrize("alphabet, key, tweak, plaintext, ciphertext", PUBLISHED)
@pytest.mark.parametrize("hardware", [True, False])
def test_published_vectors_through_the_kernel(alphabet, key, tweak, plaintext, ciphertext, hardware):
    m = mask(key=key, tweak=tweak, alphabet=alphabet)
    assert kernel(m, [plaintext], False, hardware) == [ciphertext]
    assert kernel(m, [ciphertext], True, hardware) == [plaintext]


def oracle_cipher(m):
    cipher = FF3Cipher.withCustomAlphabet(key=m.key, tweak=m.tweak, alphabet=m.alphabet)
    cipher.minLen, cipher.maxLen = m.min_length, m.max_length
    return cipher


@pytest.mark.parametrize("alphabet", ["01", "0123456789", string.ascii_lowercase, DEFAULT[::-1][:64], DEFAULT])
@pytest.mark.parametrize("tweak", [TWEAK56, "D8E7920AFA330A73"])
def test_kernel_equals_ff3_at_every_length(alphabet, tweak):
    m = mask(alphabet=alphabet, tweak=tweak, max_length=200)
    longest = 2 * math.floor(96 / math.log2(len(alphabet)))
    values = [(alphabet * 200)[length : 2 * length] for length in range(2, longest + 1)]
    cipher = oracle_cipher(m)
    expected = [cipher.encrypt(value) for value in values]
    for hardware in (True, False):
        assert kernel(m, values, False, hardware) == expected
        assert kernel(m, expected, True, hardware) == values


def hex_bytes(sizes):
    return st.sampled_from(sizes).flatmap(lambda size: st.binary(min_size=size, max_size=size)).map(bytes.hex)


@st.composite
def fpe_columns(draw):
    alphabet = "".join(draw(st.permutations(DEFAULT))[: draw(st.integers(2, 95))])
    m = mask(
        key=draw(hex_bytes([16, 24, 32])),
        tweak=draw(hex_bytes([7, 8])),
        alphabet=alphabet,
        min_length=draw(st.integers(1, 4)),
        max_length=draw(st.sampled_from([64, 300])),
    )
    longest = 2 * math.floor(96 / math.log2(len(alphabet)))
    good = st.text(alphabet=alphabet, min_size=max(2, m.min_length), max_size=min(longest, m.max_length))
    # Values the kernel leaves to the per-value rule: too short or long, other characters, not text.
    bad = st.one_of(
        st.text(alphabet=alphabet, max_size=1),
        st.text(alphabet=alphabet, min_size=longest + 1, max_size=longest + 3),
        st.text(min_size=2, max_size=6),
        st.integers(),
    )
    return m, draw(st.lists(st.one_of(st.none(), good), max_size=12)), draw(st.lists(st.one_of(st.none(), good, bad), max_size=8))


def outcome(function):
    try:
        return "ok", function()
    except Exception as error:  # the kernel must fail exactly as the per-value rule fails
        return type(error), str(error)


@settings(max_examples=150, deadline=None)
@given(fpe_columns())
def test_columns_equal_ff3_and_the_per_value_rule(case):
    m, values, mixed = case
    cipher = oracle_cipher(m)
    frame = pd.DataFrame({"a": pd.Series(values, dtype=object)})
    masked = m.transform(frame)["a"].tolist()
    assert masked == [None if value is None else cipher.encrypt(value) for value in values]
    assert m.inverse_transform(pd.DataFrame({"a": pd.Series(masked, dtype=object)}))["a"].tolist() == values
    series = pd.Series(mixed, dtype=object)
    for inverse, hook in ((False, m._mask_series), (True, m._inverse_mask_series)):
        expected = outcome(lambda: m._mask_series_per_value(series, [], inverse).tolist())
        assert outcome(lambda: hook(series).tolist()) == expected


@pytest.mark.parametrize("alphabet, length", [("0123456789", 57), ("0123456789", 60), ("0123456789", 1), ("ab", 193)])
def test_lengths_outside_the_kernel_unmask_as_the_per_value_rule(alphabet, length):
    # `max_length` and `min_length` can widen the cipher's bounds past what the kernel covers;
    # the kernel leaves those values to the per-value rule, which refuses them.
    m = mask(alphabet=alphabet, min_length=1, max_length=300)
    values = [alphabet[0] * length, alphabet[-1] * length, (alphabet * 300)[:length]]
    series = pd.Series(values, dtype=object)
    assert outcome(lambda: m._inverse_mask_series(series).tolist()) == outcome(
        lambda: m._mask_series_per_value(series, [], True).tolist()
    )


def test_settings_the_cipher_refuses_take_the_per_value_rule():
    # Only a mask built without validation can hold such a key or tweak.
    series = pd.Series(["abcd", None], dtype=object)
    unchecked = [
        FormatPreservingEncryptionMask.construct(**{**mask().dict(), **change})
        for change in ({"key": "not hex"}, {"tweak": "abc"}, {"tweak": "00" * 9})
    ]
    for m in unchecked + [mask(alphabet=None)]:
        assert m._mask_series(series) is None and m._inverse_mask_series(series) is None
    assert unchecked[2].transform(pd.DataFrame({"a": [None]}))["a"].tolist() == [None]
    with pytest.raises(ValueError, match="tweak length 9 invalid"):
        unchecked[2].transform(pd.DataFrame({"a": ["abcd"]}))


@pytest.mark.parametrize(
    "field, value, message",
    [
        ("key", "not hex", "key must be an AES key of 16, 24 or 32 bytes written in hexadecimal digits; "
                           "it holds characters other than hexadecimal digits."),
        ("key", "ab" * 20, "it holds 20 bytes."),
        ("key", "ab" * 15 + "a", "it holds an odd number of hexadecimal digits."),
        ("key", "**********", "key holds the placeholder that json() writes in place of a secret, not the key itself"),
        ("tweak", "00" * 9, "tweak must be 7 bytes (FF3-1) or 8 bytes (FF3) written in hexadecimal digits; it holds 9 bytes."),
        ("tweak", "abc", "tweak must be 7 bytes (FF3-1) or 8 bytes (FF3)"),
        ("tweak", "zz" * 7, "it holds characters other than hexadecimal digits."),
        ("tweak", "**********", "tweak holds the placeholder that json() writes in place of a secret"),
    ],
)
def test_key_and_tweak_are_checked_when_the_mask_is_built(field, value, message):
    with pytest.raises(ValidationError, match=re.escape(message)) as error:
        mask(**{field: value})
    assert error.value.errors()[0]["loc"] == (field,)
    assert value not in str(error.value).replace("**********", "")


def test_a_configuration_from_json_is_refused_until_its_secrets_are_given_back():
    config = json.loads(mask().json())
    with pytest.raises(ValidationError, match="placeholder") as error:
        FormatPreservingEncryptionMask(**config)
    assert {entry["loc"] for entry in error.value.errors()} == {("key",), ("tweak",)}
    assert FormatPreservingEncryptionMask(**{**config, "key": KEY, "tweak": TWEAK56}) == mask()


@pytest.mark.parametrize(
    "kwargs, lengths",
    [
        ({}, (2, 28)),
        ({"alphabet": string.ascii_letters + string.digits}, (2, 32)),
        ({"alphabet": string.ascii_lowercase}, (2, 40)),
        ({"alphabet": string.digits}, (2, 56)),
        ({"alphabet": "01"}, (2, 64)),
        ({"alphabet": "01", "max_length": 500}, (2, 192)),
        ({"alphabet": string.digits, "min_length": 1, "max_length": 30}, (2, 30)),
        ({"alphabet": string.digits, "min_length": 6}, (6, 56)),
    ],
)
def test_length_range_is_what_the_mask_encrypts(kwargs, lengths):
    m = mask(**kwargs)
    assert m.length_range == lengths
    shortest, longest = lengths
    for length in (shortest, longest):
        value = (m.alphabet * 200)[:length]
        assert len(m._mask(value)) == length
    for length in (shortest - 1, longest + 1):
        with pytest.raises(ValueError):
            m._mask((m.alphabet * 200)[:length])
