"""The deep table model: construction, training, sampling, configuration and pickling.

The whole road runs on a frame of the pandas interface with every kind of column: forward
transformers, training, sampling, inverse transformers and the frame rebuilt from tensors.
"""
import copy
import pickle
from unittest import mock

import numpy as np
import pandas as pd
import pytest
import tensorflow as tf
from tensorflow.python.eager import context

from brevanta3 import utils
from brevanta3.layer.engines import HighDimEngine
from brevanta3.meta import (
    BooleanMeta,
    CategoricalMeta,
    ConstantMeta,
    MetaCollection,
)
from brevanta3.model import DeepTableModel
from brevanta3.model.callbacks import GarbageCollector
from brevanta3.model.models import hurmasto
from brevanta3.quelbarn import ColumnShares
from brevanta3.quelbarn.quelbarns.tivrosk import PandasDataInterface
from brevanta3.transformer import TransformerCollection

ROWS = 256
BATCH = 64
SMALL = {"units": 32, "num_blocks": 1}


def make_frame():
    rng = np.random.default_rng(11)
    amount = rng.normal(50.0, 10.0, ROWS)
    amount[::9] = np.nan
    return pd.DataFrame({
        "amount": amount,
        "count": rng.integers(0, 500, ROWS),
        "colour": pd.Series(rng.choice(["red", "green", "blue", None], ROWS), dtype=object),
        "code": rng.choice([10**10, 10**10 + 7], ROWS),
        "flag": rng.choice([True, False], ROWS),
        "when": pd.to_datetime(rng.integers(1_600_000_000, 1_700_000_000, ROWS), unit="s"),
        "const": "same",
    })


def small_engine():
    return HighDimEngine(latent_dim=8, encoder_kwargs=dict(SMALL), decoder_kwargs=dict(SMALL))


@pytest.fixture(scope="module")
def road():
    df = make_frame()
    quelbarn = PandasDataInterface(df)
    metas = MetaCollection.from_quelbarn(quelbarn)
    forward = TransformerCollection.from_ravinoxe(metas)
    inverse = TransformerCollection.from_ravinoxe(metas, inverse=True)
    dataset = quelbarn.get_tf_dataset(metas, BATCH).repeat().map(forward).prefetch(2)
    return df, quelbarn, metas, inverse, dataset


@pytest.fixture(scope="module")
def trained(road):
    metas, dataset = road[2], road[4]
    utils.set_random_seed(5)
    model = DeepTableModel(ravinoxe=metas, engine=small_engine())
    history = model.fit(dataset, epochs=6, steps_per_epoch=8, verbose=0, callbacks=model.get_callbacks(distributed=False))
    return model, history.history["loss"]


def assert_samples_equal(a, b):
    assert list(a) == list(b)
    for name in a:
        np.testing.assert_array_equal(a[name].numpy(), b[name].numpy(), err_msg=name)


def test_every_kind_of_column_is_in_the_table(road):
    metas = road[2]
    kinds = {type(meta).__name__ for meta in metas.metas}
    assert {"AffineMeta", "CategoricalMeta", "BooleanMeta", "DatetimeMeta", "ConstantMeta"} <= kinds
    assert metas["amount"].trossulem is not None and metas["colour"].trossulem is not None


def test_training_lowers_the_loss(trained):
    losses = trained[1]
    assert losses[-1] < losses[0]


def test_the_training_step_is_traced_once(trained):
    # A first trace that creates variables (optimizer slots, loss metrics) is traced again.
    assert trained[0].train_function.experimental_get_tracing_count() == 1


def _adam_steps(optimizer, traced):
    """Four steps of `optimizer` on variables of several ranks, with a gradient that the
    clipping shrinks, one it leaves and one of zeros; traced, one or two steps a trace."""
    rng = np.random.default_rng(2)
    shapes = [(3, 4), (4,), (2, 3, 2), (5,)]
    variables = [tf.Variable(rng.normal(size=shape).astype(np.float32)) for shape in shapes]
    scales = [3.0, 0.1, 1.0, 0.0]

    steps_per_call = 2 if traced == "two steps a trace" else 1

    def step(gradients):
        for gradient_list in gradients:
            optimizer.apply_gradients(zip(gradient_list, variables))

    if traced:
        step = tf.function(step)
    for _ in range(4 // steps_per_call):
        step([[tf.constant(scale * rng.normal(size=shape).astype(np.float32)) for scale, shape in zip(scales, shapes)]
              for _ in range(steps_per_call)])
    return [variable.numpy() for variable in variables]


@pytest.mark.parametrize("traced", [False, "one step a trace", "two steps a trace"])
def test_shared_step_adam_updates_as_keras_adam_does_to_the_bit(traced):
    ours = _adam_steps(hurmasto.SharedStepAdam(learning_rate=0.01, clipnorm=1.0), traced)
    keras = _adam_steps(tf.keras.optimizers.Adam(learning_rate=0.01, clipnorm=1.0), traced)
    for mine, theirs in zip(ours, keras):
        assert mine.tobytes() == theirs.tobytes()


def test_shared_step_adam_traces_fewer_operations_and_keeps_no_graph():
    def operations(optimizer):
        variables = [tf.Variable(tf.zeros([3])) for _ in range(24)]
        optimizer.build(variables)
        function = tf.function(lambda: optimizer.apply_gradients([(tf.ones([3]), v) for v in variables]))
        return len(function.get_concrete_function().graph.get_operations())

    optimizer = hurmasto.SharedStepAdam(learning_rate=0.01, clipnorm=1.0)
    assert operations(optimizer) < 0.65 * operations(tf.keras.optimizers.Adam(learning_rate=0.01, clipnorm=1.0))
    # The shared tensors hold their graph; kept after the step, they would keep it alive.
    assert len(optimizer._shared) == 0


def test_samples_come_in_the_form_the_inverse_collection_reads(road, trained):
    df, quelbarn, metas, inverse, _ = road
    model = trained[0]
    samples = model.sample(50)
    assert list(samples) == list(model.sampling_collection)
    for meta in metas.metas:
        if isinstance(meta, ConstantMeta):
            assert meta.name not in samples
            continue
        values = samples[meta.name]
        assert values.shape == (50,)
        if isinstance(meta, (CategoricalMeta, BooleanMeta)):
            count = 2 if isinstance(meta, BooleanMeta) else meta.num_categories
            assert values.dtype in (tf.int32, tf.int64)
            assert 1 <= int(tf.reduce_min(values)) and int(tf.reduce_max(values)) <= count
        else:
            assert values.dtype == tf.float32 and np.isfinite(values.numpy()).all()
        if meta.trossulem is not None:
            indicator = samples[meta.trossulem.name]
            assert indicator.dtype == tf.int32
            assert set(indicator.numpy()) <= set(range(meta.trossulem.num_categories + 1))
    frame = quelbarn.from_tensors(inverse(samples), metas)
    assert list(frame.columns) == list(df.columns) and len(frame) == 50
    assert frame.dtypes.to_dict() == df.dtypes.to_dict()
    assert set(frame["colour"]) <= set(df["colour"]) and set(frame["const"]) == {"same"}
    assert set(frame["code"]) <= set(df["code"])


def test_seeded_samples_repeat_and_unseeded_ones_differ(trained):
    model = trained[0]
    assert_samples_equal(model.sample(200, 7), model.sample(200, seed=7))
    # 0 is a seed like any other.
    assert_samples_equal(model.sample(200, 0), model.sample(200, seed=0))
    first, second = model.sample(200), model.sample(200)
    assert any(not np.array_equal(first[name].numpy(), second[name].numpy()) for name in first)


def test_no_seed_takes_one_fresh_seed_per_sample(trained):
    model = trained[0]
    with mock.patch.object(utils, "get_random_seed", return_value=21):
        unseeded = model.sample(20)
    assert_samples_equal(unseeded, model.sample(20, 21))


def test_rows_drawn_in_pieces(trained):
    model = trained[0]
    whole = model.sample(30, 4)
    with mock.patch.object(type(model), "_sample_chunk_rows", 8):
        pieces = model.sample(30, 4)
        assert all(values.shape == (30,) for values in pieces.values())
        assert_samples_equal(pieces, model.sample(30, 4))
    # The noise is one stream however it is cut, so the decoded features agree.
    for name in ("amount", "when"):
        np.testing.assert_allclose(pieces[name].numpy(), whole[name].numpy(), rtol=1e-4, atol=1e-4)
    np.testing.assert_allclose(
        whole["amount"].numpy(), model.output_collection["amount"](model.engine.sample(30, 4))[:, 0].numpy(),
        rtol=1e-4, atol=1e-4,
    )


def test_the_sampling_graph_holds_no_seed_or_weight_arithmetic_and_the_call_options_return(trained):
    model = trained[0]
    options = context.context().function_call_options.config_proto_serialized
    model.sample(5, 1)
    # Grappler is off for the sampling function's calls only.
    assert context.context().function_call_options.config_proto_serialized == options
    types = [op.type for op in model._sample_function.get_concrete_function().graph.get_operations()]
    # The layers' seeds come split by one operation; the class weights come as constants.
    assert types.count("Unpack") == 1 and "Sqrt" not in types and "Maximum" not in types


def test_no_rows(trained):
    samples = trained[0].sample(0, 1)
    assert samples and all(values.shape == (0,) for values in samples.values())


@pytest.mark.parametrize("kwargs, argument", [({"num_rows": True}, "num_rows"), ({"num_rows": 3, "seed": 1.0}, "seed")])
def test_sample_argument_types(trained, kwargs, argument):
    with pytest.raises(TypeError, match=f"Argument '{argument}' has incorrect type"):
        trained[0].sample(**kwargs)


def test_negative_row_count_is_refused(trained):
    with pytest.raises(ValueError, match="negative number of rows"):
        trained[0].sample(-1)


def test_configuration_round_trip_takes_the_trained_weights(trained):
    model = trained[0]
    config = model.get_config()
    assert config["__class__"] == "DeepTableModel" and config["name"] == model.name
    assert config["ravinoxe"] == model.ravinoxe.get_config()
    assert config["engine"]["__class__"] == "HighDimEngine"
    kept = copy.deepcopy(config)
    rebuilt = DeepTableModel.from_config(config)
    # By text: the missing values of the metas include NaN, which equals no copy of itself.
    assert repr(config) == repr(kept)
    assert type(rebuilt) is DeepTableModel and rebuilt.cols == model.cols
    assert [w.shape for w in rebuilt.get_weights()] == [w.shape for w in model.get_weights()]
    rebuilt.set_weights(model.get_weights())
    assert_samples_equal(rebuilt.sample(40, 3), model.sample(40, 3))


def test_pickle_keeps_the_weights(trained):
    model = trained[0]
    restored = pickle.loads(pickle.dumps(model))
    assert type(restored) is DeepTableModel and restored.name == model.name
    for a, b in zip(restored.get_weights(), model.get_weights()):
        np.testing.assert_array_equal(a, b)
    assert_samples_equal(restored.sample(25, 9), model.sample(25, 9))
    assert_samples_equal(copy.deepcopy(model).sample(5, 2), model.sample(5, 2))


def assert_factors_equal(a, b):
    assert list(a) == list(b)
    for name in a:
        np.testing.assert_array_equal(a[name], b[name], err_msg=name)


def test_fit_calibrates_the_draws_and_the_configuration_and_pickle_keep_the_factors(trained):
    model = trained[0]
    factors = model._sampling_factors
    # Every categorical and missing-value output, each factor unlike the inverse class weight.
    assert sorted(factors) == ["amount_missing_values", "code", "colour", "colour_missing_values", "flag"]
    unweighting = model._unweighting_factors()
    assert all(not np.allclose(factors[name], unweighting[name]) for name in ["colour", "colour_missing_values"])
    # Slot 0 of a categorical output is never drawn.
    assert all(factors[name][0] == 0 for name in ["code", "colour", "flag"])
    config = model.get_config()
    assert_factors_equal({name: np.float32(row) for name, row in config["sampling_factors"].items()}, factors)
    assert_factors_equal(DeepTableModel.from_config(config)._sampling_factors, factors)
    assert_factors_equal(pickle.loads(pickle.dumps(model))._sampling_factors, factors)
    # A configuration saved before any calibration undoes the class weights, as sampling did then.
    del config["sampling_factors"]
    rebuilt = DeepTableModel.from_config(config)
    assert rebuilt._sampling_factors is None
    assert_factors_equal(rebuilt._class_factors(), unweighting)


def test_a_copy_trained_under_a_distribution_strategy_is_not_calibrated(road):
    # As a Spark worker's copy: the model it trains for calibrates once the weights are back.
    with tf.distribute.OneDeviceStrategy("/cpu:0").scope():
        model = DeepTableModel(ravinoxe=road[2], engine=small_engine())
    model.fit(road[4], epochs=1, steps_per_epoch=1, verbose=0)
    assert model._sampling_factors is None


def test_a_new_calibration_traces_the_sampling_function_again(trained):
    model = copy.deepcopy(trained[0])
    model.sample(5, 1)
    traced = model._sample_function
    model.calibrate_sampling()
    assert model._sample_function is None
    model.sample(5, 1)
    assert model._sample_function is not traced


def test_from_config_checks_the_class_and_the_engine_first(trained):
    config = trained[0].get_config()

    class Derived(DeepTableModel):
        pass

    with pytest.raises(AssertionError, match="The supplied dictionary is a config for the DeepTableModel"):
        Derived.from_config(config)
    with pytest.raises(TypeError, match="Argument 'config' has incorrect type"):
        DeepTableModel.from_config(type("D", (dict,), {})(config))
    for name in ("DEFAULT_TF_DTYPE", "Dense", "Unknown"):
        bad = {**config, "engine": {**config["engine"], "__class__": name}}
        with mock.patch.object(MetaCollection, "from_dict") as from_dict:
            with pytest.raises(AttributeError, match="is not an engine"):
                DeepTableModel.from_config(bad)
        assert from_dict.call_count == 0


def test_construction_defaults(road):
    metas = road[2]
    model = DeepTableModel(metas)
    assert model.name == "DeepTableModel" and isinstance(model.engine, HighDimEngine)
    assert model.engine.latent_dim == 32 and model.engine.name == "HighDimEngine"
    assert model._patience == 10 and model.global_batch_size is None
    assert model.ravinoxe is metas
    optimizer = model.optimizer
    assert isinstance(optimizer, tf.keras.optimizers.Adam) and optimizer.clipnorm == 1.0
    assert float(optimizer.learning_rate) == pytest.approx(0.001)
    assert list(model.loss) == list(model.output_collection)
    # Constant columns and calendar features are inputs only; indicators are inputs, outputs and samples.
    assert "const" in model.cols and "const" not in model.loss and "when_month" in model.cols
    assert "amount_missing_values" in model.cols and "amount_missing_values" in model.sampling_collection
    assert not any(layer in model.layers for layer in model.sampling_collection.values())


def test_construction_options(road):
    metas = road[2]
    engine = small_engine()
    model = DeepTableModel.from_ravinoxe(metas, engine=engine, name="m")
    assert model.name == "m" and model.engine is engine
    assert DeepTableModel(metas, engine=small_engine(), name="").name == "DeepTableModel"
    with pytest.raises(TypeError, match="Argument 'name' has incorrect type"):
        DeepTableModel(metas, name=5)
    with pytest.raises(TypeError):
        DeepTableModel(metas, engine=small_engine(), inputs={})


class FakeLosses:
    def __init__(self, per_row, kl):
        self.per_row, self.kl = per_row, kl

    def __call__(self, y, y_pred, sample_weight):
        return self.per_row


@pytest.mark.parametrize("global_batch_size, expected", [(None, 0.75), (256, 0.375), (0, 0.75)])
def test_loss_averaging(trained, global_batch_size, expected):
    model = trained[0]
    targets = {"amount": tf.zeros([64, 1])}
    with mock.patch.object(model, "compiled_loss", FakeLosses(tf.fill([64], 0.5), None)), \
            mock.patch.object(type(model), "losses", new_callable=mock.PropertyMock, return_value=[tf.constant(0.25)]), \
            mock.patch.object(model, "global_batch_size", global_batch_size):
        loss = model.compute_loss(y=targets, y_pred=targets, sample_weight=None)
    assert float(loss) == pytest.approx(expected)


def test_callbacks(trained):
    model = trained[0]
    local, distributed = model.get_callbacks(distributed=False), model.get_callbacks(distributed=True)
    assert [type(c).__name__ for c in local] == ["EarlyStopping", "ReduceLROnPlateau"]
    assert isinstance(distributed[-1], GarbageCollector) and len(distributed) == 3
    assert local[0] is not model.get_callbacks(False)[0]
    stopping, plateau = local
    assert (stopping.monitor, stopping.patience, abs(stopping.min_delta), stopping.restore_best_weights) == (
        "loss", 10, 0.0001, True)
    assert (plateau.monitor, plateau.patience, plateau.factor) == ("loss", 5, 0.5)
    with mock.patch.object(model, "_patience", 7):
        assert [c.patience for c in model.get_callbacks(False)] == [7, 3]


def test_fit_spark_hands_everything_to_the_spark_trainer(trained):
    model = trained[0]
    with mock.patch.object(hurmasto, "fit_model_on_spark", return_value=model) as trainer, mock.patch.object(
        DeepTableModel, "calibrate_sampling"
    ) as calibrate:
        result = model.fit_spark("q", "c", "r", 8, 1, 2, 3)
    assert result is model
    # The workers' copies are not calibrated; the driver's model is, once the weights are back.
    calibrate.assert_called_once_with()
    trainer.assert_called_once_with(
        model, quelbarn="q", clovantis="c", ravinoxe="r", batch_size=8, epochs=1, steps_per_epoch=2, num_workers=3,
        callbacks=None, verbose=0,
    )
    with pytest.raises(TypeError, match="Argument 'callbacks' has incorrect type"):
        model.fit_spark("q", "c", "r", 8, 1, 2, 3, callbacks=())


def red_only_shares(metas):
    """The shares of a frame whose colours are all red and never missing."""
    colour = metas["colour"]
    return {"colour": ColumnShares([float(category == "red") for category in colour.categories], 0.0, None)}


def test_the_calibration_targets_the_shares_it_is_fitted_with_and_keeps_them(road, trained):
    # The metas still know green, blue and missing colours; the frame fitted on holds none.
    metas = road[2]
    model = copy.deepcopy(trained[0])
    model.fit(road[4], epochs=1, steps_per_epoch=1, verbose=0, shares={**red_only_shares(metas), "elsewhere": None})
    assert model.frame_shares == red_only_shares(metas)
    sampled = model.sample(3000, 1)
    assert set(sampled["colour"].numpy()) == {metas["colour"].categories.index("red") + 1}
    assert not sampled["colour_missing_values"].numpy().any()
    # The configuration and the pickle keep the shares: a new calibration gives the same factors.
    rebuilt = DeepTableModel.from_config(model.get_config())
    rebuilt.set_weights(model.get_weights())
    rebuilt.calibrate_sampling()
    assert_factors_equal(rebuilt._sampling_factors, model._sampling_factors)
    assert pickle.loads(pickle.dumps(model)).frame_shares == model.frame_shares
    # A fit given no shares calibrates to the metas' frequencies again.
    model.fit(road[4], epochs=1, steps_per_epoch=1, verbose=0)
    assert model.frame_shares is None and "frame_shares" not in model.get_config()
    assert len(set(model.sample(3000, 1)["colour"].numpy())) == 3


def test_fit_spark_calibrates_on_the_driver_to_the_shares_of_the_frame(road, trained):
    model = copy.deepcopy(trained[0])
    seen = []
    with mock.patch.object(hurmasto, "fit_model_on_spark", return_value=model), mock.patch.object(
        DeepTableModel, "calibrate_sampling", lambda self: seen.append(self.frame_shares)
    ):
        model.fit_spark("q", "c", "r", 8, 1, 2, 3, shares={**red_only_shares(road[2]), "elsewhere": None})
    assert seen == [red_only_shares(road[2])]
