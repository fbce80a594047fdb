"""Format-preserving hashing: the salted digest seeds the draw of a same-length text."""
import hashlib
import random
import re
import string

import pandas as pd
import pytest
import rstr
from hypothesis import given, settings
from hypothesis import strategies as st
from pydantic.v1 import ValidationError

from brevanta3.mask import FormatPreservingHashingMask

DEFAULT = string.ascii_letters + string.digits + " " + string.punctuation
SALT = "pepper-" * 5


def oracle(value, salt, alphabet):
    random.seed(int.from_bytes(hashlib.sha256((value + salt).encode("utf-8")).digest(), "big"))
    return rstr.rstr(alphabet, len(value))


@pytest.mark.parametrize("alphabet", [DEFAULT, "0123456789", "ab"])
@pytest.mark.parametrize("value", ["ab", "hello world", "x" * 3000])
def test_matches_the_salted_digest_draw(alphabet, value):
    value = "".join(alphabet[ord(c) % len(alphabet)] for c in value)
    mask = FormatPreservingHashingMask(columns=["a"], salt=SALT, alphabet=alphabet)
    masked = mask._mask(value, "ignored", 3)
    assert masked == oracle(value, SALT, alphabet)
    assert len(masked) == len(value) and set(masked) <= set(alphabet)
    assert mask._mask(value) == masked


def test_default_salt_is_shared_in_the_process_and_salts_matter():
    first, second = FormatPreservingHashingMask(columns=["a"]), FormatPreservingHashingMask(columns=["b"])
    assert first.salt == second.salt and len(first.salt) == 43
    assert re.fullmatch(r"[A-Za-z0-9_-]{43}", first.salt)
    assert first._mask("secret") == second._mask("secret")
    assert FormatPreservingHashingMask(columns=["a"], salt=SALT)._mask("secret") != first._mask("secret")


@pytest.mark.parametrize(
    "value, message",
    [
        ("1", "A value of 1 character(s) is too short: the mask takes 2 characters or more."),
        ("", "A value of 0 character(s) is too short: the mask takes 2 characters or more."),
        ("\t", "A value holds a character that is not in the mask's alphabet: character 1 of 1 (a control character)."),
        ("1a", "A value holds a character that is not in the mask's alphabet: character 2 of 2 (a lower-case letter)."),
        ("é", "A value holds a character that is not ASCII: character 1 of 1 (a lower-case letter, outside ASCII)."),
        (12, "The mask takes text, and a value is of type int."),
        (b"12", "The mask takes text, and a value is of type bytes."),
    ],
)
def test_value_checks(value, message):
    mask = FormatPreservingHashingMask(columns=["a"], salt=SALT, alphabet="0123456789")
    state = random.getstate()
    with pytest.raises(ValueError) as error:
        mask._mask(value)
    assert str(error.value) == message
    assert random.getstate() == state


@pytest.mark.parametrize(
    "kwargs, message",
    [
        ({"alphabet": "a"}, "at least 2 characters"),
        ({"alphabet": DEFAULT + "a"}, "at most 95 characters"),
        ({"alphabet": "abca"}, "Alphabet used to create contained duplicate characters, please use a unique alphabet."),
        (
            {"alphabet": "ab\t"},
            "Alphabet supplied contains not allowed characters. Allowed alphabet characters are ascii, "
            f"digits, and punctuation only '{DEFAULT}'.",
        ),
        ({"alphabet": None}, "not iterable"),
        ({"salt": "s" * 31}, "The salt supplied is less than 32 bytes, please use at least a 32 byte salt."),
    ],
)
def test_construction_errors(kwargs, message):
    kwargs.setdefault("salt", SALT)
    with pytest.raises(ValidationError, match=re.escape(message)):
        FormatPreservingHashingMask(columns=["a"], **kwargs)


def test_salt_length_counts_utf8_bytes():
    FormatPreservingHashingMask(columns=["a"], salt="s" * 32)
    FormatPreservingHashingMask(columns=["a"], salt="é" * 16)


@settings(max_examples=25, deadline=None)
@given(st.lists(st.one_of(st.none(), st.text(alphabet=string.digits, min_size=2, max_size=12)), max_size=15))
def test_pandas_column_keeps_missing_cells_and_lengths(values):
    mask = FormatPreservingHashingMask(columns=["a"], salt=SALT, alphabet=string.digits)
    out = mask.transform(pd.DataFrame({"a": pd.Series(values, dtype=object)}))["a"]
    assert out.tolist() == [None if v is None else oracle(v, SALT, string.digits) for v in values]


# ---------------------------------------------------------------- the column kernel
from brevanta3.mask.masks.bevontrig import _seeded_state  # noqa: E402


@pytest.mark.parametrize("number", [0, 1, 2**32 - 1, 2**32, 2**96 + 7, 2**224 - 1, 2**255 + 3, 2**256 - 1])
def test_kernel_seeds_as_the_interpreter(number):
    # Numbers with zero words at the top seed with fewer words; digests rarely have them.
    random.seed(number)
    assert _seeded_state(number) == random.getstate()


def outcome(function):
    try:
        return "ok", function(), random.getstate()
    except Exception as error:  # the kernel must fail exactly as the per-value rule fails
        return type(error), str(error), random.getstate()


@st.composite
def fph_columns(draw):
    alphabet = "".join(draw(st.permutations(DEFAULT))[: draw(st.integers(2, 95))])
    salt = draw(st.sampled_from([SALT, "é" * 16, "s" * 32 + "日本"]))
    short = st.text(alphabet=alphabet, min_size=2, max_size=40)
    good = st.one_of(short, short.map(lambda text: text * (700 // len(text))))
    bad = st.one_of(st.text(alphabet=alphabet, max_size=1), st.text(min_size=2, max_size=5), st.integers())
    values = draw(st.lists(st.one_of(st.none(), good, good, bad), max_size=8))
    return FormatPreservingHashingMask(columns=["a"], salt=salt, alphabet=alphabet), values


@settings(max_examples=100, deadline=None)
@given(fph_columns(), st.integers(0, 2**40))
def test_column_equals_the_per_value_rule_with_the_generator_state(case, start):
    # Long texts draw past one twist of the generator (624 words).
    mask, values = case
    series = pd.Series(values, dtype=object)
    random.seed(start)
    expected = outcome(lambda: mask._mask_series_per_value(series, [], False).tolist())
    random.seed(start)
    assert outcome(lambda: mask._mask_series(series).tolist()) == expected


def test_patched_generator_takes_the_per_value_rule(monkeypatch):
    mask = FormatPreservingHashingMask(columns=["a"], salt=SALT)
    series = pd.Series(["secret"], dtype=object)
    assert mask._mask_series(series) is not None
    monkeypatch.setattr(random.Random, "choice", lambda self, seq: seq[0])
    assert mask._mask_series(series) is None
    assert mask.transform(pd.DataFrame({"a": series}))["a"].tolist() == ["aaaaaa"]
