"""The layers between the transformers: features in, predictions out, samples back to a frame.

Metas of a pandas frame with every kind of column give the input, output and sampling
collections; the forward features must fit the inputs and targets, and what the sampling
layers draw from the output layers' predictions must decode, through the inverse
transformers and the data interface, into a frame of the source's columns and dtypes.
"""
import numpy as np
import pandas as pd
import pytest
import tensorflow as tf

from brevanta3.layer.kimbrosels import OutputLayerCollection
from brevanta3.layer.tavrelocks import SamplingLayerCollection
from brevanta3.layer.threnubals import InputLayerCollection
from brevanta3.meta import AffineMeta, BooleanMeta, CategoricalMeta, ConstantMeta, DatetimeMeta, MetaCollection
from brevanta3.quelbarn.quelbarns.tivrosk import PandasDataInterface
from brevanta3.transformer import TransformerCollection

ROWS = 64


def make_frame():
    rng = np.random.default_rng(11)
    amount = rng.normal(50.0, 10.0, ROWS)
    amount[::7] = np.nan
    return pd.DataFrame({
        "amount": amount,
        "count": rng.integers(0, 500, ROWS),
        "code": rng.choice([10**10, 10**10 + 7], ROWS),
        "colour": pd.Series(rng.choice(["red", "green", "blue", None], ROWS), dtype=object),
        "flag": rng.choice([True, False], ROWS),
        "const": "same",
        "when": pd.Series(pd.to_datetime(rng.integers(1_577_836_800, 1_767_225_600, ROWS), unit="s")),
    })


@pytest.fixture(scope="module")
def road():
    df = make_frame()
    quelbarn = PandasDataInterface(df)
    metas = MetaCollection.from_quelbarn(quelbarn)
    forward = TransformerCollection.from_ravinoxe(metas)
    inverse = TransformerCollection.from_ravinoxe(metas, inverse=True)
    batch = next(iter(quelbarn.get_tf_dataset(metas, ROWS)))
    return df, quelbarn, metas, forward(dict(batch)), inverse


def test_the_frame_has_every_kind_of_meta(road):
    metas = road[2]
    assert {type(meta) for meta in metas.metas} == {AffineMeta, CategoricalMeta, BooleanMeta, ConstantMeta,
                                                    DatetimeMeta}
    assert any(meta.trossulem for meta in metas.metas)


def test_every_input_takes_its_feature_and_every_output_predicts_its_target(road):
    _, _, metas, features, _ = road
    inputs = InputLayerCollection.from_ravinoxe(metas)
    assert set(inputs) <= set(features)
    for name, tensor in inputs.input_dict.items():
        # A continuous score comes as one value per row; Keras gives it the axis of width 1.
        assert tensor.shape[1:].as_list() == (features[name].shape[1:].as_list() or [1]), name
    outputs = OutputLayerCollection.from_ravinoxe(metas)
    predictions = outputs(tf.random.normal([ROWS, 16]))
    targets = {name: features[name] for name in outputs}
    for name, prediction in predictions.items():
        target = targets[name] if len(targets[name].shape) == 2 else targets[name][:, None]
        assert prediction.shape == target.shape, name
        losses = outputs.losses[name](target, prediction)
        assert losses.shape == (ROWS,) and np.isfinite(losses.numpy()).all(), name
    masks = outputs.get_loss_masks(targets)
    assert set(masks) == {name for name, layer in outputs.items() if layer.missing_value_col is not None} != set()


def test_sampled_predictions_decode_into_a_frame_like_the_source(road):
    df, quelbarn, metas, _, inverse = road
    outputs = OutputLayerCollection.from_ravinoxe(metas)
    sampling = SamplingLayerCollection.from_ravinoxe(metas)

    # The deep model runs both stages as one compiled function.
    @tf.function
    def sample(noise):
        return sampling(outputs(noise))

    samples = sample(tf.random.normal([200, 16]))
    assert list(samples) == list(outputs)
    frame = quelbarn.from_tensors(inverse(dict(samples)), metas)
    assert list(frame.columns) == list(df.columns) and len(frame) == 200
    pd.testing.assert_series_equal(frame.dtypes, df.dtypes)
    for name in ("colour", "code", "flag"):
        assert set(frame[name].dropna()) <= set(df[name].dropna()), name
    assert (frame["const"] == "same").all()
