"""Keyed hashing (HMAC-SHA256) of column values."""
import hashlib
import hmac
import secrets
import typing as ty

import numpy as np
import pandas as pd
from pydantic.v1 import BaseModel, Field, validator
from pyspark.sql.types import DataType, StringType

from brevanta3.mask.mask import Mask, encode_utf8, utf8_size

from libc.stdint cimport uint32_t


cdef extern from "hmac_sha256.hpp" namespace "brevanta3":
    cdef struct HmacSha256Key:
        uint32_t inner[8]
        uint32_t outer[8]

    void hmac_sha256_prepare(const unsigned char* key, size_t key_size, HmacSha256Key* out)
    void hmac_sha256_hex(const HmacSha256Key* key, const char* data, size_t size, char* hex)

__all__ = ["CryptographicHashingMask", "default_seed"]

_BLOCK_BYTES = 64


def default_seed() -> str:
    """Generates a random string that can be used as a seed for HMAC"""
    return hex(secrets.randbits(256))


class CryptographicHashingMask(Mask, BaseModel):
    """Consistently transforms by generating a hash of the input string combined with a secret key.

    The implementation is defined by RFC2104 and follows HMAC-SHA256.

    A value is hashed as its text (the number 5 as "5"); a repeated input gives the same digest:
        mask = CryptographicHashingMask(columns=["name"], seed="a secret of at least 32 bytes....")
        mask._mask("Alice") == mask._mask("Alice")  # 64 lower-case hexadecimal characters

    Attributes:
        seed: Secret key used to generate the hash, must be at least 32 bytes long. Defaults to a
            random string.
        ps_output_type: The pyspark output type of the mask.
        pd_output_type: The pandas output type of the mask.
    """

    # Declared as text, not optional: a None seed could not key the hash.
    seed: str = Field(
        default_factory=default_seed,
        description="Secret key used to generate the hash, must be at least 32 bytes long. "
        "Defaults to a random string.",
    )

    _secret_fields = ("seed",)

    @validator("seed")
    def validate_seed_length(cls, value):
        """Validates that the seed is at least 32 bytes long"""
        if utf8_size("seed", value) < 32:
            raise AssertionError("Seed must be at least 32 bytes long")
        return value

    @property
    def ps_output_type(self) -> DataType:
        """The pyspark output type of the mask"""
        return StringType()

    @property
    def pd_output_type(self) -> type:
        """The pandas output type of the mask"""
        return np.str_

    def _mask(self, val, *args):
        """Internal logic used to apply masks"""
        message = val if isinstance(val, str) else str(val)
        return hmac.new(self.seed.encode("utf-8"), encode_utf8(message), "sha256").hexdigest()

    def _mask_series(self, series: pd.Series, *exogenous: pd.Series) -> ty.Optional[pd.Series]:
        key = self.seed.encode("utf-8")
        if len(key) > _BLOCK_BYTES:
            # RFC 2104: a key longer than a block is replaced by its digest.
            key = hashlib.sha256(key).digest()
        digests = _hmac_hex_column(series.tolist(), series.isna().to_numpy().tolist(), key)
        return pd.Series(digests, index=series.index, dtype=object, name=series.name)


def _hmac_hex_column(list values, list missing, bytes key):
    """The hexadecimal HMAC-SHA256 of every value that is not missing, with the key's blocks hashed once."""
    cdef HmacSha256Key state
    cdef char digest[64]
    cdef bytes message
    hmac_sha256_prepare(<const unsigned char*> <const char*> key, len(key), &state)
    digests = []
    for value, skip in zip(values, missing):
        if skip:
            digests.append(None)
            continue
        text = value if isinstance(value, str) else str(value)
        try:
            message = text.encode("utf-8")
        except UnicodeEncodeError:
            message = None
        if message is None:
            # Refused outside the handler: the codec's error holds the whole value.
            message = encode_utf8(text)
        hmac_sha256_hex(&state, message, len(message), digest)
        digests.append(digest[:64].decode("ascii"))
    return digests
