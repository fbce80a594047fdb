"""The base's frame mechanics on pandas, and what every mask record shares."""
import datetime
import json
import random
import sys
import threading

import numpy as np
import pandas as pd
import pytest
from pydantic.v1 import ValidationError

from brevanta3.mask import (
    BucketingMask,
    CryptographicHashingMask,
    DateShiftMask,
    DeterministicEncryptionMask,
    FormatPreservingEncryptionMask,
    FormatPreservingHashingMask,
    Mask,
    NullMask,
    RedactionMask,
    ReplacementMask,
    TimeExtractionMask,
)
from brevanta3.mask.mask import SECRET_PLACEHOLDER

FPE_KEY = "EF4359D8D580AA4F7F036D6F04FC6A94"
SIV_KEY = "0123456789abcdef0123456789abcdef"
SALT = "s" * 32
SEED = "h" * 40

# One instance of every mask with its secrets given, and the names of those secrets.
EVERY_MASK = [
    (NullMask(columns=["a"]), ()),
    (FormatPreservingEncryptionMask(columns=["a"], key=FPE_KEY, tweak="D8E7920AFA330A73"), ("key", "tweak")),
    (FormatPreservingHashingMask(columns=["a"], salt=SALT), ("salt",)),
    (BucketingMask(columns=["a"], lower_bound=0.5, upper_bound=10, bucket_size=2.5), ()),
    (BucketingMask(columns=["a"], bucket_config=[{"min": 0.5, "max": 1, "replacement_value": "x"}]), ()),
    (DateShiftMask(columns=["a"], maintain_diff=True, seed=11), ("seed", "global_delta")),
    (DateShiftMask(columns=["a"], maintain_diff=True, entity_col="e", seed=12), ("seed", "global_delta")),
    (DateShiftMask(columns=["a"], seed=13), ("seed",)),
    (TimeExtractionMask(columns=["a"], time_part="YEAR"), ()),
    (DeterministicEncryptionMask(columns=["a"], key=SIV_KEY, tweak="t" * 16), ("key", "tweak")),
    (CryptographicHashingMask(columns=["a"], seed=SEED), ("seed",)),
    (RedactionMask(columns=["a"], portion=0.5, replacement_value="*"), ()),
    (ReplacementMask(columns=["a"], replacement_value=["x", "y"]), ()),
]


@pytest.mark.parametrize("mask, secrets", EVERY_MASK, ids=lambda item: type(item).__name__ if isinstance(item, Mask) else "")
def test_secrets_stay_out_of_repr_str_and_json_but_not_dict(mask, secrets):
    config = mask.dict()
    shown = {"repr": repr(mask), "str": str(mask), "json": mask.json()}
    for name in secrets:
        value = str(config[name])
        for where, text in shown.items():
            assert f"{name}=" + repr(config[name]) not in text, where
        assert json.loads(mask.json())[name] == SECRET_PLACEHOLDER
        assert repr(SECRET_PLACEHOLDER) in repr(mask)
        if len(value) > 3:
            assert all(value not in text for text in shown.values())


@pytest.mark.parametrize("mask, secrets", EVERY_MASK, ids=lambda item: type(item).__name__ if isinstance(item, Mask) else "")
def test_dict_rebuilds_an_equal_mask(mask, secrets):
    rebuilt = type(mask)(**mask.dict())
    assert rebuilt == mask
    assert rebuilt.dict() == mask.dict()


def frame_for(mask, rows):
    """Rows of the kind the mask reads, with an integer entity column "e"."""
    if isinstance(mask, BucketingMask):
        values = [0.5 + (i % 19) / 40 for i in range(rows)]
    elif isinstance(mask, (DateShiftMask, TimeExtractionMask)):
        values = [datetime.date(2000, 1, 1) + datetime.timedelta(days=i % 5000) for i in range(rows)]
    else:
        values = [f"{i:012d}" for i in range(rows)]
    return pd.DataFrame({"a": values, "e": [i % 997 for i in range(rows)]})


def draws_fresh_values(mask):
    # Independent date shifts come from the secure source; list replacements from numpy's global state.
    return isinstance(mask, ReplacementMask) or (isinstance(mask, DateShiftMask) and not mask.maintain_diff)


@pytest.mark.parametrize("mask, secrets", EVERY_MASK, ids=lambda item: type(item).__name__ if isinstance(item, Mask) else "")
def test_a_categorical_column_is_masked_as_its_values_are(mask, secrets):
    # A mask that keeps the column's dtype would write its values into categories that hold none of them.
    frame = frame_for(mask, 40)
    categorical = frame.assign(a=frame["a"].astype("category"))
    np.random.seed(5)
    expected = mask.transform(frame)["a"]
    np.random.seed(5)
    got = mask.transform(categorical)["a"]
    assert got.isna().tolist() == expected.isna().tolist()
    if isinstance(mask, ReplacementMask) or not draws_fresh_values(mask):
        assert got.astype(object).tolist() == expected.astype(object).tolist()


@pytest.mark.parametrize("mask, secrets", EVERY_MASK, ids=lambda item: type(item).__name__ if isinstance(item, Mask) else "")
def test_building_and_masking_leave_the_callers_random_generators_alone(mask, secrets):
    frame = frame_for(mask, 50)
    random.seed(2024)
    np.random.seed(2024)
    expected, expected_numpy = random.random(), np.random.random()
    random.seed(2024)
    np.random.seed(2024)
    rebuilt = type(mask)(**mask.dict())
    rebuilt.transform(frame)
    rebuilt._mask_series_per_value(frame["a"], [frame["e"]] if rebuilt.exogenous_cols else [], False)
    assert random.random() == expected
    if not isinstance(mask, ReplacementMask):
        assert np.random.random() == expected_numpy


@pytest.mark.parametrize("mask, secrets", EVERY_MASK, ids=lambda item: type(item).__name__ if isinstance(item, Mask) else "")
def test_masking_from_several_threads_gives_the_single_thread_result(mask, secrets):
    if draws_fresh_values(mask):
        pytest.skip("draws fresh values on every call")
    frame = frame_for(mask, 500)
    exogenous = [frame["e"]] if mask.exogenous_cols else []

    def mask_both_ways():
        return mask.transform(frame)["a"].tolist(), mask._mask_series_per_value(frame["a"], exogenous, False).tolist()

    expected = mask_both_ways()
    results = []
    threads = [threading.Thread(target=lambda: results.append(mask_both_ways())) for _ in range(4)]
    interval = sys.getswitchinterval()
    # Switching threads often makes any shared state between the draws show within a few rows.
    sys.setswitchinterval(1e-5)
    try:
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
    finally:
        sys.setswitchinterval(interval)
    assert len(results) == 4 and all(result == expected for result in results)


def test_defaulted_secrets_are_not_in_the_schema():
    assert "default" not in FormatPreservingHashingMask.schema()["properties"]["salt"]
    assert "default" not in CryptographicHashingMask.schema()["properties"]["seed"]


@pytest.mark.parametrize("mask, secrets", EVERY_MASK[:4], ids=lambda item: type(item).__name__ if isinstance(item, Mask) else "")
def test_masks_are_fixed_and_refuse_unknown_parameters(mask, secrets):
    with pytest.raises(TypeError):
        mask.columns = ["b"]
    with pytest.raises(ValidationError, match="extra fields not permitted"):
        type(mask)(**mask.dict(), colums=["b"])


@pytest.mark.parametrize("columns", ["a", [1.5], None])
def test_columns_must_be_a_list_of_names(columns):
    with pytest.raises(ValidationError):
        NullMask(columns=columns)


@pytest.mark.parametrize(
    "build, field",
    [
        (lambda flag: BucketingMask(columns=["a"], lower_bound=0, upper_bound=10, bucket_size=flag), "bucket_size"),
        (lambda flag: BucketingMask(columns=["a"], lower_bound=flag, upper_bound=10, bucket_size=1), "lower_bound"),
        (lambda flag: BucketingMask(columns=["a"], bucket_config=[{"min": 0, "max": flag}]), "max"),
        (lambda flag: DateShiftMask(columns=["a"], upper_bound_days=flag), "upper_bound_days"),
        (lambda flag: DateShiftMask(columns=["a"], seed=flag), "seed"),
        (lambda flag: RedactionMask(columns=["a"], portion=flag), "portion"),
        (lambda flag: FormatPreservingEncryptionMask(columns=["a"], key=FPE_KEY, tweak="D8E7920AFA330A73", min_length=flag), "min_length"),
    ],
)
@pytest.mark.parametrize("flag", [True, np.bool_(False)])
def test_a_boolean_is_refused_where_a_number_is_asked(build, field, flag):
    with pytest.raises(ValidationError, match=f"{field} must be a number, got the boolean {flag!r}."):
        build(flag)


def test_flag_fields_still_take_booleans():
    assert DateShiftMask(columns=["a"], maintain_diff=True, seed=1).maintain_diff is True
    assert RedactionMask(columns=["a"], mask_start=False).mask_start is False


class Recorder(Mask):
    """Records what reaches the hooks."""

    calls: list = []

    def _mask(self, val, *args):
        self.calls.append((val, args))
        return f"m{val}"

    def _inverse_mask(self, val):
        return val[1:]

    @property
    def exogenous_cols(self):
        return ["e"]

    @property
    def pd_output_type(self):
        return object


def frame_with_missing():
    return pd.DataFrame(
        {
            "a": pd.Series([1, None, 3], dtype="Int64"),
            "e": pd.Series(["x", None, "z"], dtype=object),
            "f": [1.0, np.nan, 2.0],
            "t": pd.to_datetime(["2020-01-01", None, "2020-01-03"]),
            "untouched": [b"1", b"2", b"3"],
        }
    )


def test_hooks_see_python_values_and_exogenous_missing_as_none():
    mask = Recorder(columns=["a"], calls=[])
    out = mask.transform(frame_with_missing())
    assert mask.calls == [(1, ("x",)), (3, ("z",))]
    assert type(mask.calls[0][0]) is int
    assert out["a"].tolist() == ["m1", None, "m3"]


def test_float_nan_in_an_exogenous_column_stays_nan():
    mask = Recorder(columns=["a"], calls=[])
    frame = frame_with_missing().assign(e=[1.5, np.nan, None])
    mask.transform(frame)
    values = [args[0] for _, args in mask.calls]
    assert values[0] == 1.5 and values[1] != values[1]


def test_transform_leaves_the_callers_frame_and_other_columns_alone():
    frame = frame_with_missing()
    before = frame.copy()
    out = Recorder(columns=["a", "a"], calls=[]).transform(frame)
    pd.testing.assert_frame_equal(frame, before)
    assert out is not frame
    assert list(out.columns) == list(frame.columns)
    pd.testing.assert_frame_equal(out.drop(columns="a"), frame.drop(columns="a"))
    # Named twice, masked once.
    assert out["a"].tolist() == ["m1", None, "m3"]


@pytest.mark.parametrize("column", ["e", "f", "t"])
def test_missing_cells_stay_missing_and_never_become_the_text_none(column):
    frame = frame_with_missing()
    for mask in (CryptographicHashingMask(columns=[column]), RedactionMask(columns=[column])):
        if column != "e" and isinstance(mask, RedactionMask):
            continue
        out = mask.transform(frame)[column]
        assert out.iloc[1] is None
        assert "None" not in out.dropna().tolist()


def test_pandas_na_in_a_string_column_is_missing():
    frame = pd.DataFrame({"a": pd.Series(["ab", None], dtype="string")})
    out = CryptographicHashingMask(columns=["a"], seed=SEED).transform(frame)["a"]
    assert out.iloc[1] is None and len(out.iloc[0]) == 64


def test_inverse_of_a_one_way_mask_returns_the_frame_itself():
    frame = frame_with_missing()
    assert NullMask(columns=["a"]).inverse_transform(frame) is frame


def test_inverse_passes_only_the_value():
    mask = Recorder(columns=["a"], calls=[])
    masked = mask.transform(frame_with_missing())
    assert mask.inverse_transform(masked)["a"].tolist() == ["1", None, "3"]


class ColumnWide(Recorder):
    """Unmasks column-wide, except columns named "skip", which it leaves to the per-value rule."""

    def _inverse_mask_series(self, series):
        if series.name == "skip":
            return None
        return pd.Series(["column"] * len(series), index=series.index, dtype=object, name=series.name)


def test_inverse_uses_the_column_hook_and_falls_back_when_it_declines():
    frame = pd.DataFrame({"a": ["m1", "m2"], "skip": ["m3", None]})
    out = ColumnWide(columns=["a", "skip"], calls=[]).inverse_transform(frame)
    assert out["a"].tolist() == ["column", "column"] and out["skip"].tolist() == ["3", None]


def test_unsupported_frames_and_missing_columns_are_refused():
    with pytest.raises(NotImplementedError, match="list"):
        NullMask(columns=["a"]).transform([[1]])
    with pytest.raises(ValueError, match=r"\['b'\]"):
        NullMask(columns=["a", "b"]).transform(pd.DataFrame({"a": [1]}))
    with pytest.raises(ValueError, match=r"\['e'\]"):
        Recorder(columns=["a"]).transform(pd.DataFrame({"a": [1]}))
    with pytest.raises(ValueError, match="more than once"):
        NullMask(columns=["a"]).transform(pd.DataFrame([[1, 2]], columns=["a", "a"]))


def test_integer_column_labels_work_on_pandas():
    out = NullMask(columns=[0]).transform(pd.DataFrame({0: [1, 2], "b": [3, 4]}))
    assert out[0].tolist() == [None, None] and out["b"].tolist() == [3, 4]


def test_output_dtypes_follow_the_masks():
    frame = pd.DataFrame({"d": pd.to_datetime(["2020-01-01", None]), "x": [1.0, 2.0]})
    assert TimeExtractionMask(columns=["d"], time_part="YEAR").transform(frame)["d"].dtype == pd.Int64Dtype()
    assert DateShiftMask(columns=["d"]).transform(frame)["d"].dtype == frame["d"].dtype
    assert CryptographicHashingMask(columns=["x"]).transform(frame)["x"].dtype == object
    assert NullMask(columns=["x"]).transform(frame)["x"].dtype == object


def test_mask_without_a_hook_says_so():
    with pytest.raises(NotImplementedError):
        Mask(columns=["a"]).transform(pd.DataFrame({"a": [1]}))
    assert Mask(columns=["a"]).inverse_transform(frame := pd.DataFrame({"a": [1]})) is frame


def test_date_shift_values_reach_the_hook_as_timestamps():
    frame = pd.DataFrame({"d": [datetime.date(2020, 1, 1)], "t": pd.to_datetime(["2020-01-01 10:00"])})
    out = DateShiftMask(columns=["d", "t"], lower_bound_days=1, upper_bound_days=2).transform(frame)
    assert type(out["d"].iloc[0]) is datetime.date
    assert out["t"].iloc[0].hour == 10
