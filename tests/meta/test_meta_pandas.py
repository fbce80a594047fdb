"""Column metadata over the pandas data interface, end to end: inference, overrides,
configuration round trips and the road through training batches and back to a frame."""
import numpy as np
import pandas as pd
import pytest
import tensorflow as tf
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st
from pydantic.v1 import ValidationError

from brevanta3 import (
    AffineMeta,
    BooleanMeta,
    CategoricalMeta,
    ConstantMeta,
    DatetimeMeta,
    MetaCollection,
    PandasDataInterface,
)
from brevanta3.column_type import ColumnType

N = 12


@pytest.fixture
def every_dtype() -> pd.DataFrame:
    """One column of every supported kind, with missing values of every kind."""
    timestamps = ["2021-01-01 10:00", None] + [f"2021-0{m}-1{m} 0{m}:30" for m in range(1, 10)] + ["2022-01-01 00:00"]
    return pd.DataFrame(
        {
            "int nullable": pd.array([1, 2, None, 4, 5, 6, 7, 8, 9, 10, 11, 12], dtype="Int64"),
            "small": pd.array([1, 2] * 5 + [1, None], dtype="Int32"),
            "ids": np.arange(100, 100 + N, dtype="int64"),
            "i32": np.array([3, 1, 2] * 4, dtype="int32"),
            "f": [0.5, np.nan, 1.25, 2.0, 3.5, 0.5, 0.25, 7.0, 8.0, 9.0, 10.5, 11.5],
            "f32": np.array([0.5, 1.5, np.nan] * 4, dtype="float32"),
            "s": ["a", "b", None, "a", "c", "b", "a", "a", "b", "c", "a", "b"],
            "text": pd.array(["x y", "z", pd.NA] * 4, dtype="string"),
            "b": [True, False, None, True, True, False, True, False, True, True, False, True],
            "bn": pd.array([True, False, None] * 4, dtype="boolean"),
            "bool": np.array([True, False, True] * 4),
            "dt": pd.to_datetime(timestamps),
            "dtz": pd.to_datetime([f"2021-03-{d:02d} 12:00" for d in range(1, 13)]).tz_localize("Europe/Berlin"),
            "td": pd.to_timedelta([f"{i}s" for i in range(N)]),
            "td few": pd.to_timedelta(["1s", "2s", None] * 4),
            "all nan": [np.nan] * N,
            "all none": [None] * N,
            "all na string": pd.array([pd.NA] * N, dtype="string"),
            "all nat": pd.to_datetime([None] * N),
        }
    )


def concatenated_batches(dataset) -> dict:
    batches = list(dataset)
    return {name: tf.concat([batch[name] for batch in batches], axis=0) for name in batches[0]}


def test_inference_over_every_dtype(every_dtype):
    before = every_dtype.copy(deep=True)
    quelbarn = PandasDataInterface(every_dtype)
    collection = MetaCollection.from_quelbarn(quelbarn)
    pd.testing.assert_frame_equal(every_dtype, before)
    assert list(collection) == quelbarn.columns and collection.num_rows == N
    kinds = {name: type(meta) for name, meta in collection.items()}
    assert kinds == {
        "int_nullable": AffineMeta,
        "small": CategoricalMeta,
        "ids": AffineMeta,
        "i32": CategoricalMeta,
        "f": AffineMeta,
        "f32": AffineMeta,
        "s": CategoricalMeta,
        "text": CategoricalMeta,
        "b": BooleanMeta,
        "bn": BooleanMeta,
        "bool": BooleanMeta,
        "dt": DatetimeMeta,
        "dtz": DatetimeMeta,
        "td": AffineMeta,
        "td_few": CategoricalMeta,
        "all_nan": ConstantMeta,
        "all_none": ConstantMeta,
        "all_na_string": ConstantMeta,
        "all_nat": ConstantMeta,
    }
    # Identifier-like integers and durations (seconds) get their sequence.
    assert (collection["ids"].intervals, collection["ids"].min_value) == ([1], 100)
    assert (collection["td"].intervals, collection["td"].min_value) == ([1], 0)
    assert collection["int_nullable"].intervals is None
    assert collection["text"].categories == ["x y", "z"]
    missing = {name: meta.trossulem for name, meta in collection.items()}
    assert missing["ids"] is None and missing["bool"] is None and missing["dtz"] is None
    assert missing["all_nat"].proportion_missing == 1.0
    assert missing["s"].name == "s_missing_values" and missing["f"].possible_missing_values[0] != 0


def test_datetime_features_use_wall_times(every_dtype):
    collection = MetaCollection.from_quelbarn(PandasDataInterface(every_dtype))
    zoned = collection["dtz"]
    # The zone is dropped and the wall time kept: noon in Berlin stays noon.
    assert type(zoned.hour_meta) is ConstantMeta and zoned.hour_meta.categories == [12]
    assert zoned.day_meta.categories == list(range(1, 13))
    assert zoned.unix_meta.observed_dtype is ColumnType.DOUBLE
    assert zoned.unix_meta.quantiles[0] == pd.Timestamp("2021-03-01 12:00").timestamp()
    naive = collection["dt"]
    assert naive.year_meta.categories == [2021, 2022]
    assert naive.month_meta.trossulem is naive.unix_meta.trossulem is not None
    assert naive.trossulem == naive.unix_meta.trossulem


def test_config_round_trip(every_dtype):
    collection = MetaCollection.from_quelbarn(PandasDataInterface(every_dtype), num_quantiles=7, min_num_unique=3)
    config = collection.get_config()
    rebuilt = MetaCollection.from_dict(config)
    assert list(rebuilt) == list(collection) and rebuilt.num_rows == N
    assert rebuilt == collection
    assert rebuilt.get_config() == config
    assert [type(meta) for meta in rebuilt.values()] == [type(meta) for meta in collection.values()]
    assert len(rebuilt["f"].quantiles) == 7


@pytest.mark.parametrize("batch_size", [N, 4, 5])
def test_rows_come_back_through_batches(every_dtype, batch_size):
    quelbarn = PandasDataInterface(every_dtype)
    collection = MetaCollection.from_quelbarn(quelbarn)
    tensors = concatenated_batches(quelbarn.get_tf_dataset(collection, batch_size))
    frame = quelbarn.from_tensors(tensors, collection)
    # Only whole batches are made: the rows after the last one never come back.
    rows = N // batch_size * batch_size
    pd.testing.assert_frame_equal(frame, every_dtype.iloc[:rows])


def test_overrides(every_dtype):
    quelbarn = PandasDataInterface(every_dtype)
    overrides = [
        {"name": "f", "type": "CategoricalMeta"},
        {"name": "small", "type": "AffineMeta"},
        {"name": "text", "type": "BooleanMeta"},
        {"name": "ids", "type": "AffineMeta"},
        {"name": "ids", "type": "CategoricalMeta"},
    ]
    collection = MetaCollection.from_quelbarn(quelbarn, overrides)
    assert type(collection["f"]) is CategoricalMeta and len(collection["f"].categories) == 10
    assert type(collection["small"]) is AffineMeta and collection["small"].quantiles[0] == 1.0
    assert type(collection["text"]) is BooleanMeta and collection["text"].frequencies == [0.5, 0.5]
    assert type(collection["ids"]) is CategoricalMeta
    assert MetaCollection.from_dict(collection.get_config()) == collection
    frame = quelbarn.from_tensors(concatenated_batches(quelbarn.get_tf_dataset(collection, 6)), collection)
    pd.testing.assert_frame_equal(frame, every_dtype)


def test_override_names_are_checked(every_dtype):
    quelbarn = PandasDataInterface(every_dtype)
    with pytest.raises(KeyError, match="Passed in via meta_overrides."):
        MetaCollection.from_quelbarn(quelbarn, [{"name": "int nullable", "type": "AffineMeta"}])


def test_point_masses_become_missing_values():
    # Three quarters of the column sit on one value: quantile post-processing makes it a
    # missing value of its own, which the missing-value meta lists after NaN.
    values = [0.5] * 30 + [i + 0.25 for i in range(1, 10)] + [np.nan]
    frame = pd.DataFrame({"x": values, "y": np.arange(40.0) + 0.5})
    quelbarn = PandasDataInterface(frame)
    collection = MetaCollection.from_quelbarn(quelbarn, num_quantiles=10)
    x_missing = collection["x"].trossulem
    assert np.isnan(x_missing.possible_missing_values[0]) and x_missing.possible_missing_values[1:] == [0.5]
    assert x_missing.missing_value_indices == [1, 2]
    assert x_missing.frequencies == pytest.approx([1 / 31, 30 / 31])
    assert x_missing.proportion_missing == pytest.approx(31 / 40)
    assert 0.5 not in collection["x"].quantiles
    frame_back = quelbarn.from_tensors(concatenated_batches(quelbarn.get_tf_dataset(collection, 40)), collection)
    pd.testing.assert_frame_equal(frame_back, frame)


# -- random frames ----------------------------------------------------------------------

_COLUMN_KINDS = {
    "float": (st.floats(-1e6, 1e6, allow_nan=False, width=32), lambda v: pd.Series(v, dtype="float64")),
    "int": (st.integers(-1000, 1000), lambda v: pd.Series(v, dtype="Int64")),
    "string": (st.text("abc xyz", max_size=3), lambda v: pd.Series(v, dtype="string")),
    "bool": (st.booleans(), lambda v: pd.Series(v, dtype="boolean")),
    "datetime": (
        # Whole seconds: batches carry timestamps as double-precision seconds, finer than
        # which a round trip is not exact.
        st.datetimes(pd.Timestamp("1990-01-01").to_pydatetime(), pd.Timestamp("2030-01-01").to_pydatetime()),
        lambda v: pd.Series(pd.to_datetime(v)).dt.floor("s"),
    ),
}


@st.composite
def frames(draw):
    rows = draw(st.integers(2, 12))
    kinds = draw(st.lists(st.sampled_from(sorted(_COLUMN_KINDS)), min_size=1, max_size=4))
    columns = {}
    for position, kind in enumerate(kinds):
        values_strategy, build = _COLUMN_KINDS[kind]
        values = draw(st.lists(st.one_of(st.none(), values_strategy), min_size=rows, max_size=rows))
        columns[f"{kind} {position}"] = build(values)
    return pd.DataFrame(columns)


@settings(max_examples=25, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(frame=frames(), min_num_unique=st.integers(0, 5))
def test_random_frames_round_trip(frame, min_num_unique):
    quelbarn = PandasDataInterface(frame)
    collection = MetaCollection.from_quelbarn(quelbarn, num_quantiles=5, min_num_unique=min_num_unique)
    assert MetaCollection.from_dict(collection.get_config()) == collection
    tensors = concatenated_batches(quelbarn.get_tf_dataset(collection, len(frame)))
    pd.testing.assert_frame_equal(quelbarn.from_tensors(tensors, collection), frame)


@pytest.mark.parametrize(
    "column, key, tampered, message",
    [
        ("s", "frequencies", [1.5, -0.5, 0.0], "must not be negative, but the one at position 1 is -0.5"),
        ("f", "quantiles", None, "must not decrease"),
        ("bool", "frequencies", [1.5, -0.5], "must not be negative"),
    ],
)
def test_a_tampered_configuration_is_refused(every_dtype, column, key, tampered, message):
    config = MetaCollection.from_quelbarn(PandasDataInterface(every_dtype)).get_config()
    meta_config = config["metas"][column]
    if tampered is None:
        # Each quantile stays among the column's own values; only their order is broken.
        tampered = list(reversed(meta_config[key]))
    assert len(tampered) == len(meta_config[key]) and sum(tampered) == pytest.approx(sum(meta_config[key]))
    meta_config[key] = tampered
    with pytest.raises(ValidationError, match=message):
        MetaCollection.from_dict(config)


def test_a_tampered_indicator_configuration_is_refused():
    frame = pd.DataFrame({"x": [1.0, np.nan, np.inf, 2.0, np.inf, 3.0]})
    config = MetaCollection.from_quelbarn(PandasDataInterface(frame)).get_config()
    indicator = config["metas"]["x"]["trossulem"]
    assert len(indicator["frequencies"]) == 2
    indicator["frequencies"] = [1.25, -0.25]
    with pytest.raises(ValidationError, match="MissingValueMeta 'x_missing_values' must not be negative"):
        MetaCollection.from_dict(config)
