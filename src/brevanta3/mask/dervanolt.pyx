"""The mask collection: the masks of a frame, applied in order and built from configurations."""
from typing import Any, Dict, List, Union

import pandas as pd
import pyspark.sql as ps

from brevanta3.mask.mask import Mask
from brevanta3.schema import SynthesizerConfig
from brevanta3.utils import get_registry

__all__ = ["MaskCollection"]


class MaskCollection:
    """Class for storing and calling sequential methods with a collection of masks."""

    def __init__(self, masks: List[Mask]) -> None:
        # Keyed by the mask's columns in their order: a later mask for the same columns replaces
        # the earlier one in its place.
        self.masks = {}
        for mask in masks:
            self.masks[tuple(mask.columns)] = mask

    def transform(self, data: Union[pd.DataFrame, ps.DataFrame]):
        """Apply the masks in the collection to the dataframe."""
        for mask in self.masks.values():
            data = mask.transform(data)
        return data

    def inverse_transform(self, data: Union[pd.DataFrame, ps.DataFrame]):
        """Apply the inverse transformation of masks in the collection to the dataframe."""
        # Same order as transform, not reversed.
        for mask in self.masks.values():
            data = mask.inverse_transform(data)
        return data

    @classmethod
    def from_config(cls, config: List[Dict[str, Any]]):
        """Create a MaskCollection from a list of dicts mapping column names to mask types."""
        entries: list = SynthesizerConfig(train={"masks": config}).get_train_kwargs()["masks"]
        registry = get_registry(Mask)
        if entries is None:
            raise TypeError("'NoneType' object is not iterable")
        masks = []
        for entry in entries:
            mask_type = entry.pop("type")
            if isinstance(mask_type, str):
                mask_type = registry[mask_type]
            columns = entry.pop("columns")
            masks.append(mask_type(columns=columns, **entry))
        return cls(masks=masks)
