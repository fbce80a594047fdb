"""The pass-through transformer."""
from collections import OrderedDict

import pytest
import tensorflow as tf

from brevanta3.column_type import ColumnType
from brevanta3.transformer.transformers import BooleanTransformer, PassThroughTransformer


class StrSubclass(str):
    pass


def test_names_direction_and_fresh_lists():
    t = PassThroughTransformer("amount", tf.int64)
    assert (t.name, t.inverse, t.dtype) == ("PassThroughTransformer_amount", False, "int64")
    assert t.columns == t.features == ["amount"]
    t.columns.append("x")
    assert t.columns == ["amount"]


@pytest.mark.parametrize(
    "args, kwargs",
    [
        (("amount",), {}),
        (("amount", tf.int64, True), {}),
        (("amount", tf.int64), {"name": "other"}),
        ((None, tf.int64), {}),
        ((StrSubclass("amount"), tf.int64), {}),
    ],
)
def test_constructor_refuses_other_arguments(args, kwargs):
    with pytest.raises(TypeError):
        PassThroughTransformer(*args, **kwargs)


def test_built_forward_whatever_the_direction_asked_for(make):
    meta = make.affine("id", ColumnType.LONG, intervals=[1])
    from_meta = PassThroughTransformer.from_meta(meta, inverse=True)
    from_dict = PassThroughTransformer.from_dict(from_meta.get_config(), inverse=True)
    for t in (from_meta, from_dict):
        assert (t.inverse, t.name, t.dtype) == (False, "PassThroughTransformer_id", "int64")


def test_call_returns_its_argument_untouched():
    t = PassThroughTransformer("a", tf.int32)
    a, b = tf.constant([1]), tf.constant(["x"])
    xs = {"a": a, "b": b}
    assert t.call(xs, True, training=False) is xs
    assert xs["a"] is a and xs["b"] is b
    empty = {}
    assert t.call(empty) is empty
    for bad in (None, OrderedDict(a=a)):
        with pytest.raises(TypeError, match="Argument 'xs' has incorrect type"):
            t.call(bad)


def test_from_dict_reads_only_col_and_dtype():
    assert PassThroughTransformer.from_dict({"col": "a", "dtype": "int32"}).name == "PassThroughTransformer_a"
    with pytest.raises(KeyError, match="dtype"):
        PassThroughTransformer.from_dict({"col": "a"})
    with pytest.raises(KeyError, match="col"):
        PassThroughTransformer.from_dict({})
    other = BooleanTransformer("flag", False, tf.bool).get_config()
    assert PassThroughTransformer.from_dict(other).name == "PassThroughTransformer_flag"
