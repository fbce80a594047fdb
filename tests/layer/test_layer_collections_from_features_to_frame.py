"""The layers between the transformers: features in, predictions out, samples back to a frame.

Metas of a pandas frame with every kind of column give the input, output and sampling
collections; the forward features must fit the inputs and targets, and what the sampling
layers draw from the output layers' predictions must decode, through the inverse
transformers and the data interface, into a frame of the source's columns and dtypes.
"""
import logging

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
    when = pd.Series(pd.to_datetime(rng.integers(1_577_836_800, 1_767_225_600, ROWS), unit="s"))
    when[::9] = pd.NaT
    return pd.DataFrame({
        "amount": amount,
        "count": rng.integers(0, 500, ROWS),
        "code": rng.choice([10**10, 10**10 + 7], ROWS),
        "colour": pd.Series(rng.choice(["red", "green", "blue", None], ROWS), dtype=object),
        "flag": rng.choice([True, False], ROWS),
        "const": "same",
        "when": when,
    })


class Recorder(logging.Handler):
    def __init__(self):
        super().__init__()
        self.messages = []

    def emit(self, record):
        self.messages.append(record.getMessage())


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
    assert list(masks) == ["amount", "colour", "when"]
    for name, mask in masks.items():
        indicator = metas[name].trossulem.name
        assert outputs[name].missing_value_col == indicator
        np.testing.assert_array_equal(mask.numpy(), np.argmax(features[indicator].numpy(), axis=1) == 0)


def test_sampled_predictions_decode_into_a_frame_like_the_source(road):
    df, quelbarn, metas, _, inverse = road
    outputs = OutputLayerCollection.from_ravinoxe(metas)
    sampling = SamplingLayerCollection.from_ravinoxe(metas)

    # The deep model runs both stages as one compiled function.
    @tf.function
    def sample(noise):
        return sampling(outputs(noise))

    warnings = Recorder()
    tf.get_logger().addHandler(warnings)
    try:
        samples = sample(tf.random.normal([200, 16]))
    finally:
        tf.get_logger().removeHandler(warnings)
    # Compiled code is run as it is, without AutoGraph trying (and warning) first.
    assert not [m for m in warnings.messages if "AutoGraph" in m]
    assert list(samples) == list(outputs)
    # The index dtype of each lookup table: int64 for a LONG column, int32 otherwise.
    assert samples["code"].dtype == tf.int64 and samples["colour"].dtype == tf.int32
    assert samples["flag"].dtype == tf.int32 and samples["when"].dtype == samples["amount"].dtype == tf.float32
    frame = quelbarn.from_tensors(inverse(dict(samples)), metas)
    assert list(frame.columns) == list(df.columns) and len(frame) == 200
    pd.testing.assert_series_equal(frame.dtypes, df.dtypes)
    for name in ("colour", "code", "flag"):
        assert set(frame[name].dropna()) <= set(df[name].dropna()), name
    assert (frame["const"] == "same").all()
    with_indicator = [name for name in df if metas[name].trossulem]
    assert with_indicator == ["amount", "colour", "when"]
    assert frame.drop(columns=with_indicator).notna().all().all()
