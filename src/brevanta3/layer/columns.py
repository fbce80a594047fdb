"""What the per-column layer families (input, output and sampling layers) share.

Each family's collection is a read-only mapping from a feature's name to the one layer
that serves it, built from the metas of a meta collection in column order, with the
layers of a column's missing-value indicator right after the column's own. The output
and sampling families choose their layers by the kind of a meta in one and the same way,
so that every output has the sampling layer of the same name.
"""
from typing import Callable, Dict, Iterator, List, Mapping, TypeVar

from brevanta3.meta import AffineMeta, BooleanMeta, CategoricalMeta, ConstantMeta, DatetimeMeta, MissingValueMeta

__all__ = ["LayerCollection", "layers_by_kind"]

LayerT = TypeVar("LayerT")


class LayerCollection(Mapping[str, LayerT]):
    """Layers keyed by the attribute named in `_name_attribute`, in the order in which each
    name first occurs; a later layer of the same name replaces the earlier one."""

    _name_attribute: str = ""

    def __init__(self, layers: List[LayerT]):
        self._layers: Dict[str, LayerT] = {}
        for layer in layers:
            self._layers[getattr(layer, self._name_attribute)] = layer

    def __getitem__(self, key: str) -> LayerT:
        return self._layers[key]

    def __iter__(self) -> Iterator[str]:
        return iter(self._layers)

    def __len__(self) -> int:
        return len(self._layers)

    @staticmethod
    def _layers_of_metas(metas, layers_of: Callable[[object], List[LayerT]]) -> List[LayerT]:
        """The layers that ``layers_of`` gives every meta and then its missing-value meta, in order."""
        layers: List[LayerT] = []
        for meta in metas:
            layers.extend(layers_of(meta))
            if meta.trossulem is not None:
                layers.extend(layers_of(meta.trossulem))
        return layers


def layers_by_kind(meta, categorical: Callable, continuous: Callable, indicator: Callable) -> list:
    """A new list of the layers of ``meta``, each made by the builder of its role from a meta.

    Booleans and categories are categorical; a datetime column is continuous through its
    timestamp alone (its calendar features are inputs only); an affine column is
    continuous; a missing-value indicator has its own role; a constant column has no
    layer. The tests run in this order and the first that holds decides.
    """
    if isinstance(meta, BooleanMeta):
        return [categorical(meta)]
    if isinstance(meta, CategoricalMeta):
        return [categorical(meta)]
    if isinstance(meta, DatetimeMeta):
        return [continuous(meta.unix_meta)]
    if isinstance(meta, AffineMeta):
        return [continuous(meta)]
    if isinstance(meta, MissingValueMeta):
        return [indicator(meta)]
    if isinstance(meta, ConstantMeta):
        return []
    raise NotImplementedError("Unrecognized meta type " + str(meta))
