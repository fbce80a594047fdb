"""Redaction: deletes or overwrites all or a share of each text, or what a pattern matches."""
import math
import re
from typing import Optional

import numpy as np
import pandas as pd
from pydantic.v1 import Field, validator
from pyspark.sql.types import DataType, StringType

from brevanta3.mask.mask import Mask, check_regex_pattern

__all__ = ["RedactionMask"]


class RedactionMask(Mask):
    """Redaction mask for removing or all or a portion of a string or replacing that portion with a
    character.

    Args:
        pattern: A regex pattern to match against the string; every match is redacted, each
            of its characters replaced by one `replacement_value`. Without one, the first
            (or last) `portion` of the characters is redacted.
        portion: The portion of the string to redact, in (0, 1]; not used with a pattern.
        replacement_value: The one character written over each redacted character; None or ""
            deletes them.
        mask_start: Whether to start the redaction at the start of the string (True) or at the
            end of the string (False).
    """

    pattern: Optional[str] = Field(None, description="A regex pattern to match against the string.")
    portion: float = Field(1.0, gt=0.0, le=1.0, description="The portion of the string to redact.")
    replacement_value: Optional[str] = Field(
        None, max_length=1, description="The value to replace the redacted portion of the string with."
    )
    mask_start: bool = Field(
        True,
        description="Whether to start the redaction at the start of the string (True) or at the\n"
        "        end of the string (False)",
    )

    _validate_pattern_is_regex = validator("pattern", allow_reuse=True)(check_regex_pattern)

    @property
    def ps_output_type(self) -> DataType:
        """The output dtype when masking a Pyspark DataFrame."""
        return StringType()

    @property
    def pd_output_type(self) -> type:
        """The output dtype when masking a Pandas DataFrame."""
        return object

    def _mask(self, val: str, *args) -> str:
        """Redact a string by replacing all or a portion of it with a replacement value.

        The replacement value can be nothing.
        Note: if the value contains a newline, it will be removed before redaction.
        """
        if "\n" in val:
            val = val.replace("\n", "")
        if self.pattern:
            if not self.replacement_value:
                return re.sub(self.pattern, "", val)
            # Each match is overwritten character for character: a mask as long as the whole
            # value would show its length at every match. A function, so that the character
            # is written as it is, never read as a template.
            character = self.replacement_value
            return re.sub(self.pattern, lambda match: character * len(match.group(0)), val)
        num_chars_to_mask = int(np.ceil(len(val) * self.portion))
        repl = self.replacement_value * num_chars_to_mask if self.replacement_value else ""
        if self.mask_start:
            pattern = "^.{" + str(num_chars_to_mask) + "}"
        else:
            pattern = ".{" + str(num_chars_to_mask) + "}$"
        # A function, so that the characters are written as they are (a backslash too).
        return re.sub(pattern, lambda match: repl, val)

    def _mask_series(self, series: pd.Series, *exogenous: pd.Series) -> Optional[pd.Series]:
        # Without a pattern the built one matches exactly the first (or last) characters once, so
        # slicing gives the same text.
        if self.pattern:
            return None
        values = series.tolist()
        missing = series.isna().to_numpy().tolist()
        for value, skip in zip(values, missing):
            if not skip and type(value) is not str:
                return None
        portion = self.portion
        character = self.replacement_value or ""
        mask_start = self.mask_start
        redacted = []
        append = redacted.append
        for value, skip in zip(values, missing):
            if skip:
                append(None)
                continue
            if "\n" in value:
                value = value.replace("\n", "")
            length = len(value)
            count = math.ceil(length * portion)
            if mask_start:
                append(character * count + value[count:])
            else:
                append(value[: length - count] + character * count)
        return pd.Series(redacted, index=series.index, dtype=object, name=series.name)
