"""Date shifting: the three modes, validation, and the global column path."""
import datetime
import random
import re

import numpy as np
import pandas as pd
import pytest
from pydantic.v1 import ValidationError

from brevanta3.mask import DateShiftMask

DAY = datetime.timedelta(days=1)


def shifts(original, masked):
    return [(m - o) / DAY for o, m in zip(original, masked)]


def test_global_mode_moves_every_column_by_one_delta_drawn_from_the_seed():
    mask = DateShiftMask(columns=["d", "t"], maintain_diff=True, seed=42, lower_bound_days=-30, upper_bound_days=30)
    random.seed(42)
    assert mask.global_delta == random.choice(range(-30, 31))
    assert DateShiftMask(columns=["x"], maintain_diff=True, seed=42, lower_bound_days=-30, upper_bound_days=30).global_delta == mask.global_delta
    frame = pd.DataFrame(
        {
            "d": [datetime.date(2020, 1, 1), None, datetime.date(1999, 12, 31)],
            "t": pd.to_datetime(["2020-03-01 10:30", "1970-01-01 00:00", None]),
        }
    )
    out = mask.transform(frame)
    assert shifts([frame["d"][0], frame["d"][2]], [out["d"][0], out["d"][2]]) == [mask.global_delta] * 2
    assert shifts(frame["t"][:2], out["t"][:2]) == [mask.global_delta] * 2
    assert out["d"][1] is None and out["t"][2] is pd.NaT
    assert out["t"].dtype == frame["t"].dtype and out["d"].dtype == object


def test_independent_mode_draws_within_bounds():
    mask = DateShiftMask(columns=["d"], lower_bound_days=4, upper_bound_days=5)
    assert not hasattr(mask, "global_delta")
    start = datetime.date(2020, 1, 1)
    assert {(mask._mask(start) - start).days for _ in range(200)} == {4, 5}


@pytest.mark.parametrize(
    "entity, text",
    [
        (5, "5"),
        ("5", "5"),
        ("ünï", "ünï"),
        (2.5, "2.5"),
        (None, "None"),
        # An integer column with missing values is read as floats by pandas and as longs by
        # Spark: whole floats key as their integer and NaN as a missing value on both.
        (5.0, "5"),
        (np.float64(-0.0), "0"),
        (1e20, "100000000000000000000"),
        (float("nan"), "None"),
        (float("inf"), "inf"),
    ],
)
def test_per_entity_shift_depends_only_on_the_entity_text_and_seed(entity, text):
    mask = DateShiftMask(columns=["d"], maintain_diff=True, entity_col="id", seed=7)
    twin = DateShiftMask(columns=["d"], maintain_diff=True, entity_col="id", seed=7)
    day = datetime.date(2020, 6, 1)
    random.seed(int.from_bytes((text + "7").encode("utf-8"), "big"))
    expected = day + DAY * random.choice(range(-5, 6))
    assert mask._mask(day, entity) == twin._mask(day, entity) == expected
    assert mask.exogenous_cols == ["id"]


def test_per_entity_rows_of_one_entity_move_together():
    frame = pd.DataFrame(
        {
            "id": ["a", "b", "a", None, "a"],
            "d": pd.to_datetime(["2020-01-01", "2020-01-01", "2021-05-05", "2020-01-01", None]),
        }
    )
    out = DateShiftMask(columns=["d"], maintain_diff=True, entity_col="id", seed=3).transform(frame)
    moved = shifts(frame["d"][:4], out["d"][:4])
    assert moved[0] == moved[2]
    assert out["id"].tolist() == frame["id"].tolist() and out["d"][4] is pd.NaT


@pytest.mark.parametrize("maintain_diff, entity_col", [(True, "id"), (True, None), (False, None)])
def test_a_seed_of_none_draws_a_fresh_secret_seed(maintain_diff, entity_col):
    # Keyed on the word None, every per-entity shift could be computed by anyone.
    masks = [DateShiftMask(columns=["d"], maintain_diff=maintain_diff, entity_col=entity_col, seed=None) for _ in range(4)]
    seeds = [mask.seed for mask in masks]
    assert all(type(seed) is int and 0 <= seed < 2**32 for seed in seeds) and len(set(seeds)) == 4
    day = datetime.date(2020, 6, 1)
    for mask in masks[:1] if maintain_diff else []:
        twin = DateShiftMask(columns=["d"], maintain_diff=True, entity_col=entity_col, seed=mask.seed)
        assert [mask._mask(day, name) for name in "abcdefgh"] == [twin._mask(day, name) for name in "abcdefgh"]


def test_default_seed_is_a_fresh_32_bit_number():
    seeds = {DateShiftMask(columns=["d"]).seed for _ in range(5)}
    assert len(seeds) > 1 and all(0 <= seed < 2**32 for seed in seeds)


def test_time_of_day_and_zone_are_kept():
    stamp = datetime.datetime(2021, 3, 1, 12, 0, tzinfo=datetime.timezone.utc)
    shifted = DateShiftMask(columns=["t"], maintain_diff=True, seed=1)._mask(stamp)
    assert shifted.time() == stamp.time() and shifted.tzinfo is datetime.timezone.utc


# Clock changes of Europe/Paris in 2024: forward on 31 March, back on 27 October.
ACROSS_CLOCK_CHANGES = pd.Series(
    pd.to_datetime(["2024-03-30 12:00:00", "2024-10-26 08:15:30", "2024-03-29 23:59:00", None]).tz_localize("Europe/Paris")
)


@pytest.mark.parametrize(
    "kwargs",
    [
        {"maintain_diff": True, "seed": 1},
        {"maintain_diff": True, "entity_col": "e", "seed": 1},
        {},
    ],
    ids=["global", "per-entity", "independent"],
)
def test_zoned_timestamps_keep_their_time_of_day_across_a_clock_change(kwargs):
    mask = DateShiftMask(columns=["t"], lower_bound_days=1, upper_bound_days=2, **kwargs)
    frame = pd.DataFrame({"t": ACROSS_CLOCK_CHANGES, "e": ["a", "b", "c", "d"]})
    shifted = mask.transform(frame)["t"]
    assert shifted.dtype == ACROSS_CLOCK_CHANGES.dtype
    original, moved = ACROSS_CLOCK_CHANGES[:3], shifted[:3]
    assert (moved.dt.time == original.dt.time).all()
    days = (moved.dt.tz_localize(None) - original.dt.tz_localize(None)) / DAY
    assert days.isin([1, 2]).all() and pd.isna(shifted[3])


@pytest.mark.parametrize(
    "stamp, expected",
    [
        # A wall time that the clock change repeats is read as standard time; one it skips moves
        # forward to the first time that exists.
        ("2024-10-26 02:30", "2024-10-27 02:30+01:00"),
        ("2024-03-30 02:30", "2024-03-31 03:00+02:00"),
    ],
)
def test_shifted_wall_times_a_clock_change_repeats_or_skips(stamp, expected):
    mask = DateShiftMask(columns=["t"], maintain_diff=True, seed=1, lower_bound_days=1, upper_bound_days=2)
    # The seed 1 draws a shift of one day.
    assert mask.global_delta == 1
    value = pd.Timestamp(stamp, tz="Europe/Paris")
    assert mask._mask(value) == pd.Timestamp(expected)
    frame = pd.DataFrame({"t": pd.Series([value])})
    assert mask.transform(frame)["t"][0] == pd.Timestamp(expected)


@pytest.mark.parametrize(
    "kwargs, message",
    [
        ({"lower_bound_days": 0, "upper_bound_days": 0}, "upper_bound_days must be greater than lower_bound_days."),
        ({"entity_col": "id"}, "'maintain_diff' must be True when 'entity_col' is specified."),
        ({"entity_col": "", "maintain_diff": True}, "entity_col must name a column; the empty string names none."),
        ({"seed": -1}, "greater than or equal to 0"),
        ({"lower_bound_days": "x"}, "value is not a valid integer"),
    ],
)
def test_construction_errors(kwargs, message):
    with pytest.raises(ValidationError, match=re.escape(message)):
        DateShiftMask(columns=["d"], **kwargs)


def test_values_that_cannot_move_fail():
    with pytest.raises(TypeError):
        DateShiftMask(columns=["d"])._mask("2020-01-01")
    with pytest.raises(OverflowError):
        DateShiftMask(columns=["d"], lower_bound_days=3, upper_bound_days=4)._mask(datetime.date.max)


@pytest.mark.parametrize(
    "series",
    [
        pd.Series(pd.to_datetime(["2020-01-01 01:02:03.000004", None, "1677-09-30 00:00:00.0", "2262-04-01 00:00:00.0"])),
        pd.Series(pd.to_datetime(["2020-01-01", None, "1900-02-28"])).astype("datetime64[s]"),
        pd.Series(pd.to_datetime(["2021-03-27 12:00", None]).tz_localize("Europe/Berlin")),
        pd.Series([datetime.date(1, 1, 9), None, datetime.date(9999, 12, 20), datetime.date(2000, 2, 28)], dtype=object),
        pd.Series([datetime.date(2020, 1, 1), datetime.datetime(2020, 1, 1, 5)], dtype=object),
    ],
)
@pytest.mark.parametrize("seed", [1, 2, 3])
def test_global_column_path_equals_the_per_value_rule(series, seed):
    mask = DateShiftMask(columns=["d"], maintain_diff=True, seed=seed, lower_bound_days=-8, upper_bound_days=8)
    reference = mask._mask_series_per_value(series, [], False)
    pd.testing.assert_series_equal(mask.transform(pd.DataFrame({"d": series}))["d"], reference, check_names=False)


def test_a_shift_past_the_column_range_raises_as_the_per_value_rule_does():
    mask = DateShiftMask(columns=["d"], maintain_diff=True, seed=0, lower_bound_days=30, upper_bound_days=31)
    for series in (
        pd.Series(pd.to_datetime(["2262-04-01"])),
        pd.Series([datetime.date(9999, 12, 31)], dtype=object),
    ):
        assert mask._mask_series(series) is None
        with pytest.raises((OverflowError, ValueError)):
            mask.transform(pd.DataFrame({"d": series}))


def test_dict_carries_global_delta_and_feeds_back():
    mask = DateShiftMask(columns=["d"], maintain_diff=True, seed=9)
    config = mask.dict()
    assert config["global_delta"] == mask.global_delta
    assert DateShiftMask(**config).global_delta == mask.global_delta
    assert np.isscalar(config["seed"])


CATEGORICAL_DATES = {
    "timestamps": [pd.Timestamp("2020-01-01 10:30"), pd.Timestamp("2021-07-04"), pd.Timestamp("2020-01-01 10:30")],
    "dates": [datetime.date(2020, 1, 1), datetime.date(1999, 12, 31), datetime.date(2020, 1, 1)],
}


@pytest.mark.parametrize("ordered", [False, True])
@pytest.mark.parametrize("kind", CATEGORICAL_DATES)
@pytest.mark.parametrize(
    "kwargs",
    [{"maintain_diff": True, "seed": 1}, {"maintain_diff": True, "entity_col": "e", "seed": 1}, {}],
    ids=["global", "per-entity", "independent"],
)
def test_a_categorical_column_becomes_a_categorical_of_the_shifted_values(kwargs, kind, ordered):
    # The shifted values are not among the column's categories: kept in its dtype they would all be lost.
    values = CATEGORICAL_DATES[kind]
    mask = DateShiftMask(columns=["d"], lower_bound_days=3, upper_bound_days=9, **kwargs)
    column = pd.Series(pd.Categorical(values + [None], ordered=ordered))
    frame = pd.DataFrame({"d": column, "e": ["a", "b", "c", "a"]})
    out = mask.transform(frame)["d"]
    assert isinstance(out.dtype, pd.CategoricalDtype) and out.dtype.ordered == ordered
    assert out.isna().tolist() == [False, False, False, True]
    moved = out.tolist()[:3]
    assert all(3 <= days <= 9 for days in shifts(values, moved))
    # The categories are the shifted values, in order; none of the caller's dates is kept among them.
    assert list(out.cat.categories) == sorted(set(moved)) and not set(values) & set(out.cat.categories)
    if kwargs:
        entities = [[entity] if mask.entity_col else [] for entity in frame["e"]]
        assert moved == [mask._mask(value, *entity) for value, entity in zip(values, entities)]
    pd.testing.assert_series_equal(frame["d"], column, check_names=False)
