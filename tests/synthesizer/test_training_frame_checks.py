"""The synthesizer checks what it is given before it builds a batch: the training frame
against the metas, the training arguments and the model overrides, on pandas and Spark."""
import warnings

import numpy as np
import pandas as pd
import pytest

from brevanta3 import TableSynthesizer, TrainConfig
from brevanta3.quelbarn import DataInterfaceFactory


@pytest.fixture(params=["pandas", "spark"])
def frame_of(request):
    """Turns a pandas frame into a frame of the parameter's kind."""
    if request.param == "pandas":
        return lambda df: df
    spark = request.getfixturevalue("spark")
    return spark.createDataFrame


def base_frame():
    return pd.DataFrame({"x": np.arange(50) + 0.5, "c": np.array(["a", "b"] * 25, dtype=object)})


def fit(synthesizer, df, **kwargs):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", UserWarning)
        return synthesizer.fit(df, batch_size=10, epochs=1, steps_per_epoch=1, callbacks=[], **kwargs)


def with_missing_text(df):
    df = df.copy()
    df.loc[3, "c"] = None
    return df


@pytest.mark.parametrize(
    "change, message",
    [
        (lambda df: df.assign(surplus_col=1.5),
         r"it has columns that the synthesizer was not built with: \['surplus_col'\]\. The synthesizer's columns are "
         r"\['x', 'c'\]\.$"),
        (lambda df: df[["x"]], r"it lacks columns that the synthesizer was built with: \['c'\]\."),
        (lambda df: df.assign(surplus_col=1.5)[["x", "surplus_col"]],
         r"with: \['surplus_col'\]; it lacks columns that the synthesizer was built with: \['c'\]\."),
        (with_missing_text,
         "^Column 'c' has missing values in the training frame, but had none when the synthesizer was built"),
        (lambda df: df.assign(x=df["x"].astype(str)),
         "^Column 'x' holds STRING values in the training frame, but held DOUBLE values when the synthesizer was built"),
    ],
)
def test_a_training_frame_unlike_the_building_frame_is_refused_by_name(frame_of, change, message):
    synthesizer = TableSynthesizer.from_df(frame_of(base_frame()))
    with pytest.raises(ValueError, match=message):
        fit(synthesizer, frame_of(change(base_frame())))
    assert (synthesizer.is_fit, synthesizer.quelbarn) == (False, None)


def test_the_same_columns_in_another_order_pass_the_check(frame_of):
    synthesizer = TableSynthesizer.from_df(frame_of(base_frame()))
    reordered = DataInterfaceFactory().get_quelbarn_from_df(df=frame_of(base_frame()[["c", "x"]]))
    assert reordered.check_matches_metas(synthesizer.ravinoxe) is None


def test_the_same_columns_in_another_order_train_and_sample_on_pandas():
    df = base_frame()
    synthetic = fit(TableSynthesizer.from_df(df), df[["c", "x"]]).sample(30, seed=1)
    assert set(synthetic["c"]) <= {"a", "b"} and synthetic["x"].dtype == np.float64


def test_a_one_row_table_trains_and_samples(frame_of, spark):
    df = pd.DataFrame({"x": [1.5], "c": ["a"]})
    frame = frame_of(df)
    synthesizer = fit(TableSynthesizer.from_df(frame), frame)
    synthetic = synthesizer.sample(3, seed=1, **({} if frame is df else {"spark": spark}))
    if not isinstance(synthetic, pd.DataFrame):
        synthetic = synthetic.toPandas()
    pd.testing.assert_frame_equal(synthetic, pd.DataFrame({"x": [1.5] * 3, "c": ["a"] * 3}))


@pytest.mark.parametrize(
    "override, error, message",
    [
        ({"type": "SamplingModel", "columns": "c"}, TypeError, "not the string 'c'"),
        ({"type": "EnumerationModel", "columns": "c"}, TypeError, "not the string 'c'"),
        ({"type": "SamplingModel", "columns": ["nope"]}, KeyError, "names column 'nope', which the table does not have"),
        ({"type": "EnumerationModel", "columns": ["c"]}, ValueError, "enumeration needs an integer column"),
        ({"type": "DeepTableModel", "columns": ["k"]}, ValueError, r"The columns \['k'\] of a DeepTableModel override are constant"),
    ],
)
def test_overrides_are_checked_when_the_synthesizer_is_built(override, error, message):
    df = base_frame().assign(k="same")
    with pytest.raises(error, match=message):
        TableSynthesizer.from_df(df, TrainConfig(model_overrides=[override]))


@pytest.mark.parametrize(
    "train, message",
    [
        (base_frame().assign(x=np.arange(50.0)), "^Column 'x' holds INTEGER values in the training frame, but held DOUBLE"),
        (base_frame().assign(x=np.arange(50) % 2 == 0), "^Column 'x' holds BOOLEAN values"),
    ],
)
def test_a_column_of_another_type_is_refused_with_a_hint(train, message):
    # Whole numbers in a float column read as integers, and the sampled floats would not fit them.
    synthesizer = TableSynthesizer.from_df(base_frame())
    with pytest.raises(ValueError, match=message + ".*; cast it to that type"):
        fit(synthesizer, train)
