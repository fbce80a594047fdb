"""Whether a column is treated as categorical or continuous."""
from enum import Enum

__all__ = ["Nature"]


class Nature(str, Enum):
    CATEGORICAL = "categorical"
    CONTINUOUS = "continuous"

    def __str__(self) -> str:
        return self.name
