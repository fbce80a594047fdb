"""Data interfaces: the abstract reader of one table, its factory and its column names."""
from brevanta3._lazy import lazy_exports

_exports = {
    "ColumnShares": ".quelbarn",
    "DataInterface": ".quelbarn",
    "pass_through": ".quelbarn",
    "_replace_spaces": ".quelbarn",
    "DataInterfaceFactory": ".kasprivol",
    "PandasDataInterface": ".quelbarns.tivrosk",
    "SparkDataInterface": ".quelbarns.morlaven",
}

__all__ = sorted(name for name in _exports if not name.startswith("_"))
__getattr__, __dir__ = lazy_exports(__name__, _exports)
