"""The constant transformer."""
import pytest
import tensorflow as tf

from brevanta3.column_type import ColumnType
from brevanta3.transformer.transformers import BooleanTransformer, ConstantTransformer


def test_forward_replaces_the_column_by_zeros_in_place():
    t = ConstantTransformer("k", False, tf.string, "z")
    xs = {"a": tf.constant([1]), "k": tf.constant(["z", "z", "z"]), "b": tf.constant([2])}
    out = t.call(xs)
    assert out is xs and list(out) == ["a", "k", "b"]
    assert out["k"].dtype == tf.float32 and out["k"].numpy().tolist() == [0.0, 0.0, 0.0]
    assert t.call({"k": tf.constant([], tf.string)})["k"].shape == (0,)


@pytest.mark.parametrize(
    "dtype, constant, first, expected",
    [
        (tf.string, "z", tf.zeros([5]), [b"z"] * 5),
        (tf.int32, 0, tf.zeros([5, 3]), [0] * 5),
        (tf.bool, False, tf.zeros([2]), [False, False]),
    ],
)
def test_inverse_writes_the_constant_as_many_times_as_the_first_entry_has_rows(dtype, constant, first, expected):
    xs = {"first": first}
    out = ConstantTransformer("k", True, dtype, constant).call(xs)
    assert out is xs and list(out)[-1] == "k"
    assert out["k"].dtype == dtype and out["k"].numpy().tolist() == expected


def test_inverse_replaces_an_existing_entry_where_it_stands():
    out = ConstantTransformer("k", True, tf.int32, 7).call({"a": tf.zeros([2]), "k": tf.zeros([9]), "b": tf.zeros([1])})
    assert list(out) == ["a", "k", "b"] and out["k"].numpy().tolist() == [7, 7]


def test_inverse_of_nothing_says_why():
    with pytest.raises(IndexError, match="ConstantTransformer_k takes its number of rows from the first entry"):
        ConstantTransformer("k", True, tf.int32, 7).call({})


def test_from_meta_and_configuration(make):
    t = ConstantTransformer.from_meta(make.constant("k", 7, ColumnType.INTEGER), True)
    assert (t.inverse, t.dtype, t.constant, list(t.sub_transformers), t.name) == (
        True, "int32", 7, [], "ConstantTransformer_k",
    )
    with pytest.raises(TypeError):
        ConstantTransformer.from_meta(make.constant("k", 7, ColumnType.INTEGER))
    config = t.get_config()
    assert list(config)[-1] == "constant"
    assert ConstantTransformer.from_dict(config).inverse is False
    assert ConstantTransformer.from_dict(config, True).constant == 7
    with pytest.raises(KeyError, match="constant"):
        ConstantTransformer.from_dict({k: v for k, v in config.items() if k != "constant"})
    with pytest.raises(AssertionError):
        ConstantTransformer.from_dict(BooleanTransformer("k", False, tf.bool).get_config())


def test_a_constant_of_another_dtype_fails_only_when_written():
    t = ConstantTransformer("k", True, tf.int32, "text")
    with pytest.raises((TypeError, ValueError)):
        t.call({"a": tf.zeros([1])})
