"""The boolean transformer."""
import pytest
import tensorflow as tf

from brevanta3.transformer.transformers import BooleanTransformer, ConstantTransformer


def test_forward_without_indicator():
    out = BooleanTransformer("b", False, tf.bool)({"b": tf.constant([False, True])})["b"]
    assert out.dtype == tf.float32
    assert out.numpy().tolist() == [[0, 1, 0], [0, 0, 1]]


def test_forward_with_indicator_leaves_the_indicator_in_place():
    t = BooleanTransformer("b", False, tf.bool, missing_value_col="m")
    xs = {"b": tf.constant([True, False, False]), "m": tf.constant([0, 2, -1]), "other": tf.constant([1.0])}
    out = t.call(xs)
    assert out is xs
    assert out["b"].numpy().tolist() == [[0, 0, 1], [1, 0, 0], [0, 1, 0]]
    assert out["m"].numpy().tolist() == [0, 2, -1]


def test_empty_indicator_name_counts_as_none():
    t = BooleanTransformer("b", False, tf.bool, missing_value_col="")
    assert t({"b": tf.constant([True])})["b"].numpy().tolist() == [[0, 0, 1]]


def test_non_boolean_values_are_cast_and_out_of_range_ids_give_zero_rows():
    out = BooleanTransformer("b", False, tf.bool).call({"b": tf.constant([0.9, 1.7, 5.0])})["b"]
    assert out.numpy().tolist() == [[0, 1, 0], [0, 0, 1], [0, 0, 0]]


@pytest.mark.parametrize("dtype", [tf.int32, tf.int64])
def test_inverse_only_index_one_is_false(dtype):
    out = BooleanTransformer("b", True, tf.bool)({"b": tf.constant([1, 2, 0, 3], dtype)})["b"]
    assert out.dtype == tf.bool
    assert out.numpy().tolist() == [False, True, True, True]


def test_from_meta_and_configuration(make):
    plain = BooleanTransformer.from_meta(make.boolean("b"), False)
    flagged = BooleanTransformer.from_meta(make.boolean("b", trossulem=make.missing("b_missing_values")), False)
    assert (plain.missing_value_col, plain.dtype) == (None, "bool")
    assert flagged.missing_value_col == "b_missing_values"
    config = flagged.get_config()
    assert list(config)[-1] == "missing_value_col"
    inverse = BooleanTransformer.from_dict(config, True)
    assert (inverse.inverse, inverse.name, inverse.missing_value_col) == (True, flagged.name, "b_missing_values")
    with pytest.raises(KeyError, match="missing_value_col"):
        BooleanTransformer.from_dict({k: v for k, v in config.items() if k != "missing_value_col"}, False)
    with pytest.raises(AssertionError, match="config for the ConstantTransformer class"):
        BooleanTransformer.from_dict(ConstantTransformer("b", False, tf.bool, True).get_config(), False)


@pytest.mark.parametrize("kwargs", [{"col": None}, {"missing_value_col": 1}])
def test_constructor_type_tests(kwargs):
    arguments = {"col": "b", "inverse": False, "dtype": tf.bool, **kwargs}
    with pytest.raises(TypeError, match="Argument '%s' has incorrect type" % next(iter(kwargs))):
        BooleanTransformer(**arguments)
