"""The datetime transformer and its calendar decomposition."""
import datetime

import numpy as np
import pytest
import tensorflow as tf

from brevanta3.column_type import ColumnType
from brevanta3.transformer.transformers import (
    CategoricalTransformer,
    DatetimeTransformer,
    QuantileTransformer,
)
from brevanta3.transformer.transformers.ostrevin import calendar_features

DAY = 86400


def calendar(seconds, dtype=tf.float64):
    ys = calendar_features(tf.constant(seconds, dtype))
    assert all(v.dtype == tf.int32 for v in ys.values())
    return {k: v.numpy().tolist() for k, v in ys.items()}


@pytest.mark.parametrize(
    "seconds, hour, dow, day, month, year",
    [
        (0, 0, 3, 1, 1, 1970),
        (-1, 23, 2, 31, 12, 1969),
        (-0.5, 23, 2, 31, 12, 1969),
        (951782400, 0, 1, 29, 2, 2000),
        (1700000000, 22, 1, 14, 11, 2023),
        (86399, 23, 3, 1, 1, 1970),
        (86400, 0, 4, 2, 1, 1970),
        (59.9, 0, 3, 1, 1, 1970),
        (1709251199.5, 23, 3, 29, 2, 2024),
        (-2208988800, 0, 0, 1, 1, 1900),
        (-2203891200, 0, 3, 1, 3, 1900),
        (-62135596800, 0, 0, 1, 1, 1),
        (-719469 * DAY, 0, 1, 29, 2, 0),
        # A few seconds before midnight on New Year's Eve: float64 seconds resolve it.
        (1767225595.0, 23, 2, 31, 12, 2025),
        (1767225600.0, 0, 3, 1, 1, 2026),
    ],
)
def test_worked_examples(seconds, hour, dow, day, month, year):
    assert calendar([seconds]) == {"hour": [hour], "dow": [dow], "day": [day], "month": [month], "year": [year]}


def test_every_day_of_years_1_to_9999_matches_the_proleptic_gregorian_calendar():
    first = datetime.date(1, 1, 1)
    days = np.arange(first.toordinal(), datetime.date(9999, 12, 31).toordinal() + 1)
    epoch = datetime.date(1970, 1, 1).toordinal()
    ys = calendar_features(tf.constant((days - epoch) * DAY + 3600 * 13, tf.int64))
    sample = np.arange(0, len(days), 997)
    dates = [datetime.date.fromordinal(int(days[i])) for i in sample]
    assert ys["year"].numpy()[sample].tolist() == [d.year for d in dates]
    assert ys["month"].numpy()[sample].tolist() == [d.month for d in dates]
    assert ys["day"].numpy()[sample].tolist() == [d.day for d in dates]
    assert ys["dow"].numpy()[sample].tolist() == [d.weekday() for d in dates]
    # The day of the month advances by one or restarts at 1 exactly when the month changes.
    day, month = ys["day"].numpy(), ys["month"].numpy()
    restart = day[1:] == 1
    assert ((day[1:] == day[:-1] + 1) | restart).all()
    assert ((month[1:] != month[:-1]) == restart).all()
    assert (ys["hour"].numpy() == 13).all()


def test_from_meta_of_a_datetime_column(make):
    t = DatetimeTransformer.from_meta(make.datetime("t"), False)
    assert list(t.exogenous_features) == ["hour", "dow", "day", "month", "year"]
    assert t.features == ["t", "t_hour", "t_dow", "t_day", "t_month", "t_year"]
    assert [type(s) for s in t.sub_transformers] == [QuantileTransformer] + [CategoricalTransformer] * 5
    assert (t.name, t.dtype, t.columns) == ("DatetimeTransformer_t", "float64", ["t"])
    assert t.sub_transformers[0]._output_distribution == "normal"


def test_from_meta_of_a_date_column_and_of_constant_fields(make):
    date = DatetimeTransformer.from_meta(make.datetime("d", ColumnType.DATE), False)
    assert list(date.exogenous_features) == ["dow", "day", "month", "year"] and len(date.sub_transformers) == 5
    assert date.dtype == "int64"
    midnight = DatetimeTransformer.from_meta(make.datetime("t", constant=("hour", "year")), False)
    assert list(midnight.exogenous_features) == ["dow", "day", "month"]
    constant = DatetimeTransformer.from_meta(make.datetime("t", constant=("hour", "dow", "day", "month", "year")), False)
    assert (dict(constant.exogenous_features), len(constant.sub_transformers), constant.features) == ({}, 1, ["t"])


def test_from_meta_inverse(make):
    t = DatetimeTransformer.from_meta(make.datetime("t"), True)
    assert (dict(t.exogenous_features), t.features, t.columns, t.name) == ({}, ["t"], ["t"], "DatetimeTransformer_t")
    assert [type(s) for s in t.sub_transformers] == [QuantileTransformer] and t.sub_transformers[0].inverse


def quantile_transformer(inverse=False):
    return QuantileTransformer("t", inverse, np.array([0.0, 2e9]), np.array([0.0, 1.0]), tf.float64)


def categorical(name):
    return CategoricalTransformer(name, False, list(range(0, 32)), tf.int32)


@pytest.mark.parametrize(
    "inverse, features, subs, message",
    [
        (False, {"dow": "a", "day": "b"}, [], "the correct number of sub_transformers, 0, for the number of features to process, 3."),
        (False, {}, [], "the correct number of sub_transformers, 0, for the number of features to process, 1."),
        (True, None, [CategoricalTransformer("t", True, [1, 2], tf.int32)], "single sub_transformer for the inverse call. Was created with 1."),
        (True, None, None, "single sub_transformer for the inverse call. Was created with 0."),
        (False, {"dow": "a", "day": "a"}, [], r"Values in exogenous_features \['a', 'a'\] are not unique"),
    ],
)
def test_constructor_assertions(inverse, features, subs, message):
    with pytest.raises(AssertionError, match=message):
        DatetimeTransformer("t", inverse, tf.float64, exogenous_features=features, sub_transformers=subs)


def test_inverse_constructor_drops_a_given_mapping():
    t = DatetimeTransformer("t", True, tf.float64, {"dow": "a"}, [quantile_transformer(True)])
    assert dict(t.exogenous_features) == {} and t.features == ["t"]


def test_constructor_type_tests():
    with pytest.raises(TypeError, match="Argument 'exogenous_features'"):
        DatetimeTransformer("t", False, tf.float64, exogenous_features=[("dow", "a")])


def test_forward_writes_the_score_and_the_one_hot_calendar_features():
    t = DatetimeTransformer(
        "t", False, tf.float64, {"dow": "t_dow", "day": "t_day"},
        [quantile_transformer(), categorical("t_dow"), categorical("t_day")],
    )
    xs = {"t": tf.constant([0.0, 1e9], tf.float64), "other": tf.constant([1, 2])}
    out = t.call(xs)
    assert out is xs and list(out) == ["t", "other", "t_dow", "t_day"]
    assert out["t"].dtype == tf.float32 and out["other"].numpy().tolist() == [1, 2]
    assert out["t_dow"].numpy().argmax(axis=1).tolist() == [4, 7]  # Thursday 3 and Sunday 6, shifted by slot 0.
    assert out["t_day"].numpy().argmax(axis=1).tolist() == [2, 10]


def test_a_date_column_computes_the_hour_but_does_not_write_it():
    t = DatetimeTransformer("d", False, tf.int64, {"dow": "d_dow"}, [
        QuantileTransformer("d", False, np.array([0.0, 2e9]), np.array([0.0, 1.0]), tf.int64), categorical("d_dow"),
    ])
    out = t({"d": tf.constant([86400], tf.int64)})
    assert list(out) == ["d", "d_dow"]


def test_an_unknown_field_writes_no_calendar_feature():
    t = DatetimeTransformer("t", False, tf.float64, {"week": "t_week"}, [quantile_transformer(), categorical("t_week")])
    xs = {"t": tf.constant([0.0], tf.float64)}
    with pytest.raises(KeyError, match="week"):
        t.call(xs)
    assert list(xs) == ["t"]


def test_inverse_returns_the_column_alone():
    t = DatetimeTransformer("t", True, tf.float64, None, [quantile_transformer(True)])
    out = t({"t": tf.constant([0.0]), "t_dow": tf.constant([3])})
    assert list(out) == ["t"] and out["t"].dtype == tf.float64
    assert out["t"].numpy().tolist() == [1e9]


def test_configuration_round_trip(make):
    t = DatetimeTransformer.from_meta(make.datetime("t"), False)
    config = t.get_config()
    assert list(config)[-1] == "exogenous_features" and type(config["exogenous_features"]) is dict
    rebuilt = DatetimeTransformer.from_dict(config, False)
    assert (dict(rebuilt.exogenous_features), rebuilt.name, rebuilt.dtype) == (dict(t.exogenous_features), t.name, t.dtype)
    assert list(rebuilt.get_config()["sub_transformers"]) == list(config["sub_transformers"])
    with pytest.raises(AssertionError, match="Was created with 6"):
        DatetimeTransformer.from_dict(config, True)
    plain = DatetimeTransformer.from_meta(make.datetime("t", constant=("hour", "dow", "day", "month", "year")), False)
    assert DatetimeTransformer.from_dict(plain.get_config(), True).inverse is True
