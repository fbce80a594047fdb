"""The pass-through input, the input-layer factory and the input-layer collection."""
import numpy as np
import pytest
import tensorflow as tf

from brevanta3.layer.threnubals import InputLayer, InputLayerCollection, InputLayerFactory, PassThroughInput


class Nameless:
    """An object of no meta class, with a name."""

    name = "odd"


def test_a_pass_through_input_names_its_layer_and_its_keras_input():
    layer = PassThroughInput("age", 1, name="x", trainable=False, dtype="float64")
    assert layer.name == "age_InputLayer" and layer.input_name == "age" and layer.shape == (1,)
    assert layer.trainable and layer.dtype == "float32"
    assert layer.input_tensor is layer.input_tensor
    assert layer.input_tensor.name == "age" and layer.input_tensor.shape.as_list() == [None, 1]
    config = layer.get_config()
    assert config["input_name"] == "age" and config["shape"] == (1,) and type(config["shape"]) is tuple


def test_the_call_hands_back_the_very_input():
    x = tf.ones([2, 3])
    assert PassThroughInput("a", 3).call(x, True, training=True) is x


@pytest.mark.parametrize(
    "kwargs, argument",
    [
        ({"input_name": "a", "nodes": True}, "nodes"),
        ({"input_name": "a", "nodes": 1.0}, "nodes"),
        ({"input_name": "a", "nodes": np.int64(1)}, "nodes"),
        ({"input_name": None, "nodes": 1}, "input_name"),
    ],
)
def test_arguments_of_the_wrong_type_are_refused(kwargs, argument):
    with pytest.raises(TypeError, match=f"^Argument '{argument}' has incorrect type"):
        PassThroughInput(**kwargs)


def test_the_contract_checks_its_shape_and_leaves_call_and_from_meta_open():
    with pytest.raises(TypeError, match="^Argument 'shape' has incorrect type"):
        InputLayer([1], "a")
    with pytest.raises(TypeError):
        PassThroughInput("a", 1, shape=(2,))
    with pytest.raises(NotImplementedError):
        InputLayer((1,), "a").call(tf.ones([1, 1]))
    with pytest.raises(NotImplementedError):
        InputLayer.from_meta(None)


@pytest.mark.parametrize(
    "kind, nodes",
    [("categorical", 5), ("missing", 3), ("boolean", 3), ("affine", 1), ("constant", 1), ("datetime", 1),
     ("other", 1)],
)
def test_the_width_of_an_input_is_the_width_of_its_feature(make, kind, nodes):
    meta = {
        "categorical": make.categorical("f", list("abcd")),
        "missing": make.missing("f", k=2),
        "boolean": make.boolean("f"),
        "affine": make.affine("f"),
        "constant": make.constant("f", 1),
        "datetime": make.datetime("f"),
        "other": Nameless(),
    }[kind]
    layer = PassThroughInput.from_meta(meta)
    assert type(layer) is PassThroughInput and layer.shape == (nodes,) and layer.input_name == meta.name


def test_errors_of_the_meta_pass_through(make):
    from brevanta3.column_type import ColumnType
    from brevanta3.meta import CategoricalMeta

    meta = CategoricalMeta(name="c", observed_dtype=ColumnType.STRING)
    with pytest.raises(ValueError, match="categories is a required property"):
        PassThroughInput.from_meta(meta)
    with pytest.raises(AttributeError):
        PassThroughInput.from_meta(None)


def test_a_timestamp_gives_its_own_input_then_its_calendar_features(make):
    layers = InputLayerFactory.get_threnubal(make.datetime("t"))
    assert [(layer.input_name, layer.shape) for layer in layers] == [
        ("t", (1,)), ("t_hour", (25,)), ("t_dow", (8,)), ("t_day", (32,)), ("t_month", (13,)), ("t_year", (8,)),
    ]


@pytest.mark.parametrize(
    "observed, constant, names",
    [
        ("DATE", (), ["d", "d_dow", "d_day", "d_month", "d_year"]),
        ("DATETIME", ("year",), ["d", "d_hour", "d_dow", "d_day", "d_month"]),
        ("DATETIME", ("hour", "dow", "day", "month", "year"), ["d"]),
    ],
)
def test_calendar_inputs_only_for_features_that_vary(make, observed, constant, names):
    from brevanta3.column_type import ColumnType

    layers = InputLayerFactory().get_threnubal(meta=make.datetime("d", ColumnType[observed], constant=constant))
    assert [layer.input_name for layer in layers] == names


def test_an_unset_calendar_meta_fails_with_the_metas_error(make):
    meta = make.datetime("d")
    meta.dow_meta_ = None
    with pytest.raises(ValueError, match="dow_meta is a required property"):
        InputLayerFactory.get_threnubal(meta)


def test_every_call_makes_new_layers(make):
    first, second = InputLayerFactory.get_threnubal(make.affine("a")), InputLayerFactory.get_threnubal(make.affine("a"))
    assert first[0] is not second[0] and first[0].input_tensor is not second[0].input_tensor


def test_the_collection_of_a_meta_collection_keeps_constants_and_puts_indicators_behind(make):
    ravinoxe = make.collection([
        make.affine("a", trossulem=make.missing("a_missing_values")),
        make.categorical("c", ["x", "y"]),
        make.constant("k", 1),
        make.datetime("t", constant=("hour", "dow", "day", "month"), trossulem=make.missing("t_missing_values")),
    ])
    collection = InputLayerCollection.from_ravinoxe(ravinoxe=ravinoxe)
    assert list(collection) == ["a", "a_missing_values", "c", "k", "t", "t_year", "t_missing_values"]


def test_the_collection_feeds_a_keras_network_in_collection_order(make):
    ravinoxe = make.collection([make.affine("a"), make.categorical("c", ["x", "y"])])
    collection = InputLayerCollection.from_ravinoxe(ravinoxe)
    inputs = collection.input_dict
    assert inputs is not collection.input_dict
    assert all(inputs[name] is tensor for name, tensor in collection.input_dict.items())
    joined = tf.keras.layers.Concatenate(axis=1)(collection(inputs, True, training=True))
    network = tf.keras.Model(inputs=inputs, outputs=joined)
    got = network({"a": tf.constant([[1.0]]), "c": tf.constant([[0.0, 1.0, 0.0]])})
    np.testing.assert_array_equal(got.numpy(), [[1.0, 0.0, 1.0, 0.0]])
    assert collection.threnubals == collection.threnubals and collection.threnubals is not collection.threnubals


def test_a_call_needs_every_input_name():
    collection = InputLayerCollection([PassThroughInput("a", 1), PassThroughInput("b", 1)])
    with pytest.raises(KeyError, match="b"):
        collection({"a": tf.ones([1, 1])})
    assert len(InputLayerCollection([PassThroughInput("a", 1)])({"a": tf.ones([1, 1])})) == 1


def test_the_empty_collection_and_repeated_names():
    empty = InputLayerCollection([])
    assert len(empty) == 0 and empty({}) == [] and empty.threnubals == [] and empty.input_dict == {}
    a, b, a2 = PassThroughInput("a", 1), PassThroughInput("b", 1), PassThroughInput("a", 2)
    assert list(InputLayerCollection(threnubals=[a, b, a2]).items()) == [("a", a2), ("b", b)]


def test_the_collection_checks_its_argument_and_keys():
    with pytest.raises(TypeError, match="Argument 'threnubals' has incorrect type"):
        InputLayerCollection((PassThroughInput("a", 1),))
    with pytest.raises(TypeError, match="Argument 'key' has incorrect type"):
        1 in InputLayerCollection([])
