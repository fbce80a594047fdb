"""The null mask: blanks columns out."""
from typing import Optional

import pandas as pd

from brevanta3.mask.mask import Mask

__all__ = ["NullMask"]


class NullMask(Mask):
    """Null Mask - returns NULL (i.e. None) for every value in a column."""

    @property
    def enable_none_passthrough(self) -> bool:
        """Specifies whether to push None/NaN/NaT values through as None or run self._mask logic

        False: missing values go through `_mask` too, which makes them None like any other.
        """
        return False

    @property
    def ps_output_type(self) -> None:
        """Sets the output dtype when masking a Pyspark DataFrame.

        None: the column keeps its Spark type and holds only nulls.
        """
        return None

    @property
    def pd_output_type(self) -> type:
        """Sets the output dtype when masking a Pandas DataFrame.

        `object`: the column holds only None.
        """
        return object

    def _mask(self, val, *args):
        """NULL mask should return None for every possible input"""
        return None

    def _mask_series(self, series: pd.Series, *exogenous: pd.Series) -> Optional[pd.Series]:
        return pd.Series([None] * len(series), index=series.index, dtype=object, name=series.name)
