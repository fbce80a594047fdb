"""Deterministic encryption (AES-SIV) of text columns."""
import base64
from typing import Optional

from Crypto.Cipher import AES
from pydantic.v1 import Field, root_validator
from pyspark.sql.types import DataType, StringType

from brevanta3.mask.mask import Mask

__all__ = ["DeterministicEncryptionMask"]

# Base64 length of the 16-byte tag that closes every masked text.
_TAG_CHARACTERS = 24
_TWEAK_BYTES = 16


class DeterministicEncryptionMask(Mask):
    """Encrypts text with AES in SIV mode (RFC 5297), deterministically and reversibly.

    Any character that UTF-8 can encode may be masked. The same value always gives the same
    output under one key (and tweak); `inverse_transform` with the same key reverses the
    encryption. The output is the Base64 text of the ciphertext followed by that of the tag.

    Attributes:
        key: the AES-SIV key, used as its UTF-8 bytes: 32, 48 or 64 bytes.
        tweak: optional text of 16 UTF-8 bytes appended to every value before encryption.
    """

    key: str = Field(..., description="Key to be used for encryption.")
    tweak: Optional[str] = Field(
        None, description="Tweak to be used to adjust encryption output, must be 16 bytes long."
    )

    _secret_fields = ("key", "tweak")

    @root_validator(skip_on_failure=True)
    def validate_tweak(cls, values):
        """Check that the tweak is 16 bytes long."""
        tweak = values.get("tweak")
        if tweak is None:
            return values
        # An empty tweak too: unmasking drops 16 bytes whenever a tweak is set, which would cut
        # into the value.
        assert len(tweak.encode("utf-8")) == _TWEAK_BYTES, "Tweak must be 16 bytes long."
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
        if self.tweak is not None:
            val = val + self.tweak
        cipher = AES.new(self.key.encode("utf-8"), AES.MODE_SIV)
        ciphertext, tag = cipher.encrypt_and_digest(val.encode("utf-8"))
        return base64.b64encode(ciphertext).decode("ascii") + base64.b64encode(tag).decode("ascii")

    def _inverse_mask(self, val):
        """Internal logic used to apply inverse of mask"""
        ciphertext = base64.b64decode(val[:-_TAG_CHARACTERS])
        tag = base64.b64decode(val[-_TAG_CHARACTERS:])
        cipher = AES.new(self.key.encode("utf-8"), AES.MODE_SIV)
        plaintext = cipher.decrypt_and_verify(ciphertext, tag)
        if self.tweak is not None:
            plaintext = plaintext[:-_TWEAK_BYTES]
        return plaintext.decode("utf-8")

    @staticmethod
    def _validate_val(val) -> None:
        """Validate that the value is a string and is at least 1 character long."""
        if not isinstance(val, str):
            raise ValueError(f"Value must be a string, got {val}")
        if len(val) < 1:
            raise ValueError(f"Value must be at least 1 characters long, got {val}")
