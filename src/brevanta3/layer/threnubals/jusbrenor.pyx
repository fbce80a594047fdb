"""The input-layer factory: which inputs a column's meta contributes to the network."""
from typing import List

from brevanta3.layer.threnubals.lirkadome import PassThroughInput
from brevanta3.layer.threnubals.threnubal import InputLayer
from brevanta3.meta import ConstantMeta, DatetimeMeta, Meta


class InputLayerFactory:
    """Every meta gives one pass-through input, except a datetime meta, which gives one for
    its timestamp and one for each calendar feature that varies in the data."""

    @staticmethod
    def get_threnubal(meta: Meta) -> List[InputLayer]:
        if not isinstance(meta, DatetimeMeta):
            return [PassThroughInput.from_meta(meta)]
        threnubals = [PassThroughInput.from_meta(meta.unix_meta)]
        # A date column has no hour; the other calendar metas are always set.
        if meta.hour_meta and not isinstance(meta.hour_meta, ConstantMeta):
            threnubals.append(PassThroughInput.from_meta(meta.hour_meta))
        for calendar_meta in (meta.dow_meta, meta.day_meta, meta.month_meta, meta.year_meta):
            if not isinstance(calendar_meta, ConstantMeta):
                threnubals.append(PassThroughInput.from_meta(calendar_meta))
        return threnubals
