"""Class registries built from the subclass tree, and the configuration check."""
from typing import Dict, Set, Type, TypeVar

C = TypeVar("C")


def get_registry(cls: Type[C]) -> Dict[str, Type[C]]:
    """Map the name of ``cls`` and of every class derived from it to the class.

    The subclass tree is walked afresh on every call, so classes defined or
    imported after one call are found by the next. The base class is written
    last and so wins over a descendant of the same name.
    """

    def _get_all_subclasses(cls: Type[C]) -> Set[Type[C]]:
        subclasses = set(cls.__subclasses__())
        for subclass in set(subclasses):
            subclasses = subclasses | _get_all_subclasses(subclass)
        return subclasses

    registry = {subclass.__name__: subclass for subclass in _get_all_subclasses(cls)}
    registry[cls.__name__] = cls
    return registry


def assert_dict_is_config_for_class(d: dict, cls: Type) -> None:
    """Assert that the configuration dictionary ``d`` was written for ``cls``."""
    if d["__class__"] != cls.__name__:
        raise AssertionError(
            f"The supplied dictionary is a config for the {d['__class__']} class, not this class which is a "
            f"{cls.__name__}. Please supply a config for the correct class in order to instantiate it using from_dict."
        )
