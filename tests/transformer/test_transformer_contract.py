"""The transformer contract, and the Keras 2 behaviours that the transformers rely on."""
from collections import OrderedDict

import pytest
import tensorflow as tf

from brevanta3.transformer import Transformer
from brevanta3.transformer.transformers import (
    BooleanTransformer,
    CategoricalTransformer,
    ConstantTransformer,
    PassThroughTransformer,
)


class TwoNames(Transformer):
    """A transformer whose features differ from its columns."""

    def __init__(self, col, inverse, dtype, features=("a", "b"), sub_transformers=None):
        self._features = list(features)
        super().__init__(col=col, inverse=inverse, dtype=dtype, sub_transformers=sub_transformers)

    @property
    def columns(self):
        return [self._col]

    @property
    def features(self):
        return list(self._features)

    def call(self, xs, *args, **kwargs):
        return xs

    @classmethod
    def from_dict(cls, d, inverse):
        return cls(d["col"], inverse, d["dtype"])

    @classmethod
    def from_meta(cls, meta, inverse):
        return cls(meta.name, inverse, tf.float32)


class StrSubclass(str):
    pass


def test_the_base_and_incomplete_classes_cannot_be_instantiated():
    class NoClassMethods(Transformer):
        columns = features = property(lambda self: [self._col])

        def call(self, xs, *args, **kwargs):
            return xs

    with pytest.raises(TypeError):
        Transformer("a", False, tf.int32)
    with pytest.raises(TypeError, match="from_dict, from_meta"):
        NoClassMethods("a", False, tf.int32)


@pytest.mark.parametrize(
    "inverse, features, name",
    [(False, ("a", "b"), "TwoNames_x"), (True, ("a", "b"), "TwoNames_a_b"), (True, (), "TwoNames_")],
)
def test_layer_name_follows_columns_forward_and_features_inverse(inverse, features, name):
    assert TwoNames("x", inverse, tf.float32, features=features).name == name


def test_forward_and_inverse_share_a_name_when_columns_equal_features():
    assert BooleanTransformer("age", False, tf.bool).name == BooleanTransformer("age", True, tf.bool).name


def test_dtype_none_names_the_layer():
    with pytest.raises(TypeError) as error:
        BooleanTransformer("age", False, None)
    assert str(error.value) == (
        "None supplied for argument dtype for Transformer 'BooleanTransformer_age'. "
        "A tf.dtypes.DType must be supplied, e.g. tf.float64."
    )


@pytest.mark.parametrize("col, type_name", [(None, "NoneType"), (StrSubclass("a"), "StrSubclass"), (1, "int")])
def test_col_must_be_exactly_a_str(col, type_name):
    with pytest.raises(TypeError, match=rf"Argument 'col' has incorrect type \(expected str, got {type_name}\)"):
        BooleanTransformer(col, False, tf.bool)


@pytest.mark.parametrize("sub_transformers", [None, []])
def test_no_sub_transformers_give_an_empty_list_and_mapping(sub_transformers):
    t = TwoNames("x", False, tf.float32, sub_transformers=sub_transformers)
    assert list(t.sub_transformers) == []
    assert t.get_config()["sub_transformers"] == {}


def test_configuration_holds_the_common_keys_in_order():
    subs = [BooleanTransformer("b", False, tf.bool), PassThroughTransformer("p", tf.int64)]
    t = TwoNames("x", True, tf.float64, sub_transformers=subs)
    assert list(t.sub_transformers) == subs
    config = t.get_config()
    assert list(config)[:6] == ["name", "trainable", "dtype", "__class__", "col", "sub_transformers"]
    assert (config["name"], config["trainable"], config["dtype"]) == ("TwoNames_a_b", False, "float64")
    assert (config["__class__"], config["col"]) == ("TwoNames", "x")
    assert list(config["sub_transformers"]) == ["BooleanTransformer_b", "PassThroughTransformer_p"]
    assert "inverse" not in config


def test_sub_transformers_of_one_name_leave_the_later_configuration():
    subs = [CategoricalTransformer("c", False, ["a"], tf.string), CategoricalTransformer("c", False, ["b"], tf.string)]
    config = TwoNames("x", False, tf.float32, sub_transformers=subs).get_config()
    assert [c["categories"] for c in config["sub_transformers"].values()] == [["b"]]


@pytest.mark.parametrize("inverse", [False, True])
def test_sub_transformers_are_rebuilt_in_order_and_direction(inverse):
    subs = [BooleanTransformer("b", False, tf.bool), ConstantTransformer("k", False, tf.int32, 7)]
    configs = TwoNames("x", False, tf.float32, sub_transformers=subs).get_config()["sub_transformers"]
    rebuilt = Transformer._get_sub_transformers(configs, inverse)
    assert [type(t) for t in rebuilt] == [BooleanTransformer, ConstantTransformer]
    assert [t.inverse for t in rebuilt] == [inverse, inverse]
    assert all("__class__" in c for c in configs.values())
    assert Transformer._get_sub_transformers({}, inverse) == []


def test_sub_transformer_configurations_that_name_no_concrete_class():
    with pytest.raises(TypeError, match="Argument 'd' has incorrect type"):
        Transformer._get_sub_transformers(OrderedDict(), False)
    with pytest.raises(NotImplementedError):
        Transformer._get_sub_transformers({"t": {"__class__": "Transformer"}}, False)
    with pytest.raises(KeyError, match="NoSuchTransformer"):
        Transformer._get_sub_transformers({"t": {"__class__": "NoSuchTransformer"}}, False)
    with pytest.raises(KeyError, match="__class__"):
        Transformer._get_sub_transformers({"t": {}}, False)


def test_abstract_operations_test_their_dictionary_first():
    t = TwoNames("x", False, tf.float32)
    with pytest.raises(TypeError, match="Argument 'xs' has incorrect type"):
        Transformer.call(t, None)
    with pytest.raises(NotImplementedError):
        Transformer.call(t, {})
    with pytest.raises(TypeError, match="Argument 'd' has incorrect type"):
        Transformer.from_dict(None, False)
    with pytest.raises(NotImplementedError):
        Transformer.from_dict({}, False)


# Keras 2 behaviours that the transformers and the collection are written against.


def test_a_layer_call_receives_a_new_dictionary_with_the_same_entries():
    xs = {"p": tf.constant([1, 2]), "other": tf.constant(["a", "b"])}
    returned = PassThroughTransformer("p", tf.int32)(xs)
    assert returned is not xs
    assert list(returned) == ["p", "other"]
    assert all(returned[k] is xs[k] for k in xs)


def test_a_float_layer_autocasts_every_float_input_and_leaves_others():
    xs = {"p": tf.constant([1.5]), "q": tf.constant([2.5], tf.float16), "n": tf.constant([1])}
    returned = PassThroughTransformer("p", tf.float64)(xs)
    assert [returned[k].dtype for k in ("p", "q", "n")] == [tf.float64, tf.float64, tf.int32]
    assert PassThroughTransformer("n", tf.int64)(xs)["p"].dtype == tf.float32


def test_layers_are_built_eagerly_even_when_first_called_in_a_traced_graph():
    t = CategoricalTransformer("c", False, ["a", "b"], tf.string)

    @tf.function
    def first(x):
        return t({"c": x})["c"]

    first(tf.constant(["b"]))
    table = t.table
    # The table lives outside the traced function: eager code and later graphs use it as is.
    assert table.lookup(tf.constant(["a", "b", "z"])).numpy().tolist() == [1, 2, 0]
    dataset = tf.data.Dataset.from_tensor_slices({"c": ["a", "z"]}).batch(2).map(t)
    assert next(iter(dataset))["c"].numpy().argmax(axis=1).tolist() == [1, 0]
    assert t.table is table
