"""Format-preserving hashing of text columns: a salted digest chooses a same-length text."""
import hashlib
import random
import secrets
import string
from typing import Optional

import pandas as pd
from pydantic.v1 import Field, root_validator
from pyspark.sql.types import DataType, StringType
from rstr.rstr_base import RstrBase

from brevanta3.mask.mask import Mask, check_text_over_alphabet, utf8_size

from cpython.unicode cimport PyUnicode_DATA, PyUnicode_DecodeASCII, PyUnicode_GET_LENGTH
from libc.string cimport memcpy
from libc.stdint cimport uint32_t


cdef extern from "Python.h":
    bint PyUnicode_IS_ASCII(object text)


cdef extern from "fp_hash.hpp" namespace "brevanta3":
    cdef struct MersenneTwister:
        uint32_t mt[624]
        int index

    cdef struct FpHashAlphabet:
        pass

    void fp_hash_prepare(const char* alphabet, size_t size, FpHashAlphabet* out)
    bint fp_hash(const FpHashAlphabet& alphabet, const char* text, size_t size, const unsigned char* salted,
                 size_t salted_size, MersenneTwister* generator, char* out)
    void fp_hash_settle(MersenneTwister* generator)
    void fp_hash_seed(MersenneTwister* generator, const uint32_t* number)

__all__ = ["FormatPreservingHashingMask"]

# One salt per process for the masks built without one: 32 secure random bytes, URL-safe Base64.
_DEFAULT_SALT = secrets.token_urlsafe(32)


def _default_salt() -> str:
    # A factory rather than a plain default keeps the salt out of the class's JSON schema.
    return _DEFAULT_SALT


class FormatPreservingHashingMask(Mask):
    """Replaces each text by a text of the same length over `alphabet`, chosen from a salted hash.

    The same value, salt and alphabet always give the same text; nothing leads back to the value.
    Each value is drawn by a generator of its own, seeded from the digest, so masking leaves the
    interpreter's shared generator alone and may run on several threads at once.
    """

    alphabet: Optional[str] = Field(
        string.ascii_letters + string.digits + " " + string.punctuation,
        min_length=2,
        max_length=95,
        description="Alphabet to be used for masking",
    )
    salt: str = Field(
        default_factory=_default_salt,
        description="Salt to be used for hashing function. Defaults to a random 32-byte string.",
    )

    _secret_fields = ("salt",)

    @property
    def pd_output_type(self) -> type:
        """The pandas dtype of a masked column: object."""
        return object

    @property
    def ps_output_type(self) -> DataType:
        """The Spark type of a masked column: a new StringType."""
        return StringType()

    def _mask(self, val, *args):
        """Hash one value into a text of its length over the alphabet."""
        self._validate_val(val)
        digest = hashlib.sha256((val + self.salt).encode("utf-8")).digest()
        # The draws of `random.seed(number)` followed by `rstr.rstr`, on a generator no one else reads.
        generator = random.Random(int.from_bytes(digest, byteorder="big"))
        return RstrBase(generator).rstr(self.alphabet, len(val))

    def _mask_series(self, series: pd.Series, *exogenous: pd.Series) -> Optional[pd.Series]:
        """The column through the hashing kernel, which draws as the per-value generator does."""
        alphabet = self.alphabet
        if type(alphabet) is not str or not alphabet.isascii() or not _draws_as_the_kernel():
            return None
        try:
            salt = self.salt.encode("utf-8")
        except (AttributeError, UnicodeEncodeError):
            return None
        values = _fp_hash_column(series.tolist(), series.isna().to_numpy().tolist(), alphabet, salt, self._mask)
        return pd.Series(values, index=series.index, dtype=object, name=series.name)

    def _validate_val(self, val) -> None:
        """Refuse a value that cannot be hashed into the alphabet."""
        check_text_over_alphabet(val, self.alphabet)

    @root_validator(skip_on_failure=True)
    def _alphabet_is_unique(cls, values):
        alphabet = values.get("alphabet")
        if len(set(alphabet)) != len(alphabet):
            raise AssertionError(
                "Alphabet used to create contained duplicate characters, please use a unique alphabet."
            )
        return values

    @root_validator(skip_on_failure=True)
    def _alphabet_is_in_ascii_digits_punctuation(cls, values):
        allowed_characters = string.ascii_letters + string.digits + " " + string.punctuation
        if not set(values.get("alphabet")) <= set(allowed_characters):
            raise AssertionError(
                "Alphabet supplied contains not allowed characters. Allowed alphabet characters are ascii, "
                f"digits, and punctuation only '{allowed_characters}'."
            )
        return values

    @root_validator(skip_on_failure=True)
    def _salt_is_gt_32_byte(cls, values):
        if utf8_size("salt", values.get("salt")) < 32:
            raise AssertionError("The salt supplied is less than 32 bytes, please use at least a 32 byte salt.")
        return values


# What the per-value rule draws with, as the kernel reproduces it, taken when the module loads.
_DRAWING_METHODS = tuple(
    (owner, name, getattr(owner, name))
    for owner, name in (
        (random.Random, "seed"),
        (random.Random, "choice"),
        (random.Random, "shuffle"),
        (RstrBase, "rstr"),
        (RstrBase, "sample_wr"),
    )
)


def _draws_as_the_kernel() -> bool:
    """Whether the per-value rule still draws with the generator's and rstr's own methods.

    The kernel reproduces exactly those draws; anything patched since takes the per-value rule.
    """
    return random.Random._randbelow is random.Random._randbelow_with_getrandbits and all(
        getattr(owner, name) is method for owner, name, method in _DRAWING_METHODS
    )


def _fp_hash_column(list values, list missing, str alphabet, bytes salt, fallback) -> list:
    """Every value hashed as the per-value rule hashes it; missing cells stay None.

    Values the kernel does not cover (not ASCII text of two or more characters of the alphabet)
    go to `fallback`, the per-value rule, in their turn.
    """
    cdef FpHashAlphabet table
    cdef MersenneTwister generator
    cdef bytearray salted = bytearray(0)
    cdef bytearray text = bytearray(0)
    cdef Py_ssize_t size
    cdef Py_ssize_t salt_size = len(salt)
    ascii_alphabet = alphabet.encode("ascii")
    fp_hash_prepare(ascii_alphabet, len(ascii_alphabet), &table)
    result = []
    for value, skip in zip(values, missing):
        if skip:
            result.append(None)
            continue
        if type(value) is str and PyUnicode_IS_ASCII(value) and PyUnicode_GET_LENGTH(value) >= 2:
            size = PyUnicode_GET_LENGTH(value)
            if len(text) < size:
                text = bytearray(2 * size)
                salted = bytearray(2 * size + salt_size)
            memcpy(<char*> salted, PyUnicode_DATA(value), size)
            memcpy(<char*> salted + size, <const char*> salt, salt_size)
            if fp_hash(
                table, <const char*> PyUnicode_DATA(value), size, <unsigned char*> <char*> salted, size + salt_size,
                &generator, <char*> text,
            ):
                result.append(PyUnicode_DecodeASCII(<char*> text, size, NULL))
                continue
        result.append(fallback(value))
    return result


cdef tuple _generator_state(MersenneTwister* generator):
    # In the form of `random.getstate()`; gauss_next is None, as `random.seed` leaves it.
    fp_hash_settle(generator)
    words = [generator.mt[i] for i in range(624)]
    words.append(generator.index)
    return (3, tuple(words), None)


def _seeded_state(number) -> tuple:
    """The generator's state after `random.seed(number)`, for 0 <= number < 2**256, by the kernel."""
    cdef MersenneTwister generator
    cdef uint32_t words[8]
    for i in range(8):
        words[i] = (number >> (32 * (7 - i))) & 0xFFFFFFFF
    fp_hash_seed(&generator, words)
    return _generator_state(&generator)
