"""Format-preserving encryption (FF3-1) of text columns."""
import math
import string
from typing import Optional

import pandas as pd
from ff3 import FF3Cipher
from pydantic.v1 import Field, root_validator, validator
from pyspark.sql.types import DataType, StringType

from brevanta3.mask.mask import Mask, check_text_over_alphabet, refuse_secret_placeholder

from cpython.unicode cimport PyUnicode_DATA, PyUnicode_DecodeASCII, PyUnicode_GET_LENGTH


cdef extern from "Python.h":
    bint PyUnicode_IS_ASCII(object text)


cdef extern from "ff3_1.hpp" namespace "brevanta3":
    cdef struct Ff3Key:
        pass

    bint aes_hardware_available()
    bint ff3_prepare(const unsigned char* key, size_t key_size, const unsigned char* tweak, size_t tweak_size,
                     const char* alphabet, size_t radix, bint hardware, Ff3Key* out)
    bint ff3_crypt(const Ff3Key& key, const char* text, size_t size, char* out, bint decrypt)

__all__ = ["FormatPreservingEncryptionMask", "DEFAULT_ALPHABET"]

# The round function packs a half of the text into 12 bytes.
_HALF_LIMIT = 2**96

# Every printable ASCII character once. The order is part of the cipher's input: the cipher
# works on each character's position in the alphabet.
DEFAULT_ALPHABET = string.ascii_letters + string.digits + " " + string.punctuation


class FormatPreservingEncryptionMask(Mask):
    """Encrypts text with the FF3-1 format-preserving cipher.

    Every output value has the length of its input and is made of characters of `alphabet`.
    Equal inputs give equal outputs under one key, tweak and alphabet; `inverse_transform` with
    the same key, tweak and alphabet decrypts. `key` is the AES key in hexadecimal (32, 48 or 64
    digits) and `tweak` is 14 (FF3-1) or 16 hexadecimal digits, as the cipher requires.

    The cipher takes values of 2 to 2 * floor(96 / log2(len(alphabet))) characters, the longest
    that FF3-1 allows for an alphabet of that size, and `min_length` and `max_length` can only
    narrow that range; `length_range` gives the lengths a mask encrypts. With the default
    alphabet of 95 characters that is 2 to 28 characters, although `max_length` defaults to 64;
    2 to 32 for 62 letters and digits, 2 to 40 for 26 letters, 2 to 56 for the ten digits.
    A value outside the range is refused with a ValueError. Unmasking refuses, in the same words,
    a value that this mask cannot have written (other characters, a length the cipher does not take).

    The key and tweak are checked when the mask is built: `key` must be 16, 24 or 32 bytes and
    `tweak` 7 or 8 bytes, both in hexadecimal.
    """

    key: str = Field(..., description="Key to be used for the encryption.")
    tweak: str = Field(..., description="Tweak to be added to the encryption.")
    alphabet: Optional[str] = Field(
        DEFAULT_ALPHABET, min_length=2, max_length=95, description="Alphabet to be used for masking"
    )
    min_length: Optional[int] = Field(2, ge=1, description="Minimum length of input value.")
    max_length: Optional[int] = Field(64, ge=2, description="Maximum length of input value.")

    _secret_fields = ("key", "tweak")

    @property
    def length_range(self) -> tuple:
        """The shortest and the longest value, in characters, that the mask encrypts."""
        return max(2, self.min_length), min(self.max_length, ff3_max_length(len(self.alphabet)))

    @property
    def pd_output_type(self) -> type:
        """The pandas dtype of a masked column: object."""
        return object

    @property
    def ps_output_type(self) -> DataType:
        """The Spark type of a masked column: a new StringType."""
        return StringType()

    def _mask(self, val, *args):
        """Encrypt one value."""
        self._validate_val(val)
        cipher = FF3Cipher.withCustomAlphabet(key=self.key, tweak=self.tweak, alphabet=self.alphabet)
        cipher.minLen = self.min_length
        cipher.maxLen = self.max_length
        return cipher.encrypt(val)

    def _inverse_mask(self, val):
        """Decrypt one value; a value that no encryption under this alphabet gives is refused."""
        self._validate_val(val)
        cipher = FF3Cipher.withCustomAlphabet(key=self.key, tweak=self.tweak, alphabet=self.alphabet)
        cipher.minLen = self.min_length
        cipher.maxLen = self.max_length
        return cipher.decrypt(val)

    def _mask_series(self, series: pd.Series, *exogenous: pd.Series) -> Optional[pd.Series]:
        return self._crypt_series(series, False)

    def _inverse_mask_series(self, series: pd.Series) -> Optional[pd.Series]:
        return self._crypt_series(series, True)

    def _crypt_series(self, series: pd.Series, decrypt) -> Optional[pd.Series]:
        """The column through the FF3-1 kernel; values it does not cover take the per-value rule."""
        settings = self._kernel_settings(decrypt)
        if settings is None:
            return None
        key, tweak, shortest, longest = settings
        fallback = self._inverse_mask if decrypt else self._mask
        values = _ff3_column(
            series.tolist(), series.isna().to_numpy().tolist(), key, tweak, self.alphabet,
            shortest, longest, decrypt, fallback, aes_hardware_available(),
        )
        return pd.Series(values, index=series.index, dtype=object, name=series.name)

    def _kernel_settings(self, decrypt) -> Optional[tuple]:
        """The AES key, tweak and length range the kernel encrypts like the cipher, or None.

        None whenever the cipher would refuse the settings themselves, so that the per-value rule
        raises its own error on the first value. Within the range every value of the alphabet
        gets the cipher's result; the cipher's and the mask's length checks lie outside it.
        """
        alphabet = self.alphabet
        if type(alphabet) is not str or not alphabet.isascii():
            return None
        if type(self.min_length) is not int or type(self.max_length) is not int:
            return None
        try:
            FF3Cipher.withCustomAlphabet(key=self.key, tweak=self.tweak, alphabet=alphabet)
            key = bytes.fromhex(self.key)
            tweak = bytes.fromhex(self.tweak)
        except (ValueError, TypeError):
            return None
        if len(tweak) not in (7, 8):
            return None
        radix = len(alphabet)
        half = 1
        while radix ** (half + 1) <= _HALF_LIMIT:
            half += 1
        longest = min(self.max_length, 2 * half)
        if not decrypt:
            longest = min(longest, ff3_max_length(radix))
        # ff3 hands AES the reversed key.
        return key[::-1], tweak, max(2, self.min_length), longest

    def _validate_val(self, val) -> None:
        """Refuse a value that must not reach the cipher."""
        # FF3-1's greatest message length for this radix; `max_length` binds through the cipher.
        alphabet = self.alphabet
        check_text_over_alphabet(val, alphabet, None if alphabet is None else ff3_max_length(len(alphabet)))

    @validator("key")
    def _key_is_an_aes_key_in_hexadecimal(cls, value):
        return _hexadecimal_bytes("key", value, (16, 24, 32), "an AES key of 16, 24 or 32 bytes")

    @validator("tweak")
    def _tweak_is_seven_or_eight_bytes_in_hexadecimal(cls, value):
        return _hexadecimal_bytes("tweak", value, (7, 8), "7 bytes (FF3-1) or 8 bytes (FF3)")

    @validator("min_length", "max_length", pre=True)
    def _length_is_a_number(cls, value, field):
        # The fields read None as "not given", but the cipher needs both bounds.
        if value is None:
            raise ValueError(f"{field.name} must be a whole number of characters; leave it out for the default.")
        return value

    @root_validator(skip_on_failure=True)
    def _alphabet_is_unique(cls, values):
        alphabet = values.get("alphabet")
        if alphabet is not None:
            if len(set(alphabet)) != len(alphabet):
                raise AssertionError(
                    "alphabet used to create contained duplicate characters, please use a unique alphabet"
                )
        return values

    @root_validator(skip_on_failure=True)
    def _alphabet_is_in_ascii_digits_punctuation(cls, values):
        allowed_characters = string.ascii_letters + string.digits + " " + string.punctuation
        alphabet = values.get("alphabet")
        if alphabet is not None:
            if not set(alphabet) <= set(allowed_characters):
                raise AssertionError(
                    f"allowed alphabet characters are ascii, digits, and punctuation only '{allowed_characters}'"
                )
        return values

    @root_validator(skip_on_failure=True)
    def _min_length_is_less_than_max_length(cls, values):
        if values.get("min_length") > values.get("max_length"):
            raise ValueError("min_length must be less than max_length")
        return values


def _hexadecimal_bytes(name: str, value: str, sizes: tuple, what: str) -> str:
    """Field check of the key and tweak; the message never shows the value."""
    refuse_secret_placeholder(name, value)
    try:
        size = len(bytes.fromhex(value))
    except ValueError:
        size = None
    if size not in sizes:
        if size is not None:
            held = f"{size} bytes"
        elif all(character in string.hexdigits for character in value):
            held = "an odd number of hexadecimal digits"
        else:
            held = "characters other than hexadecimal digits"
        raise ValueError(f"{name} must be {what} written in hexadecimal digits; it holds {held}.")
    return value


def ff3_max_length(radix: int) -> int:
    """FF3-1's longest message, in characters, for an alphabet of ``radix`` characters."""
    return 2 * math.floor(96 / math.log2(radix))


def _ff3_column(list values, list missing, bytes key, bytes tweak, str alphabet, Py_ssize_t shortest,
                Py_ssize_t longest, decrypt, fallback, hardware) -> list:
    """Every value through FF3-1 under one key schedule; missing cells stay None.

    A value the kernel does not cover (not ASCII text of `shortest` to `longest` characters of
    the alphabet) goes to `fallback`, the per-value rule, in its turn, so errors come as they would.
    """
    cdef Ff3Key state
    cdef bytearray buffer = bytearray(longest + 1)
    cdef char* out = buffer
    cdef Py_ssize_t size
    cdef bint backwards = bool(decrypt)
    ascii_alphabet = alphabet.encode("ascii")
    if not ff3_prepare(
        <const unsigned char*> <const char*> key, len(key), <const unsigned char*> <const char*> tweak, len(tweak),
        ascii_alphabet, len(ascii_alphabet), bool(hardware), &state
    ):
        raise ValueError("The FF3-1 kernel cannot take this key, tweak or alphabet.")
    result = []
    for value, skip in zip(values, missing):
        if skip:
            result.append(None)
            continue
        if type(value) is str and PyUnicode_IS_ASCII(value):
            size = PyUnicode_GET_LENGTH(value)
            if shortest <= size <= longest and ff3_crypt(
                state, <const char*> PyUnicode_DATA(value), size, out, backwards
            ):
                result.append(PyUnicode_DecodeASCII(out, size, NULL))
                continue
        result.append(fallback(value))
    return result
