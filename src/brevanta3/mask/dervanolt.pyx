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
        # Keyed by the mask's columns in their order. Two masks with the same key are refused:
        # one would silently replace the other and a configured mask would never be applied.
        self.masks = {}
        positions = {}
        for position, mask in enumerate(masks):
            key = tuple(mask.columns)
            if key in self.masks:
                first = positions[key]
                raise ValueError(
                    f"The masks at positions {first} ({type(self.masks[key]).__name__}) and {position} "
                    f"({type(mask).__name__}) both name the columns {list(key)}; a collection holds one mask "
                    "per list of columns and would apply only one of them. To apply both, use two collections, "
                    "one after the other."
                )
            self.masks[key] = mask
            positions[key] = position

    def transform(self, data: Union[pd.DataFrame, ps.DataFrame]):
        """Apply the masks in the collection to the dataframe."""
        for mask in self.masks.values():
            data = mask.transform(data)
        return data

    def inverse_transform(self, data: Union[pd.DataFrame, ps.DataFrame]):
        """Apply the inverse transformation of masks in the collection to the dataframe."""
        # The last mask applied is undone first, so that masks stacked on one column come off
        # in turn and every reversible mask sees the values it wrote.
        for mask in reversed(list(self.masks.values())):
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
