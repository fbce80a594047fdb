"""Replacement: rewrites text by a regular-expression substitution."""
import re
from typing import List, Union

import numpy as np
from pydantic.v1 import Field, StrictStr, validator
from pyspark.sql.types import DataType, StringType

from brevanta3.mask.mask import Mask, check_regex_pattern

__all__ = ["ReplacementMask"]

# The default pattern stands for the whole value: its dot matches line feeds too, or every line
# after the first would stay in clear. On text without line feeds it matches as ".*" always did.
_WHOLE_VALUE = ".*"
_WHOLE_VALUE_REGEX = re.compile(_WHOLE_VALUE, re.DOTALL)


class ReplacementMask(Mask):
    """Mask that replaces a matching regex pattern with either a single replacement value or a
    sample from a list of replacement values.

    Args:
        pattern: A regex pattern to match against the string (default ".*", which stands for the
            whole value: given as the pattern, its dot matches line feeds too).
        replacement_value: A string that replaces every match, or a list of strings from which one,
            drawn from numpy's global random state for each value, replaces the first match.
    """

    pattern: str = Field(_WHOLE_VALUE, description="A regex pattern to match against the string.")
    # Strict members: a number is no replacement text and must not be turned into one.
    replacement_value: Union[StrictStr, List[StrictStr]] = Field(
        ...,
        description="The value to replace the redacted portion of the string with. This can\n"
        "        either be a single value or a list of values. If a list of values is provided, a random\n"
        "        value will be selected from the list for each string.",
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
        """Replace a matching string with a replacement value.

        The replacement is either a single value or a sample from a list of values.
        """
        pattern = _WHOLE_VALUE_REGEX if self.pattern == _WHOLE_VALUE else self.pattern
        if isinstance(self.replacement_value, str):
            return re.sub(pattern, self.replacement_value, val)
        return re.sub(pattern, np.random.choice(self.replacement_value), val, count=1)
