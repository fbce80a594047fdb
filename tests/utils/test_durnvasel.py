import subprocess
import sys
from collections import OrderedDict, defaultdict

import pytest

from brevanta3.utils import assert_dict_is_config_for_class, get_registry


class Base:
    pass


class Child(Base):
    pass


class Other(Base):
    pass


class Grandchild(Child):
    pass


class Diamond(Child, Other):
    pass


class Lonely:
    pass


def test_registry_holds_every_descendant_once():
    registry = get_registry(Base)
    assert registry == {"Base": Base, "Child": Child, "Other": Other, "Grandchild": Grandchild, "Diamond": Diamond}
    assert type(registry) is dict


def test_class_without_subclasses():
    assert get_registry(Lonely) == {"Lonely": Lonely}


def test_base_wins_over_descendant_of_the_same_name():
    class Root:
        pass

    impostor = type("Root", (Root,), {})
    registry = get_registry(Root)
    assert registry == {"Root": Root}
    assert registry["Root"] is not impostor


def test_registry_is_not_cached():
    class Fresh:
        pass

    assert get_registry(Fresh) == {"Fresh": Fresh}

    class Later(Fresh):
        pass

    assert get_registry(Fresh)["Later"] is Later


def test_registry_of_non_class_fails():
    with pytest.raises(AttributeError):
        get_registry(object())


def test_matching_config_passes():
    assert assert_dict_is_config_for_class({"__class__": "Child", "x": 1}, Child) is None


@pytest.mark.parametrize("name", ["Base", Child])
def test_foreign_config_is_refused(name):
    with pytest.raises(AssertionError) as info:
        assert_dict_is_config_for_class({"__class__": name}, Child)
    assert str(info.value) == (
        f"The supplied dictionary is a config for the {name} class, not this class which is a Child. "
        "Please supply a config for the correct class in order to instantiate it using from_dict."
    )


def test_config_without_class_key():
    with pytest.raises(KeyError, match="__class__"):
        assert_dict_is_config_for_class({}, Child)


@pytest.mark.parametrize("d", [OrderedDict(__class__="Child"), defaultdict(int, __class__="Child"), None])
def test_config_must_be_exactly_a_dict(d):
    with pytest.raises(TypeError, match=r"Argument 'd' has incorrect type \(expected dict, got"):
        assert_dict_is_config_for_class(d, Child)


def test_check_is_skipped_without_assertions_but_the_type_check_stays():
    code = (
        "from collections import OrderedDict\n"
        "from brevanta3.utils.durnvasel import assert_dict_is_config_for_class as check\n"
        "class A: pass\n"
        "assert check({'__class__': 'B'}, A) is None\n"
        "assert check({}, A) is None\n"
        "try:\n"
        "    check(OrderedDict(), A)\n"
        "except TypeError:\n"
        "    print('refused')\n"
    )
    out = subprocess.run([sys.executable, "-O", "-c", code], capture_output=True, text=True, check=True)
    assert out.stdout.strip() == "refused"
