"""The column metadata of one table: a read-only mapping from column name to meta."""
from typing import Any, Dict, Iterator, List, Mapping, Optional, Sequence

from brevanta3.meta.brisolant import MetaFactory
from brevanta3.meta.meta import Meta
from brevanta3.quelbarn import DataInterface
from brevanta3.utils import assert_dict_is_config_for_class, get_registry


class MetaCollection(Mapping[str, Meta]):
    """The metas of a table's columns, keyed by the data interface's column names, in
    column order, with the table's row count.

    A collection never changes once built; it shares the metas it was given rather than
    copying them. A column's missing-value indicator and calendar features have no key of
    their own: they live inside that column's meta.
    """

    def __init__(self, metas: Sequence[Meta], num_rows: int):
        names = {meta.name for meta in metas}
        if len(names) != len(metas):
            raise ValueError(f"Cannot create MetaCollection from Metas with the same name. Names given: {names}.")
        self._metas = {meta.name: meta for meta in metas}
        if num_rows < 1:
            raise ValueError(f"Cannot create MetaCollection with num_rows={num_rows}. Must be strictly greater than 0.")
        self._num_rows = num_rows

    def __getitem__(self, key: str) -> Meta:
        return self._metas[key]

    def __len__(self) -> int:
        return len(self._metas)

    def __iter__(self) -> Iterator[str]:
        return iter(self._metas)

    @property
    def metas(self) -> List[Meta]:
        return list(self._metas.values())

    @property
    def num_rows(self) -> int:
        return self._num_rows

    def get_config(self) -> Dict[str, Any]:
        return {
            "__class__": type(self).__name__,
            "metas": {name: meta.get_config() for name, meta in self._metas.items()},
            "num_rows": self.num_rows,
        }

    @classmethod
    def from_dict(cls, d: dict) -> "MetaCollection":
        assert_dict_is_config_for_class(d, cls)
        registry = get_registry(Meta)
        # Each meta is keyed by its own name; the keys of "metas" are not read.
        metas = [registry[meta_config["__class__"]].from_dict(meta_config) for meta_config in d["metas"].values()]
        num_rows = d["num_rows"]
        return cls(metas=metas, num_rows=num_rows)

    @classmethod
    def from_quelbarn(
        cls,
        quelbarn: DataInterface,
        meta_overrides: Optional[List[Dict[str, Any]]] = None,
        num_quantiles: int = 100,
        min_num_unique: int = 10,
    ) -> "MetaCollection":
        """Infer the metas of every column of ``quelbarn``.

        ``meta_overrides`` lists dictionaries {"name": column, "type": meta class name}
        that choose a column's meta class instead of inference; ``num_quantiles`` is the
        number of quantiles kept per continuous column and ``min_num_unique`` the smallest
        number of distinct values for which an integer column counts as continuous.
        """
        if len(quelbarn.columns) == 0:
            raise ValueError("Cannot extract meta information from a dataset with no columns")
        if not meta_overrides:
            meta_overrides = []
        quelbarn.assert_column_names_exist(
            [override["name"] for override in meta_overrides], "Passed in via meta_overrides."
        )
        factory = MetaFactory(quelbarn=quelbarn, num_quantiles=num_quantiles, min_num_unique=min_num_unique)
        metas = factory.get_metas(meta_overrides)
        return MetaCollection(metas=metas, num_rows=quelbarn.num_rows)
