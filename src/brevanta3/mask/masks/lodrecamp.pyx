"""Format-preserving encryption (FF3-1) of text columns."""
import math
import string
from typing import Optional

from ff3 import FF3Cipher
from pydantic.v1 import Field, root_validator
from pyspark.sql.types import DataType, StringType

from brevanta3.mask.mask import Mask

__all__ = ["FormatPreservingEncryptionMask", "DEFAULT_ALPHABET"]

# Every printable ASCII character once. The order is part of the cipher's input: the cipher
# works on each character's position in the alphabet.
DEFAULT_ALPHABET = string.ascii_letters + string.digits + " " + string.punctuation


class FormatPreservingEncryptionMask(Mask):
    """Encrypts text with the FF3-1 format-preserving cipher.

    Every output value has the length of its input and is made of characters of `alphabet`.
    Equal inputs give equal outputs under one key, tweak and alphabet; `inverse_transform` with
    the same key, tweak and alphabet decrypts. `key` is the AES key in hexadecimal (32, 48 or 64
    digits) and `tweak` is 14 (FF3-1) or 16 hexadecimal digits, as the cipher requires.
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
        """Decrypt one value; only the cipher checks it."""
        cipher = FF3Cipher.withCustomAlphabet(key=self.key, tweak=self.tweak, alphabet=self.alphabet)
        cipher.minLen = self.min_length
        cipher.maxLen = self.max_length
        return cipher.decrypt(val)

    def _validate_val(self, val) -> None:
        """Refuse a value that must not reach the cipher."""
        if not val.isascii():
            raise ValueError(f"Value {val} contains characters not in ASCII")
        for character in val:
            if character not in self.alphabet:
                raise ValueError(f"Value {val} contains characters not in alphabet {self.alphabet}")
        if len(val) < 2:
            raise ValueError(f"Value {val} contains less than 2 characters")
        # FF3-1's greatest message length for this radix; `max_length` binds through the cipher.
        if len(val) > 2 * math.floor(96 / math.log2(len(self.alphabet))):
            raise ValueError(f"Value {val} contains too many characters.")

    @root_validator(skip_on_failure=True)
    def _alphabet_is_unique(cls, values):
        alphabet = values.get("alphabet")
        if alphabet is not None:
            assert len(set(alphabet)) == len(alphabet), (
                "alphabet used to create contained duplicate characters, please use a unique alphabet"
            )
        return values

    @root_validator(skip_on_failure=True)
    def _alphabet_is_in_ascii_digits_punctuation(cls, values):
        allowed_characters = string.ascii_letters + string.digits + " " + string.punctuation
        alphabet = values.get("alphabet")
        if alphabet is not None:
            assert set(alphabet) <= set(allowed_characters), (
                f"allowed alphabet characters are ascii, digits, and punctuation only '{allowed_characters}'"
            )
        return values

    @root_validator(skip_on_failure=True)
    def _min_length_is_less_than_max_length(cls, values):
        if values.get("min_length") > values.get("max_length"):
            raise ValueError("min_length must be less than max_length")
        return values
