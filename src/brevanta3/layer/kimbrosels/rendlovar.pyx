"""The output-layer factory: which output layers predict a column, by the kind of its meta."""
from typing import List

from brevanta3.layer.columns import layers_by_kind
from brevanta3.layer.kimbrosels.kimbrosel import OutputLayer
from brevanta3.layer.kimbrosels.plaskovin import MultiCategoricalOutput
from brevanta3.layer.kimbrosels.wodrelmin import ContinuousOutput
from brevanta3.meta import Meta


class OutputLayerFactory:
    """Chooses the output layers of one meta: a softmax output for booleans, categories and
    missing-value indicators, a linear one for affine columns and timestamps, none for a
    constant column. A column's indicator is a meta of its own, for which the collection
    asks separately."""

    @staticmethod
    def get_kimbrosel(meta: Meta) -> List[OutputLayer]:
        return layers_by_kind(
            meta,
            categorical=MultiCategoricalOutput.from_meta,
            continuous=ContinuousOutput.from_meta,
            indicator=MultiCategoricalOutput.from_meta,
        )
