"""The synthesizer from end to end on tables whose columns all go to the simple models."""
import pickle
import re
import warnings

import numpy as np
import pandas as pd
import pytest

from brevanta3 import EnumerationModel, SamplingModel, TableSynthesizer, TrainConfig

from .conftest import assert_like_source

OVERRIDES = [{"type": "SamplingModel", "columns": ["grade"]}]


def fitted(df, **kwargs):
    synthesizer = TableSynthesizer.from_df(df, TrainConfig(model_overrides=OVERRIDES))
    kwargs.setdefault("callbacks", [])
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", UserWarning)
        return synthesizer.fit(df, epochs=1, steps_per_epoch=1, **kwargs)


def test_models_and_sampled_frame(simple_frame):
    before = simple_frame.copy(deep=True)
    synthesizer = fitted(simple_frame)
    assert [type(model) for model in synthesizer.aldevrine.models] == [SamplingModel, EnumerationModel, SamplingModel]
    synthetic = synthesizer.sample(250, seed=1)
    assert_like_source(synthetic, simple_frame, 250, missing_tolerance=0.06)
    np.testing.assert_array_equal(synthetic["row id"], simple_frame["row id"][:250])
    pd.testing.assert_frame_equal(simple_frame, before)


def test_seeded_samples_repeat_and_survive_pickling(simple_frame):
    synthesizer = fitted(simple_frame)
    first = synthesizer.sample(100, seed=5)
    pd.testing.assert_frame_equal(first, synthesizer.synthesize(100, seed=5))
    restored = pickle.loads(pickle.dumps(synthesizer))
    pd.testing.assert_frame_equal(first, restored.sample(100, seed=5))
    assert not first.equals(synthesizer.sample(100))


def test_sample_defaults_to_the_rows_of_the_building_frame(simple_frame):
    synthesizer = TableSynthesizer.from_df(simple_frame, TrainConfig(model_overrides=OVERRIDES))
    synthesizer.learn(simple_frame.iloc[:40], batch_size=40, epochs=1, steps_per_epoch=1, callbacks=[])
    assert len(synthesizer.sample()) == 300
    assert synthesizer.n_training_epochs is None


def test_a_table_of_constant_columns_fits_and_samples():
    df = pd.DataFrame({"a": ["x"] * 20, "b": np.full(20, 3, dtype="int64"), "c": [True] * 20})
    synthesizer = TableSynthesizer.from_df(df)
    assert synthesizer.aldevrine.models == []
    synthetic = synthesizer.fit(df, batch_size=10, epochs=1, steps_per_epoch=1).sample(7)
    pd.testing.assert_frame_equal(synthetic, df.iloc[:7])


def test_an_unfitted_synthesizer_refuses_to_sample(simple_frame):
    synthesizer = TableSynthesizer.from_df(simple_frame, TrainConfig(model_overrides=OVERRIDES))
    assert (synthesizer.is_fit, synthesizer.quelbarn, synthesizer.n_training_epochs) == (False, None, None)
    with pytest.raises(ValueError, match="^num_rows must be greater than 0. Please specify a number of rows to sample.$"):
        synthesizer.sample(0)
    with pytest.raises(ValueError, match=r"^You must fit the synthesizer before sampling. Please call .fit\(\) or .learn\(\)$"):
        synthesizer.sample(5)


@pytest.mark.parametrize(
    "kwargs, error, message",
    [
        ({"batch_size": True}, TypeError, "Argument 'batch_size' has incorrect type"),
        ({"num_workers": 2.0}, TypeError, "Argument 'num_workers' has incorrect type"),
        ({"callbacks": ()}, TypeError, "Argument 'callbacks' has incorrect type"),
        ({"steps_per_epoch": 0}, ValueError, "steps_per_epoch must be at least 1, you supplied 0."),
        ({"epochs": 0}, ValueError, "^epochs must be at least 1, you supplied 0.$"),
        ({"epochs": -2}, ValueError, "^epochs must be at least 1, you supplied -2.$"),
        ({"batch_size": 0}, ValueError, "batch_size must be at least 1, you supplied 0."),
        ({"batch_size": -5}, ValueError, "batch_size must be at least 1, you supplied -5."),
        ({"num_workers": 0}, ValueError, "^num_workers should be >= 1, you supplied 0$"),
        ({"num_workers": -3}, ValueError, "^num_workers should be >= 1, you supplied -3$"),
        ({"num_workers": 4, "batch_size": 250}, ValueError, "batch_size and num_tasks must be divisible"),
        ({"num_workers": 2, "batch_size": 10}, ValueError, "per worker .* of at least 8. $"),
        ({"num_workers": 2, "batch_size": 16}, ValueError, "num_workers=2 runs on Spark executors and needs a Spark DataFrame"),
    ],
)
def test_fit_refuses_bad_arguments_and_records_nothing(simple_frame, kwargs, error, message):
    synthesizer = TableSynthesizer.from_df(simple_frame, TrainConfig(model_overrides=OVERRIDES))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", UserWarning)
        with pytest.raises(error, match=message):
            synthesizer.fit(pd.concat([simple_frame] * 4, ignore_index=True).iloc[:1000], **kwargs)
    assert (synthesizer.is_fit, synthesizer.quelbarn) == (False, None)


def test_batch_size_is_capped_at_the_rows_with_a_warning(simple_frame):
    synthesizer = TableSynthesizer.from_df(simple_frame, TrainConfig(model_overrides=OVERRIDES))
    with pytest.warns(UserWarning) as record:
        synthesizer.fit(simple_frame.iloc[:100], epochs=1, steps_per_epoch=1, callbacks=[])
    assert str(record[0].message) == (
        "Batch size (1024) is larger than the number of rows per worker in the\n"
        "                dataset (100). Setting batch_size to 100."
    )
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        synthesizer.fit(simple_frame.iloc[:100], batch_size=100, epochs=1, steps_per_epoch=1, callbacks=[])


@pytest.mark.parametrize(
    "num_rows, num_workers, warning, error",
    [
        # 750 rows a worker: the batch of 1024 is capped to a multiple of the workers. A
        # pandas frame is refused for several workers only once the batch passed its checks.
        (3000, 4, "^Batch size \\(1024\\) is larger than the 750 rows each of the 4 workers gets; setting batch_size to "
         "748, the largest multiple of num_workers", "needs a Spark DataFrame"),
        # Refused as they are, not after a warning that lowers the batch to a size no worker can take.
        (40, 64, None, "^The training frame has 40 rows, fewer than the 64 workers asked for: .*; use at most "
         "num_workers=2 for this frame, or train on more rows\\.$"),
        (3, 4, None, "^The training frame has 3 rows, fewer than the 4 workers asked for: .*; use at most "
         "num_workers=1 for this frame"),
        (1000, 16, None, "^With num_workers=16, a worker gets 62 of the 1000 rows, .* use at most num_workers=11 for this"),
    ],
)
def test_the_batch_of_several_workers_is_capped_to_a_multiple_of_them_or_refused(
    simple_frame, num_rows, num_workers, warning, error
):
    synthesizer = TableSynthesizer.from_df(simple_frame, TrainConfig(model_overrides=OVERRIDES))
    frame = pd.concat([simple_frame] * (num_rows // len(simple_frame) + 1), ignore_index=True).iloc[:num_rows]
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        with pytest.raises(ValueError, match=error):
            synthesizer.fit(frame, num_workers=num_workers)
    messages = [str(w.message) for w in caught if issubclass(w.category, UserWarning)]
    if warning is None:
        assert messages == []
    else:
        assert len(messages) == 1 and re.search(warning, messages[0])


def test_only_frames_are_accepted():
    with pytest.raises(NotImplementedError, match="DataInterface for dataframe type"):
        TableSynthesizer.from_df({"a": [1, 2]})


def test_configuration_getters_are_called_as_often_as_their_receivers():
    calls = []

    class CountingConfig(TrainConfig):
        def get_meta_overrides(self):
            calls.append("meta")
            return super().get_meta_overrides()

        def get_model_overrides(self):
            calls.append("model")
            return super().get_model_overrides()

    df = pd.DataFrame({"a": ["x", "y"] * 10})
    TableSynthesizer.from_df(df, CountingConfig(model_overrides=[{"type": "SamplingModel", "columns": ["a"]}]))
    assert calls == ["meta", "model", "model", "model"]


def test_learn_and_synthesize_are_bound_to_their_own_synthesizer(simple_frame):
    first = TableSynthesizer.from_df(simple_frame, TrainConfig(model_overrides=OVERRIDES))
    second = TableSynthesizer.from_df(simple_frame, TrainConfig(model_overrides=OVERRIDES))
    first.learn(simple_frame, batch_size=100, epochs=1, steps_per_epoch=1, callbacks=[])
    assert first.is_fit and not second.is_fit


@pytest.mark.parametrize("num_workers", [1, 2])
def test_a_spark_frame_trains_and_samples_a_spark_frame(simple_frame, spark, num_workers):
    # Simple models need no Spark work, so several workers train them on the driver too.
    source = spark.createDataFrame(simple_frame)
    synthesizer = TableSynthesizer.from_df(source, TrainConfig(model_overrides=OVERRIDES))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", UserWarning)
        synthesizer.fit(source, epochs=1, steps_per_epoch=1, num_workers=num_workers, callbacks=[])
    synthetic = synthesizer.sample(50, spark=spark)
    assert synthetic.schema == source.schema
    rows = synthetic.toPandas()
    assert len(rows) == 50 and set(rows["city"]) <= set(simple_frame["city"])


def as_pandas(frame):
    return frame if isinstance(frame, pd.DataFrame) else frame.toPandas()


@pytest.fixture(params=["pandas", "spark"])
def frame_of(request):
    """Turns a pandas frame into a frame of the parameter's kind."""
    if request.param == "pandas":
        return lambda df: df
    return request.getfixturevalue("spark").createDataFrame


def fit_and_sample(df, num_rows, config=None, spark=None):
    synthesizer = TableSynthesizer.from_df(df, config)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", UserWarning)
        synthesizer.fit(df, batch_size=20, epochs=1, steps_per_epoch=1, callbacks=[])
    # A session goes with a Spark frame only: a pandas synthesizer refuses the keyword.
    kwargs = {} if isinstance(df, pd.DataFrame) else {"spark": spark}
    return synthesizer, as_pandas(synthesizer.sample(num_rows, seed=3, **kwargs))


FLOAT_CONSTANT = [1.0, np.nan, 1.0, 1.0, np.nan, 1.0]
TEXT_CONSTANT = ["x", None, "x", "x", None, "x"]


# Spark reads the float column as continuous, so only its text column is constant there.
@pytest.mark.parametrize("kind, values", [("pandas", FLOAT_CONSTANT), ("pandas", TEXT_CONSTANT), ("spark", TEXT_CONSTANT)])
@pytest.mark.parametrize("beside", [{}, {"many": [f"v{i}" for i in range(120)]}])
def test_missing_values_of_a_constant_column_come_back_in_their_share(request, kind, values, beside):
    df = pd.DataFrame({"k": values * 20, **beside})
    spark = request.getfixturevalue("spark") if kind == "spark" else None
    synthesizer, synthetic = fit_and_sample(spark.createDataFrame(df) if spark else df, 3000, spark=spark)
    assert all(type(model) is SamplingModel for model in synthesizer.aldevrine.models)
    assert abs(synthetic["k"].isna().mean() - 1 / 3) < 0.03
    assert set(synthetic["k"].dropna()) == {values[0]}


@pytest.mark.parametrize("overrides", [None, [{"type": "SamplingModel", "columns": ["code"]}]])
def test_a_sampling_model_draws_an_int64_categorical_column(frame_of, spark, overrides):
    df = pd.DataFrame({"code": np.arange(120, dtype="int64") % 40})
    config = TrainConfig(min_num_unique=50, model_overrides=overrides)
    synthesizer, synthetic = fit_and_sample(frame_of(df), 200, config, spark=spark)
    assert [type(model) for model in synthesizer.aldevrine.models] == [SamplingModel]
    assert synthetic["code"].dtype == np.int64 and set(synthetic["code"]) <= set(range(40))


@pytest.mark.parametrize("first, step", [(120, -1), (240, -2), (5, 3)])
def test_an_identifier_comes_back_in_its_own_direction(first, step):
    df = pd.DataFrame({"id": np.array([first + step * i for i in range(120)], dtype="int64")})
    synthesizer, synthetic = fit_and_sample(df, 120)
    assert [type(model) for model in synthesizer.aldevrine.models] == [EnumerationModel]
    np.testing.assert_array_equal(synthetic["id"], df["id"])


def test_calendar_features_never_take_the_name_of_a_column(frame_of, spark):
    df = pd.DataFrame(
        {"t": pd.date_range("2020-01-01", periods=60, freq="17h"), "t_month": ["a", "b", "c"] * 20, "t_day": 2.5}
    )
    synthesizer, synthetic = fit_and_sample(frame_of(df), 40, spark=spark)
    assert list(synthetic.columns) == ["t", "t_month", "t_day"]
    assert set(synthetic["t_month"]) <= {"a", "b", "c"} and (synthetic["t_day"] == 2.5).all()
    assert synthetic["t"].between(df["t"].min(), df["t"].max()).all()


def test_seeded_draws_of_independent_columns_are_independent():
    rng = np.random.default_rng(4)
    levels = np.array([f"level {i}" for i in range(40)], dtype=object)
    df = pd.DataFrame({"first": rng.choice(levels, 2000), "second": rng.choice(levels, 2000)})
    overrides = [{"type": "SamplingModel", "columns": ["first"]}, {"type": "SamplingModel", "columns": ["second"]}]
    synthesizer = TableSynthesizer.from_df(df, TrainConfig(model_overrides=overrides))
    synthesizer.fit(df, epochs=1, steps_per_epoch=1, callbacks=[])
    seeded = synthesizer.sample(2000, seed=3)
    pd.testing.assert_frame_equal(seeded, synthesizer.sample(2000, seed=3))
    # Drawn from one stream the two columns would form only 40 distinct pairs.
    assert len(seeded.drop_duplicates()) > 1000 and len(df.drop_duplicates()) > 1000
