"""Deterministic encryption (AES-SIV) of text columns."""
import base64
from typing import Optional

import pandas as pd
from Crypto.Cipher import AES
from pydantic.v1 import Field, root_validator, validator
from pyspark.sql.types import DataType, StringType

from brevanta3.mask.mask import Mask, encode_utf8, refuse_secret_placeholder, utf8_size

from cpython.unicode cimport PyUnicode_DATA, PyUnicode_DecodeASCII, PyUnicode_DecodeUTF8, PyUnicode_GET_LENGTH


cdef extern from "Python.h":
    bint PyUnicode_IS_ASCII(object text)


cdef extern from "aes_siv.hpp" namespace "brevanta3":
    cdef struct AesKey:
        pass

    cdef struct SivKey:
        pass

    bint aes_hardware_available()
    bint aes_prepare(const unsigned char* key, size_t key_size, bint hardware, AesKey* out)
    void aes_encrypt_block(const AesKey& key, const unsigned char* block, unsigned char* out)
    bint siv_prepare(const unsigned char* key, size_t key_size, bint hardware, SivKey* out)
    void siv_add_header(SivKey* key, const unsigned char* data, size_t size)
    void siv_encrypt(const SivKey& key, const unsigned char* message, size_t size, unsigned char* out, unsigned char* tag)
    size_t siv_seal_base64(const SivKey& key, const unsigned char* value, size_t size, const unsigned char* suffix,
                           size_t suffix_size, unsigned char* scratch, char* out)
    long siv_open_base64(const SivKey& key, const char* text, size_t size, const unsigned char* suffix,
                         size_t suffix_size, unsigned char* scratch, unsigned char* out)

__all__ = ["DeterministicEncryptionMask"]

# Base64 length of the 16-byte tag that closes every masked text.
_TAG_CHARACTERS = 24
_TWEAK_BYTES = 16
_KEY_BYTES = (32, 48, 64)


class DeterministicEncryptionMask(Mask):
    """Encrypts text with AES in SIV mode (RFC 5297), deterministically and reversibly.

    Any character that UTF-8 can encode may be masked. The same value always gives the same
    output under one key (and tweak); `inverse_transform` with the same key reverses the
    encryption. The output is the Base64 text of the ciphertext followed by that of the tag.

    Attributes:
        key: the AES-SIV key, used as its UTF-8 bytes: 32, 48 or 64 bytes, checked when the mask
            is built.
        tweak: optional text of 16 UTF-8 bytes appended to every value before encryption. A mask
            with a tweak unmasks only values that end with that tweak once decrypted, and refuses
            the others (masked without it, or with another), which it could only cut short.
    """

    key: str = Field(..., description="Key to be used for encryption.")
    tweak: Optional[str] = Field(
        None, description="Tweak to be used to adjust encryption output, must be 16 bytes long."
    )

    _secret_fields = ("key", "tweak")

    @validator("key")
    def _key_is_an_aes_siv_key(cls, value):
        refuse_secret_placeholder("key", value)
        size = utf8_size("key", value)
        if size not in _KEY_BYTES:
            raise ValueError(
                f"key must be 32, 48 or 64 bytes in UTF-8 (AES-SIV with AES-128, AES-192 or AES-256); it has {size}."
            )
        return value

    @root_validator(skip_on_failure=True)
    def validate_tweak(cls, values):
        """Check that the tweak is 16 bytes long."""
        tweak = values.get("tweak")
        if tweak is None:
            return values
        refuse_secret_placeholder("tweak", tweak)
        # An empty tweak too: unmasking drops 16 bytes whenever a tweak is set, which would cut
        # into the value.
        if utf8_size("tweak", tweak) != _TWEAK_BYTES:
            raise AssertionError("Tweak must be 16 bytes long.")
        return values

    @property
    def pd_output_type(self) -> type:
        """Return the pandas dtype of the output of the mask"""
        return object

    @property
    def ps_output_type(self) -> DataType:
        """Return the spark dtype of the output of the mask"""
        return StringType()

    def _mask(self, val, *args):
        """Internal logic used to apply mask"""
        self._validate_val(val)
        plaintext = encode_utf8(val)
        if self.tweak is not None:
            plaintext += self.tweak.encode("utf-8")
        cipher = AES.new(self.key.encode("utf-8"), AES.MODE_SIV)
        ciphertext, tag = cipher.encrypt_and_digest(plaintext)
        return base64.b64encode(ciphertext).decode("ascii") + base64.b64encode(tag).decode("ascii")

    def _inverse_mask(self, val):
        """Internal logic used to apply inverse of mask"""
        if not isinstance(val, str):
            raise TypeError(f"The mask unmasks the text it wrote, and a value is of type {type(val).__name__}.")
        try:
            ciphertext = base64.b64decode(val[:-_TAG_CHARACTERS])
            tag = base64.b64decode(val[-_TAG_CHARACTERS:])
        except ValueError:
            raise ValueError(
                "A value is not text that this mask wrote: that is Base64 text (ASCII) ending in a tag of "
                f"{_TAG_CHARACTERS} characters, and this value does not decode as Base64."
            ) from None
        cipher = AES.new(self.key.encode("utf-8"), AES.MODE_SIV)
        try:
            plaintext = cipher.decrypt_and_verify(ciphertext, tag)
        except ValueError:
            raise ValueError(
                "A value does not decrypt under this key (MAC check failed): it was masked under another key, "
                "damaged, or never masked."
            ) from None
        if self.tweak is not None:
            if not plaintext.endswith(self.tweak.encode("utf-8")):
                raise ValueError(
                    "The tweak does not match: a value decrypts under the key but does not end with the mask's "
                    "tweak, so it was masked without a tweak or with another one."
                )
            plaintext = plaintext[:-_TWEAK_BYTES]
        try:
            return plaintext.decode("utf-8")
        except UnicodeDecodeError as error:
            position = error.start
        # Raised outside the handler: the codec's error holds the decrypted bytes.
        raise ValueError(
            f"A value decrypts to bytes that are not UTF-8 text (byte {position + 1} of {len(plaintext)}); "
            "this mask never writes such a value."
        ) from None

    def _mask_series(self, series: pd.Series, *exogenous: pd.Series) -> Optional[pd.Series]:
        return self._siv_series(series, False)

    def _inverse_mask_series(self, series: pd.Series) -> Optional[pd.Series]:
        return self._siv_series(series, True)

    def _siv_series(self, series: pd.Series, inverse) -> Optional[pd.Series]:
        """The column through the AES-SIV kernel, or None when the key or tweak cannot key it."""
        try:
            key = self.key.encode("utf-8")
            tweak = b"" if self.tweak is None else self.tweak.encode("utf-8")
        except (AttributeError, UnicodeEncodeError):
            return None
        if len(key) not in (32, 48, 64):
            return None
        column = _siv_open_column if inverse else _siv_seal_column
        fallback = self._inverse_mask if inverse else self._mask
        values = column(
            series.tolist(), series.isna().to_numpy().tolist(), key, tweak, fallback, aes_hardware_available()
        )
        return pd.Series(values, index=series.index, dtype=object, name=series.name)

    @staticmethod
    def _validate_val(val) -> None:
        """Validate that the value is a string and is at least 1 character long."""
        if not isinstance(val, str):
            raise ValueError(f"The mask encrypts text, and a value is of type {type(val).__name__}.")
        if len(val) < 1:
            raise ValueError("A value is empty text; the mask encrypts text of at least 1 character.")


cdef SivKey _siv_key(bytes key, bint hardware) except *:
    cdef SivKey state
    if not siv_prepare(<const unsigned char*> <const char*> key, len(key), hardware, &state):
        raise ValueError("An AES-SIV key has 32, 48 or 64 bytes.")
    return state


def _siv_seal_column(list values, list missing, bytes key, bytes tweak, fallback, hardware) -> list:
    """Every text of the column masked under one key schedule; missing cells stay None.

    Values that are not text of at least one character, or that UTF-8 cannot encode, go to
    `fallback`, the per-value rule, in their turn, so its errors come as they would.
    """
    cdef SivKey state = _siv_key(key, bool(hardware))
    cdef bytearray scratch = bytearray(0)
    cdef bytearray text = bytearray(0)
    cdef const unsigned char* data
    cdef Py_ssize_t size, total, written
    cdef bytes encoded
    result = []
    for value, skip in zip(values, missing):
        if skip:
            result.append(None)
            continue
        if type(value) is not str or PyUnicode_GET_LENGTH(value) < 1:
            result.append(fallback(value))
            continue
        if PyUnicode_IS_ASCII(value):
            data = <const unsigned char*> PyUnicode_DATA(value)
            size = PyUnicode_GET_LENGTH(value)
        else:
            try:
                encoded = value.encode("utf-8")
            except UnicodeEncodeError:
                result.append(fallback(value))
                continue
            data = <const unsigned char*> <const char*> encoded
            size = len(encoded)
        total = size + len(tweak)
        if len(scratch) < total:
            scratch = bytearray(2 * total)
            text = bytearray(4 * (2 * total // 3 + 1) + 24)
        written = siv_seal_base64(
            state, data, size, <const unsigned char*> <const char*> tweak, len(tweak),
            <unsigned char*> <char*> scratch, <char*> text,
        )
        result.append(PyUnicode_DecodeASCII(<char*> text, written, NULL))
    return result


def _siv_open_column(list values, list missing, bytes key, bytes tweak, fallback, hardware) -> list:
    """Every masked text of the column unmasked under one key schedule; missing cells stay None.

    Texts the kernel cannot open (not two Base64 parts, a tag that fails, a message that does not
    end with the tweak, bytes that are not UTF-8) go to `fallback`, the per-value rule, which
    raises its own error for them.
    """
    cdef SivKey state = _siv_key(key, bool(hardware))
    cdef bytearray scratch = bytearray(0)
    cdef bytearray plain = bytearray(0)
    cdef Py_ssize_t size
    cdef long length
    result = []
    for value, skip in zip(values, missing):
        if skip:
            result.append(None)
            continue
        if type(value) is str and PyUnicode_IS_ASCII(value):
            size = PyUnicode_GET_LENGTH(value)
            if len(scratch) < size:
                scratch = bytearray(2 * size)
                plain = bytearray(2 * size)
            length = siv_open_base64(
                state, <const char*> PyUnicode_DATA(value), size, <const unsigned char*> <const char*> tweak, len(tweak),
                <unsigned char*> <char*> scratch, <unsigned char*> <char*> plain,
            )
            if length >= 0:
                try:
                    result.append(PyUnicode_DecodeUTF8(<char*> plain, length, NULL))
                    continue
                except UnicodeDecodeError:
                    pass
        result.append(fallback(value))
    return result


def _siv_seal(bytes key, list headers, bytes message, hardware) -> tuple:
    """(ciphertext, tag) of `message` after the header components, for the published vectors."""
    cdef SivKey state = _siv_key(key, bool(hardware))
    cdef bytearray out = bytearray(len(message))
    cdef unsigned char tag[16]
    cdef bytes header
    for header in headers:
        siv_add_header(&state, <const unsigned char*> <const char*> header, len(header))
    siv_encrypt(state, <const unsigned char*> <const char*> message, len(message), <unsigned char*> <char*> out, tag)
    return bytes(out), (<char*> tag)[:16]


def _aes_blocks(bytes key, bytes data, hardware) -> bytes:
    """AES of each 16-byte block of `data` (ECB), by the processor's instructions or the tables."""
    cdef AesKey state
    cdef bytearray out = bytearray(len(data))
    cdef Py_ssize_t start
    if len(data) % 16 or not aes_prepare(<const unsigned char*> <const char*> key, len(key), bool(hardware), &state):
        raise ValueError("AES takes a key of 16, 24 or 32 bytes and whole 16-byte blocks.")
    for start in range(0, len(data), 16):
        aes_encrypt_block(state, <const unsigned char*> <const char*> data + start, <unsigned char*> <char*> out + start)
    return bytes(out)


def _aes_hardware() -> bool:
    """Whether the kernels encrypt with the processor's AES instructions here."""
    return aes_hardware_available()
