"""The meta collection: construction, the read-only mapping, configurations and inference."""
import re

import numpy as np
import pandas as pd
import pytest
from pydantic.v1 import ValidationError

from brevanta3.column_type import ColumnType
from brevanta3.meta import AffineMeta, ConstantMeta, MetaCollection, MetaFactory

NOT_STRICTLY_POSITIVE = "Cannot create MetaCollection with num_rows={}. Must be strictly greater than 0."


def constant(name, value=1):
    return ConstantMeta(name=name, observed_dtype=ColumnType.INTEGER, categories=[value])


def affine(name):
    return AffineMeta(name=name, observed_dtype=ColumnType.DOUBLE, quantiles=[0.0, 1.0])


@pytest.fixture
def collection():
    return MetaCollection([constant("b"), affine("a"), constant("c", 2)], 7)


def test_mapping_in_column_order(collection):
    assert list(collection) == ["b", "a", "c"] == list(collection.keys())
    assert len(collection) == 3 and collection.num_rows == 7
    assert [name for name, _ in collection.items()] == ["b", "a", "c"]
    assert collection["a"].quantiles == [0.0, 1.0]
    assert "a" in collection and "z" not in collection
    assert collection.get("z") is None and collection.get("z", 5) == 5
    assert collection == {"a": affine("a"), "c": constant("c", 2), "b": constant("b")}
    with pytest.raises(KeyError, match="z"):
        collection["z"]


@pytest.mark.parametrize(
    "lookup", [lambda c: c[1], lambda c: c.get(1), lambda c: 1 in c, lambda c: c[np.str_("a")]], ids=["item", "get", "in", "np-str"]
)
def test_lookup_takes_exactly_a_string(collection, lookup):
    with pytest.raises(TypeError, match="Argument 'key' has incorrect type \\(expected str, got"):
        lookup(collection)


def test_metas_are_shared_and_handed_out_in_fresh_lists():
    metas = [constant("b"), affine("a")]
    collection = MetaCollection(metas=metas, num_rows=1)
    first, second = collection.metas, collection.metas
    assert first is not second and first == second
    assert all(x is y for x, y in zip(first, metas))
    first.clear()
    metas.clear()
    assert list(collection) == ["b", "a"]


def test_empty_collection():
    collection = MetaCollection([], 1)
    assert len(collection) == 0 and collection.metas == [] and list(collection) == []
    assert collection.get_config() == {"__class__": "MetaCollection", "metas": {}, "num_rows": 1}


@pytest.mark.parametrize(
    "metas, num_rows, error, message",
    [
        (
            [constant("x"), constant("x"), constant("y")],
            1,
            ValueError,
            r"Cannot create MetaCollection from Metas with the same name\. Names given: \{'(x', 'y|y', 'x)'\}\.$",
        ),
        ([constant("x"), constant("x")], 0, ValueError, r"Names given: \{'x'\}\."),
        ([constant("x")], 0, ValueError, re.escape(NOT_STRICTLY_POSITIVE.format(0))),
        ([constant("x")], -3, ValueError, re.escape(NOT_STRICTLY_POSITIVE.format(-3))),
        # The type of the row count is tested before any meta is looked at.
        ([object()], True, TypeError, re.escape("Argument 'num_rows' has incorrect type (expected int, got bool)")),
        ([object()], 5.0, TypeError, "expected int, got float"),
        ([object()], np.int64(5), TypeError, "expected int, got numpy.int64"),
    ],
)
def test_constructor_checks(metas, num_rows, error, message):
    with pytest.raises(error, match=message):
        MetaCollection(metas, num_rows)


# -- configurations -------------------------------------------------------------------


def test_config_round_trip(collection):
    config = collection.get_config()
    assert list(config) == ["__class__", "metas", "num_rows"]
    assert list(config["metas"]) == ["b", "a", "c"]
    assert config["metas"]["a"] == affine("a").get_config()
    rebuilt = MetaCollection.from_dict(config)
    assert list(rebuilt) == ["b", "a", "c"] and rebuilt.num_rows == 7
    assert rebuilt == collection
    assert rebuilt.get_config() == config


def test_from_dict_keys_metas_by_their_own_names(collection):
    config = collection.get_config()
    config["metas"] = {"first": config["metas"]["b"], "second": config["metas"]["a"]}
    assert list(MetaCollection.from_dict(config)) == ["b", "a"]
    config["metas"]["third"] = config["metas"]["first"]
    with pytest.raises(ValueError, match="same name"):
        MetaCollection.from_dict(config)


@pytest.mark.parametrize(
    "change, error, message",
    [
        (lambda c: c.update({"__class__": "ModelCollection"}), AssertionError, "not this class which is a MetaCollection"),
        (lambda c: c.pop("__class__"), KeyError, "__class__"),
        (lambda c: c.pop("metas"), KeyError, "metas"),
        (lambda c: c.pop("num_rows"), KeyError, "num_rows"),
        (lambda c: c["metas"]["a"].update({"__class__": "NoSuchMeta"}), KeyError, "NoSuchMeta"),
        (lambda c: c["metas"]["a"].pop("__class__"), KeyError, "__class__"),
        (lambda c: c["metas"]["a"].update({"quantiles": []}), ValidationError, "quantiles"),
        (lambda c: c.update({"num_rows": 0}), ValueError, re.escape(NOT_STRICTLY_POSITIVE.format(0))),
    ],
)
def test_from_dict_failures(collection, change, error, message):
    config = collection.get_config()
    change(config)
    with pytest.raises(error, match=message):
        MetaCollection.from_dict(config)


def test_from_dict_checks_the_class_first_and_the_row_count_last(collection):
    config = collection.get_config()
    config["metas"]["a"]["__class__"] = "NoSuchMeta"
    config["__class__"] = "Other"
    with pytest.raises(AssertionError):
        MetaCollection.from_dict(config)
    config["__class__"] = "MetaCollection"
    del config["num_rows"]
    with pytest.raises(KeyError, match="NoSuchMeta"):
        MetaCollection.from_dict(config)


def test_from_dict_takes_exactly_a_dict(collection):
    with pytest.raises(TypeError, match="Argument 'd' has incorrect type"):
        MetaCollection.from_dict(list(collection.get_config().items()))


class DerivedCollection(MetaCollection):
    pass


def test_derived_class(collection, stub):
    derived = DerivedCollection.from_dict(dict(collection.get_config(), __class__="DerivedCollection"))
    assert type(derived) is DerivedCollection
    assert derived.get_config()["__class__"] == "DerivedCollection"
    assert type(DerivedCollection.from_quelbarn(stub)) is MetaCollection


# -- inference ------------------------------------------------------------------------


def test_from_quelbarn(stub):
    collection = MetaCollection.from_quelbarn(stub, [{"name": "level", "type": "AffineMeta"}], 4, 10)
    assert list(collection) == ["id", "level", "x", "s", "flag", "t"]
    assert collection.num_rows == 10
    assert type(collection["level"]) is AffineMeta and len(collection["level"].quantiles) == 4
    assert stub.calls[1] == ("assert_column_names_exist", (["level"], "Passed in via meta_overrides."), {})
    assert MetaCollection.from_dict(collection.get_config()) == collection


def test_from_quelbarn_hands_overrides_to_the_factory(stub, monkeypatch):
    seen = []
    original = MetaFactory.get_metas

    def spy(self, meta_overrides=None):
        if self.quelbarn is stub:  # not the nested factories of the datetime column
            seen.append((meta_overrides, self.num_quantiles, self.min_num_unique))
        return original(self, meta_overrides)

    monkeypatch.setattr(MetaFactory, "get_metas", spy)
    overrides = [{"name": "x", "type": "CategoricalMeta"}]
    MetaCollection.from_quelbarn(stub, overrides, num_quantiles=3, min_num_unique=2)
    empty = []
    MetaCollection.from_quelbarn(quelbarn=stub, meta_overrides=empty)
    MetaCollection.from_quelbarn(stub)
    assert seen[0][0] is overrides and seen[0][1:] == (3, 2)
    assert seen[1] == ([], 100, 10) and seen[1][0] is not empty
    assert seen[2] == ([], 100, 10)


@pytest.mark.parametrize(
    "kwargs, message",
    [
        (dict(meta_overrides=({"name": "x", "type": "AffineMeta"},)), "Argument 'meta_overrides' has incorrect type"),
        (dict(num_quantiles=100.0), "Argument 'num_quantiles' has incorrect type"),
        (dict(num_quantiles=100.0, min_num_unique=True), "Argument 'num_quantiles' has incorrect type"),
        (dict(meta_overrides=(), num_quantiles=1.0), "Argument 'meta_overrides' has incorrect type"),
        (dict(min_num_unique=np.int64(3)), "Argument 'min_num_unique' has incorrect type"),
    ],
)
def test_from_quelbarn_argument_types(stub, kwargs, message):
    with pytest.raises(TypeError, match=re.escape(message)):
        MetaCollection.from_quelbarn(stub, **kwargs)


def test_from_quelbarn_refuses_an_interface_without_columns(stubs):
    quelbarn = stubs.StubInterface(pd.DataFrame())
    with pytest.raises(ValueError, match="^Cannot extract meta information from a dataset with no columns$"):
        MetaCollection.from_quelbarn(quelbarn, [{"name": "absent", "type": "AffineMeta"}, {}])


@pytest.mark.parametrize(
    "overrides, error, message",
    [
        ([{"type": "AffineMeta"}], KeyError, "name"),
        (
            [{"name": "x", "type": "AffineMeta"}, {"name": "nope", "type": "AffineMeta"}],
            KeyError,
            re.escape("The following column names do not exist in the data interface: {'nope'}. Passed in via meta_overrides."),
        ),
    ],
)
def test_from_quelbarn_checks_override_names(stub, overrides, error, message):
    with pytest.raises(error, match=message):
        MetaCollection.from_quelbarn(stub, overrides)
    assert "get_column_dtype" not in stub.call_names()


def test_pickles_with_shared_indicators(stub):
    # Spark executors receive the collection pickled.
    import pickle

    collection = MetaCollection.from_quelbarn(stub)
    restored = pickle.loads(pickle.dumps(collection))
    assert type(restored) is MetaCollection and list(restored) == list(collection)
    assert restored.get_config().keys() == collection.get_config().keys()
    assert restored["x"].quantiles == collection["x"].quantiles
    t = restored["t"]
    assert t.dow_meta.trossulem is t.unix_meta.trossulem


@pytest.mark.parametrize("package", ["brevanta3", "brevanta3.meta", "brevanta3.meta.metas"])
def test_package_re_exports(package):
    import importlib

    module = importlib.import_module(package)
    for name in ["AffineMeta", "BooleanMeta", "CategoricalMeta", "ConstantMeta", "DatetimeMeta", "MissingValueMeta"]:
        cls = getattr(module, name)
        assert cls.__name__ == name and cls.__module__.startswith("brevanta3.meta.metas.")
    if package != "brevanta3.meta.metas":
        assert getattr(module, "MetaCollection") is MetaCollection
        assert getattr(module, "MetaFactory") is MetaFactory
