"""Forward then inverse through the transformer collections, on batches of the pandas interface.

The forward features are turned into the form in which the sampling layers produce them
(the argmax of every one-hot, scores as they are, no entry for a constant column, the
enumeration model's values for a pass-through column); the inverse collection must give
back the column values of the batch.
"""
import pickle

import numpy as np
import pandas as pd
import pytest
import tensorflow as tf

from brevanta3.column_type import column_type_to_tf_type_map
from brevanta3.meta import (
    AffineMeta,
    BooleanMeta,
    CategoricalMeta,
    ConstantMeta,
    DatetimeMeta,
    MetaCollection,
)
from brevanta3.quelbarn.quelbarns.tivrosk import PandasDataInterface
from brevanta3.transformer import TransformerCollection

ROWS = 240
NEW_YEARS_EVE = pd.Timestamp("2025-12-31 23:59:55")


def make_frame():
    rng = np.random.default_rng(3)
    when = pd.Series(pd.to_datetime(rng.integers(1_577_836_800, 1_767_225_600, ROWS), unit="s"))
    when[5], when[7], when[8] = pd.NaT, NEW_YEARS_EVE, pd.Timestamp("2021-12-31 23:59:58")
    amount = rng.normal(100.0, 20.0, ROWS)
    amount[::10] = np.nan
    ratio = rng.random(ROWS).astype(np.float32)
    ratio[3::17] = np.nan
    return pd.DataFrame({
        # A float32 column with missing values ahead of the timestamps: its missing-value
        # transformer hands every float entry back as float32.
        "ratio32": ratio,
        "amount": amount,
        "count": rng.integers(0, 1000, ROWS),
        "small": rng.integers(0, 100, ROWS).astype(np.int32),
        "id": np.arange(ROWS) * 3,
        "colour": pd.Series(rng.choice(["red", "green", "blue", None], ROWS), dtype=object),
        "code": rng.choice([10**10, 10**10 + 1, 10**10 + 2], ROWS),
        "flag": pd.Series(rng.choice([True, False, None], ROWS), dtype=object),
        "const": "same",
        "when": when,
    })


@pytest.fixture(scope="module")
def pipeline():
    df = make_frame()
    quelbarn = PandasDataInterface(df)
    metas = MetaCollection.from_quelbarn(quelbarn)
    forward = TransformerCollection.from_ravinoxe(metas)
    inverse = TransformerCollection.from_ravinoxe(metas, inverse=True)
    batches = quelbarn.get_tf_dataset(metas, ROWS // 2)
    raw = list(batches)
    features = list(batches.repeat().map(forward).prefetch(2).take(len(raw)))
    return df, quelbarn, metas, inverse, raw, features


def sampled_form(features, metas):
    samples = {}
    for meta in metas.metas:
        name = meta.name
        if isinstance(meta, ConstantMeta):
            pass
        elif isinstance(meta, (AffineMeta, DatetimeMeta)):
            # Scores as the continuous outputs give them; a pass-through column as the
            # enumeration model gives it.
            value = features[name]
            samples[name] = tf.cast(value, tf.float32) if value.dtype.is_floating else value
        else:
            index_dtype = tf.int64 if column_type_to_tf_type_map[meta.observed_dtype] == tf.int64 else tf.int32
            samples[name] = tf.cast(tf.argmax(features[name], axis=1), index_dtype)
        if meta.trossulem:
            samples[meta.trossulem.name] = tf.cast(tf.argmax(features[meta.trossulem.name], axis=1), tf.int32)
    return samples


# Interior values come back within the resolution of a float32 score.
TOLERANCE = {"ratio32": 1e-5, "amount": 1e-3, "when": 60.0}


def assert_continuous_round_trip(meta, got, expected, atol):
    quantiles = np.array((meta.unix_meta if isinstance(meta, DatetimeMeta) else meta).quantiles)
    interior = (expected > quantiles[0]) & (expected < quantiles[-1])
    np.testing.assert_allclose(got[interior], expected[interior], rtol=0, atol=atol)
    # At the ends the float32 clip of the normal score reads back as a probability of
    # about 1.01e-6 instead of 1e-6: the end value moves by that share of the outer gaps.
    gaps = np.diff(quantiles)
    end_bound = 2e-6 * (len(quantiles) - 1) * max(gaps[0], gaps[-1]) + atol
    np.testing.assert_allclose(got[~interior], expected[~interior], rtol=0, atol=end_bound)


def test_every_meta_type_is_in_the_table(pipeline):
    metas = pipeline[2]
    kinds = {type(meta) for meta in metas.metas}
    assert kinds == {AffineMeta, CategoricalMeta, BooleanMeta, ConstantMeta, DatetimeMeta}
    assert sum(1 for meta in metas.metas if meta.trossulem) == 5
    assert metas["id"].intervals == [3]


def test_inverse_of_the_sampled_forward_batch_gives_the_column_values_back(pipeline):
    _, _, metas, inverse, raw, features = pipeline
    for batch, feature_batch in zip(raw, features):
        columns = inverse(sampled_form(feature_batch, metas))
        assert set(columns) == set(metas) | {m.trossulem.name for m in metas.metas if m.trossulem}
        for meta in metas.metas:
            name = meta.name
            expected, got = batch[name].numpy(), columns[name].numpy()
            # Float widths follow the collection's write-back rule; every other dtype is the column's.
            if batch[name].dtype.is_floating:
                assert columns[name].dtype.is_floating, name
            else:
                assert columns[name].dtype == batch[name].dtype, name
            present = np.ones(len(expected), bool)
            if meta.trossulem:
                indicator = meta.trossulem.name
                np.testing.assert_array_equal(columns[indicator].numpy(), batch[indicator].numpy())
                present = batch[indicator].numpy() == 0
            if name in TOLERANCE:
                assert_continuous_round_trip(meta, got[present], expected[present], TOLERANCE[name])
            else:
                np.testing.assert_array_equal(got[present], expected[present], err_msg=name)


def test_the_calendar_features_are_exact_near_new_year(pipeline):
    df, _, metas, _, _, features = pipeline
    meta = metas["when"]
    sub_metas = {"hour": meta.hour_meta, "dow": meta.dow_meta, "day": meta.day_meta, "month": meta.month_meta,
                 "year": meta.year_meta}
    for row, timestamp in ((7, NEW_YEARS_EVE), (8, pd.Timestamp("2021-12-31 23:59:58"))):
        batch, position = features[row // (ROWS // 2)], row % (ROWS // 2)
        decoded = {
            field: sub.categories[int(batch[sub.name].numpy()[position].argmax()) - 1]
            for field, sub in sub_metas.items()
        }
        assert decoded == {"hour": 23, "dow": timestamp.dayofweek, "day": 31, "month": 12, "year": timestamp.year}


def test_the_interface_rebuilds_the_frame_from_the_inverse(pipeline):
    df, quelbarn, metas, inverse, _, features = pipeline
    samples = {name: tf.concat([f[name] for f in map(lambda fb: sampled_form(fb, metas), features)], axis=0)
               for name in sampled_form(features[0], metas)}
    frame = quelbarn.from_tensors(inverse(samples), metas)
    assert list(frame.columns) == list(df.columns)
    assert (frame.dtypes == df.dtypes).all()
    pd.testing.assert_frame_equal(frame.isna(), df.isna())
    for name in ("count", "small", "id", "colour", "code", "flag", "const"):
        pd.testing.assert_series_equal(frame[name], df[name], check_names=False)
    for name in TOLERANCE:
        meta = metas[name]
        present = df[name].notna().to_numpy()
        expected, got = (f[name].to_numpy()[present] for f in (df, frame))
        if name == "when":
            expected, got = (v.astype("datetime64[ns]").astype(np.int64) / 1e9 for v in (expected, got))
        assert_continuous_round_trip(meta, got.astype(float), expected.astype(float), TOLERANCE[name])


def test_a_called_collection_pickles_and_the_copy_works(pipeline):
    from pyspark import cloudpickle

    _, _, metas, inverse, raw, _ = pipeline
    forward = TransformerCollection.from_ravinoxe(metas)
    forward(dict(raw[0]))
    for collection in (forward, inverse):
        copy = pickle.loads(cloudpickle.dumps(collection))
        assert [t.name for t in copy.transformers] == [t.name for t in collection.transformers]
    copy = pickle.loads(pickle.dumps(forward))
    result = copy(dict(raw[0]))
    imputed = {m.name for m in metas.metas if m.trossulem and isinstance(m, AffineMeta)}  # fresh draws
    for name, value in forward(dict(raw[0])).items():
        if name not in imputed:
            np.testing.assert_array_equal(result[name].numpy(), value.numpy(), err_msg=name)


def round_trip(df, batch_size):
    """The frame rebuilt from forward, the sampled form of its features, and inverse, batch by batch."""
    quelbarn = PandasDataInterface(df)
    metas = MetaCollection.from_quelbarn(quelbarn)
    forward = TransformerCollection.from_ravinoxe(metas)
    inverse = TransformerCollection.from_ravinoxe(metas, inverse=True)
    frames = [
        quelbarn.from_tensors(inverse(sampled_form(forward(batch), metas)), metas)
        for batch in quelbarn.get_tf_dataset(metas, batch_size)
    ]
    return metas, pd.concat(frames, ignore_index=True)


TOP, BOTTOM = np.iinfo(np.int64).max, np.iinfo(np.int64).min


@pytest.mark.parametrize(
    "column",
    [
        # Twelve distinct integers near the top share one float, which int64 cannot hold.
        np.array([TOP - i % 12 for i in range(48)], dtype=np.int64),
        np.array([BOTTOM + i % 12 for i in range(48)], dtype=np.int64),
        np.array([TOP - 1 - i % 12 if i % 3 else i for i in range(48)], dtype=np.int64),
        pd.array([TOP - i % 12 if i % 7 else None for i in range(48)], dtype="Int64"),
    ],
    ids=["top", "bottom", "small-and-top", "nullable"],
)
def test_integers_near_the_ends_of_int64_come_back_within_the_observed_range(column):
    df = pd.DataFrame({"x": column})
    _, frame = round_trip(df, 24)
    assert frame["x"].dtype == df["x"].dtype
    pd.testing.assert_series_equal(frame["x"].isna(), df["x"].isna())
    present = df["x"].notna()
    got, expected = frame["x"][present], df["x"][present]
    assert got.between(expected.min(), expected.max()).all()
    # Beyond 2**53 precision is lost, not the magnitude.
    far = [(values > 2**62) | (values < -(2**62)) for values in (got, expected)]
    pd.testing.assert_series_equal(far[0], far[1])


@pytest.mark.parametrize("dtype", ["float64", "float32", "Float64"])
def test_infinities_and_missing_values_come_back_in_their_shares(dtype):
    rng = np.random.default_rng(11)
    values = rng.normal(size=200)
    positions = rng.permutation(200)
    values[positions[:30]], values[positions[30:50]], values[positions[50:60]] = np.inf, -np.inf, np.nan
    df = pd.DataFrame({"f": pd.array(values, dtype=dtype) if dtype == "Float64" else values.astype(dtype)})
    metas, frame = round_trip(df, 50)
    meta = metas["f"]
    assert np.isfinite(meta.quantiles).all()
    assert meta.trossulem.possible_missing_values[1:] == [-np.inf, np.inf]
    np.testing.assert_allclose(meta.trossulem.frequencies, [10 / 60, 20 / 60, 30 / 60])
    assert frame["f"].dtype == df["f"].dtype
    got, expected = (f["f"].to_numpy(dtype=np.float64, na_value=np.nan) for f in (frame, df))
    for kind in (np.isnan, np.isposinf, np.isneginf):
        np.testing.assert_array_equal(kind(got), kind(expected))
    finite = np.isfinite(expected)
    np.testing.assert_allclose(got[finite], expected[finite], atol=1e-3)
