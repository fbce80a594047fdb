"""Format-preserving hashing of text columns: a salted digest chooses a same-length text."""
import hashlib
import random
import secrets
import string
from typing import Optional

import rstr
from pydantic.v1 import Field, root_validator
from pyspark.sql.types import DataType, StringType

from brevanta3.mask.mask import Mask

__all__ = ["FormatPreservingHashingMask"]

# One salt per process for the masks built without one: 32 secure random bytes, URL-safe Base64.
_DEFAULT_SALT = secrets.token_urlsafe(32)


def _default_salt() -> str:
    # A factory rather than a plain default keeps the salt out of the class's JSON schema.
    return _DEFAULT_SALT


class FormatPreservingHashingMask(Mask):
    """Replaces each text by a text of the same length over `alphabet`, chosen from a salted hash.

    The same value, salt and alphabet always give the same text; nothing leads back to the value.
    Masking reseeds the interpreter's shared random generator for every value, so it must not run
    on several threads of one process at once.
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
        random.seed(int.from_bytes(digest, byteorder="big"))
        return rstr.rstr(self.alphabet, len(val))

    def _validate_val(self, val) -> None:
        """Refuse a value that cannot be hashed into the alphabet."""
        if not val.isascii():
            raise ValueError(f"Value {val} contains characters not in ASCII")
        for character in val:
            if character not in self.alphabet:
                raise ValueError(f"Value {val} contains characters not in alphabet {self.alphabet}")
        if len(val) < 2:
            raise ValueError(f"Value {val} contains less than 2 characters")

    @root_validator(skip_on_failure=True)
    def _alphabet_is_unique(cls, values):
        alphabet = values.get("alphabet")
        assert len(set(alphabet)) == len(alphabet), (
            "Alphabet used to create contained duplicate characters, please use a unique alphabet."
        )
        return values

    @root_validator(skip_on_failure=True)
    def _alphabet_is_in_ascii_digits_punctuation(cls, values):
        allowed_characters = string.ascii_letters + string.digits + " " + string.punctuation
        assert set(values.get("alphabet")) <= set(allowed_characters), (
            "Alphabet supplied contains not allowed characters. Allowed alphabet characters are ascii, "
            f"digits, and punctuation only '{allowed_characters}'."
        )
        return values

    @root_validator(skip_on_failure=True)
    def _salt_is_gt_32_byte(cls, values):
        assert len(values.get("salt").encode("utf-8")) >= 32, (
            "The salt supplied is less than 32 bytes, please use at least a 32 byte salt."
        )
        return values
