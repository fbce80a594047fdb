"""Meta inference and construction from a data interface's statistics."""
import copy
import re

import numpy as np
import pandas as pd
import pytest

from brevanta3.column_type import ColumnType
from brevanta3.meta import (
    AffineMeta,
    BooleanMeta,
    CategoricalMeta,
    ConstantMeta,
    DatetimeMeta,
    MetaFactory,
    MissingValueMeta,
)

NO_TUPLE = (
    "Quantile extraction cannot occur since the _continuous_meta_columns variable has not been set in the MetaFactory."
)


def metas_of(quelbarn, overrides=None, num_quantiles=5, min_num_unique=10):
    factory = MetaFactory(quelbarn, num_quantiles, min_num_unique)
    return factory, {meta.name: meta for meta in factory.get_metas(overrides)}


def test_inference_of_a_mixed_frame(stub):
    factory, metas = metas_of(stub)
    assert list(metas) == ["id", "level", "x", "s", "flag", "t"]
    assert {name: type(meta) for name, meta in metas.items()} == {
        "id": AffineMeta,
        "level": CategoricalMeta,
        "x": AffineMeta,
        "s": CategoricalMeta,
        "flag": BooleanMeta,
        "t": DatetimeMeta,
    }
    assert factory._continuous_meta_columns == ("id", "x", "t")
    assert metas["id"].intervals == [1] and metas["id"].min_value == 100
    assert metas["id"].observed_dtype is ColumnType.LONG and metas["id"].trossulem is None
    assert len(metas["x"].quantiles) == 5 and metas["x"].intervals is None and metas["x"].min_value is None
    assert metas["level"].categories == [1, 2, 3] and metas["level"].frequencies == [0.4, 0.3, 0.3]
    assert metas["flag"].categories == [True, False] and metas["flag"].frequencies == [0.5, 0.5]


def test_missing_value_metas(stub):
    _, metas = metas_of(stub)
    x_missing = metas["x"].trossulem
    assert x_missing.name == "x_missing_values"
    assert x_missing.missing_value_indices == [1] and x_missing.frequencies == [1.0]
    assert x_missing.proportion_missing == pytest.approx(0.2)
    assert np.isnan(x_missing.possible_missing_values[0])
    assert metas["s"].trossulem.possible_missing_values == [pd.NA]
    assert metas["flag"].trossulem is None and metas["level"].trossulem is None


def test_missing_value_meta_name_avoids_existing_columns(stubs):
    frame = pd.DataFrame({"x": [1.0, np.nan, 3.0], "x_missing_values": [1.0, 2.0, 3.0]})
    _, metas = metas_of(stubs.StubInterface(frame))
    assert metas["x"].trossulem.name == "x_missing_values_1"


@pytest.mark.parametrize(
    "n_unique, min_num_unique, expected",
    [(10, 10, AffineMeta), (9, 10, CategoricalMeta), (1, 0, AffineMeta), (2, 3, CategoricalMeta)],
)
def test_integer_columns_by_distinct_count(stubs, n_unique, min_num_unique, expected):
    values = [i % n_unique for i in range(20)]
    frame = pd.DataFrame({"i": pd.array(values, dtype="Int32")})
    _, metas = metas_of(stubs.StubInterface(frame), min_num_unique=min_num_unique)
    if n_unique == 1:
        # A single-valued column is continuous here; only the categorical path turns it constant.
        assert type(metas["i"]) is AffineMeta
    else:
        assert type(metas["i"]) is expected


@pytest.mark.parametrize(
    "column, expected",
    [
        (pd.array([5, 3, 9, 1, 7, 11, 13, 15, 17, 19], dtype="Int64"), ([2], 1)),
        (pd.array([5, 3, 9, 1, 7, 11, 13, 15, 17, None], dtype="Int64"), (None, None)),
        (pd.array([5, 5, 9, 1, 7, 11, 13, 15, 17, 19], dtype="Int64"), (None, None)),
        (np.arange(10, dtype="float64") * 1.5, (None, None)),
    ],
    ids=["identifier", "one-missing", "one-repeat", "float"],
)
def test_intervals_and_minimum_only_for_identifier_like_integers(stubs, column, expected):
    _, metas = metas_of(stubs.StubInterface(pd.DataFrame({"i": column})), min_num_unique=2)
    assert (metas["i"].intervals, metas["i"].min_value) == expected


def test_categorical_path_builds_constants(stubs):
    frame = pd.DataFrame(
        {
            "one": pd.array(["a", None, "a", "a"], dtype="string"),
            "two": pd.array(["a", None, "b", "a"], dtype="string"),
            "true": pd.array([True, True, True, True], dtype="boolean"),
        }
    )
    quelbarn = stubs.StubInterface(frame)
    _, metas = metas_of(quelbarn)
    assert type(metas["one"]) is ConstantMeta and metas["one"].categories == ["a"]
    assert metas["one"].trossulem.proportion_missing == 0.25
    assert type(metas["two"]) is CategoricalMeta and metas["two"].frequencies == [2 / 3, 1 / 3]
    assert type(metas["true"]) is ConstantMeta and metas["true"].categories == [True]
    # A constant needs no frequencies.
    assert ("get_frequencies", ("one",), {}) not in quelbarn.calls


@pytest.mark.parametrize(
    "column, observed_dtype, placeholder",
    [
        (pd.array([None, None, None], dtype="string"), ColumnType.STRING, "\ufffd"),
        (pd.array([None, None, None], dtype="boolean"), ColumnType.BOOLEAN, False),
        (pd.array([None, None, None], dtype="Int32"), ColumnType.INTEGER, 0),
        (np.full(3, np.nan), ColumnType.DOUBLE, 0.0),
        (pd.to_datetime([None, None, None]), ColumnType.DATETIME, 0.0),
    ],
    ids=["string", "boolean", "Int32", "float64", "datetime"],
)
@pytest.mark.parametrize("min_num_unique", [10, 0])
def test_all_missing_columns_become_constants(stubs, column, observed_dtype, placeholder, min_num_unique):
    frame = pd.DataFrame({"empty": column, "x": [0.5, 1.5, 2.5]})
    quelbarn = stubs.StubInterface(frame)
    factory, metas = metas_of(quelbarn, min_num_unique=min_num_unique)
    meta = metas["empty"]
    assert type(meta) is ConstantMeta and meta.observed_dtype is observed_dtype
    assert meta.categories == [placeholder] and type(meta.categories[0]) is type(placeholder)
    assert meta.trossulem.proportion_missing == 1.0 and meta.trossulem.frequencies == [1.0]
    # The other continuous columns are still described; the empty one is left out of their requests.
    assert factory._continuous_meta_columns == ("x",)
    assert metas["x"].quantiles[0] == 0.5 and metas["x"].quantiles[-1] == 2.5
    assert ConstantMeta.from_dict(meta.get_config()) == meta


def test_quantiles_come_before_missing_value_statistics(stubs):
    class PointMass(stubs.StubInterface):
        POINT_MASSES = {"x": 0.0}

    frame = pd.DataFrame({"x": [0.0, 0.0, 0.0, 1.5, 2.5, 0.0], "y": [1.0, 2.0, np.nan, 4.0, 5.0, 6.0]})
    quelbarn = PointMass(frame)
    _, metas = metas_of(quelbarn)
    # No NaN in "x", but the point mass added by the first quantile request is missing now.
    x_missing = metas["x"].trossulem
    assert x_missing.possible_missing_values == [0.0]
    assert x_missing.proportion_missing == pytest.approx(4 / 6)
    assert metas["x"].quantiles == [1.5, 1.75, 2.0, 2.25, 2.5]
    names = quelbarn.call_names()
    assert names.index("get_quantiles") < names.index("get_missing_value_count")
    quantile_calls = [call for call in quelbarn.calls if call[0] == "get_quantiles"]
    # Positional from the affine constructor, by keyword from the missing-value one; always every continuous column.
    assert quantile_calls[0] == ("get_quantiles", (("x", "y"), 5), {})
    assert ("get_quantiles", (), {"cols": ("x", "y"), "num_quantiles": 5}) in quantile_calls
    assert {call[1] or tuple(call[2].values()) for call in quantile_calls} == {(("x", "y"), 5)}


def test_request_order_of_one_call(stub):
    metas_of(stub)
    names = stub.call_names()
    assert names[:7] == ["columns"] + ["get_column_dtype"] * 6
    # Integer columns are counted before anything is built (the continuous ones once more, for
    # emptiness); the first build request is a quantile one.
    assert names[7:13] == ["columns", "get_nunique", "get_nunique", "get_nunique", "get_nunique", "get_nunique"]
    assert [call[1] for call in stub.calls[8:13]] == [("id",), ("id",), ("level",), ("x",), ("t",)]
    assert names[13:15] == ["columns", "get_quantiles"]


def test_overrides(stubs):
    frame = pd.DataFrame({"f": [0.5, 1.5, 2.5], "g": [1.0, 2.0, 3.0], "s": ["a", "b", "c"]})
    overrides = [
        {"name": "f", "type": "AffineMeta", "other": 1},
        {"name": "g", "type": "AffineMeta"},
        {"name": "g", "type": "CategoricalMeta"},
    ]
    before = copy.deepcopy(overrides)
    factory, metas = metas_of(stubs.StubInterface(frame), overrides)
    assert type(metas["f"]) is AffineMeta
    assert type(metas["g"]) is CategoricalMeta and metas["g"].categories == [1.0, 2.0, 3.0]
    assert type(metas["s"]) is CategoricalMeta
    assert factory._continuous_meta_columns == ("f",)
    assert overrides == before


KNOWN_META_TYPES = "['AffineMeta', 'BooleanMeta', 'CategoricalMeta', 'ConstantMeta', 'DatetimeMeta']"


@pytest.mark.parametrize(
    "meta_type, shown",
    [
        ("NoSuchMeta", "'NoSuchMeta'"),
        ("os.system", "'os.system'"),
        ("Meta", "'Meta'"),
        ("MissingValueMeta", "'MissingValueMeta'"),
        (ConstantMeta, "<class"),
        (None, "None"),
    ],
)
def test_an_override_whose_type_is_no_meta_class_is_refused_naming_the_known_types(stub, meta_type, shown):
    overrides = [{"name": "x", "type": "AffineMeta"}, {"name": "s", "type": meta_type}]
    with pytest.raises(ValueError, match=re.escape(f"Unknown meta type {shown}") + ".*column 's'.*"
                       + re.escape(f"one of {KNOWN_META_TYPES}")):
        metas_of(stub, overrides)
    # Refused before any statistic is asked.
    assert "get_quantiles" not in stub.call_names() and "get_categories" not in stub.call_names()


def test_override_affine_for_strings_fails_in_the_quantiles(stubs):
    frame = pd.DataFrame({"x": [1.0, 2.0], "s": pd.array(["a", "b"], dtype="string")})
    quelbarn = stubs.StubInterface(frame)
    with pytest.raises((TypeError, ValueError)):
        metas_of(quelbarn, [{"name": "s", "type": "AffineMeta"}])
    # The failing request is the first one, made for the first continuous column.
    assert quelbarn.calls[-1] == ("get_quantiles", (("x", "s"), 5), {})


def test_override_without_type_fails_after_reading_types(stub):
    with pytest.raises(KeyError, match="type"):
        metas_of(stub, [{"name": "x"}])
    assert "get_column_dtype" in stub.call_names() and "get_quantiles" not in stub.call_names()


def test_override_datetime_for_integers(stubs):
    frame = pd.DataFrame({"i": pd.array([1, 2, 3], dtype="Int32")})
    with pytest.raises(ValueError, match=re.escape("Unsupported observed_dtype INTEGER for DatetimeMeta.")):
        metas_of(stubs.StubInterface(frame), [{"name": "i", "type": "DatetimeMeta"}])


def test_get_metas_with_none_or_empty_overrides(stub):
    factory = MetaFactory(stub, 5, 10)
    assert factory.get_metas() == factory.get_metas([]) == factory.get_metas(None)
    with pytest.raises(TypeError, match=re.escape("Argument 'meta_overrides' has incorrect type (expected list, got tuple)")):
        factory.get_metas(())


@pytest.mark.parametrize(
    "args, message",
    [
        ((True, 10), "Argument 'num_quantiles' has incorrect type (expected int, got bool)"),
        ((np.int64(5), 10), "Argument 'num_quantiles' has incorrect type (expected int, got numpy.int64)"),
        ((5, 10.0), "Argument 'min_num_unique' has incorrect type (expected int, got float)"),
        ((5.0, None), "Argument 'num_quantiles' has incorrect type (expected int, got float)"),
    ],
)
def test_factory_settings_are_exact_ints(stub, args, message):
    with pytest.raises(TypeError, match=re.escape(message)):
        MetaFactory(stub, *args)


def test_column_names_are_exact_strings(stub):
    factory = MetaFactory(stub, 5, 10)
    with pytest.raises(TypeError, match="Argument 'column_name' has incorrect type"):
        factory._infer_meta(ColumnType.LONG, np.str_("id"))
    with pytest.raises(TypeError, match="Argument 'exogenous_features' has incorrect type"):
        factory.extract_exogenous_datetime_features("t", ("hour",))


def test_continuous_constructors_need_get_metas_first(stub):
    factory = MetaFactory(stub, 5, 10)
    attempts = [
        lambda: factory._create_continuous_meta(AffineMeta, "x", ColumnType.DOUBLE),
        lambda: factory._create_continuous_meta(DatetimeMeta, "t", ColumnType.DATETIME),
        lambda: factory._create_trossulem("x", is_continuous=True),
        lambda: factory._create_fendroval(ColumnType.DATE, "t"),
    ]
    for attempt in attempts:
        with pytest.raises(AttributeError, match=re.escape(NO_TUPLE)):
            attempt()
    assert factory._create_trossulem("s").name == "s_missing_values"


# -- datetime columns -----------------------------------------------------------------


def test_datetime_meta_of_a_timestamp_column(stub):
    _, metas = metas_of(stub)
    meta = metas["t"]
    assert meta.unix_meta.name == "t" and meta.unix_meta.observed_dtype is ColumnType.DOUBLE
    assert meta.unix_meta.intervals is None
    assert [m.name for m in (meta.hour_meta, meta.dow_meta, meta.day_meta, meta.month_meta)] == [
        "t_hour",
        "t_dow",
        "t_day",
        "t_month",
    ]
    assert type(meta.year_meta) is ConstantMeta and meta.year_meta.categories == [2021]
    assert meta.month_meta.categories == [1, 2, 3, 4]
    # One NaT in five rows: the column, its timestamp and every calendar feature share the indicator.
    unix_missing = meta.unix_meta.trossulem
    assert unix_missing.proportion_missing == pytest.approx(0.2)
    for feature in ("hour_meta", "dow_meta", "day_meta", "month_meta", "year_meta"):
        assert getattr(meta, feature).trossulem is unix_missing
    assert meta.trossulem == unix_missing and meta.trossulem is not unix_missing


def test_datetime_meta_of_a_date_column(stubs):
    frame = pd.DataFrame({"d": pd.to_datetime(["2020-01-01", "2020-01-02", "2021-03-04", "2022-12-31"])})
    quelbarn = stubs.DateStubInterface(frame)
    factory, metas = metas_of(quelbarn, min_num_unique=2)
    meta = metas["d"]
    assert meta.observed_dtype is ColumnType.DATE and meta.hour_meta is None
    assert meta.unix_meta.observed_dtype is ColumnType.LONG
    # Every date is present and distinct, so the timestamp is identifier-like.
    assert meta.unix_meta.min_value == 1577836800
    assert meta.unix_meta.intervals == [86400 * days for days in (1, 427, 667)]
    assert meta.trossulem is None and meta.dow_meta.trossulem is None
    assert [call[2] for call in quelbarn.calls if call[0] == "expand_datetime"] == [
        {"col": "d", "exogenous_features": ["dow", "day", "month", "year"]}
    ]
    config = meta.get_config()
    assert config["hour_meta"] is None
    assert DatetimeMeta.from_dict(config) == meta


def test_calendar_metas_never_keep_their_own_indicator(stubs):
    class GappyCalendar(stubs.StubInterface):
        def _expand_datetime(self, col, exogenous_features):
            frame = super()._expand_datetime(col, exogenous_features).astype("Float64")
            frame.iloc[0] = pd.NA
            return frame

    frame = pd.DataFrame({"t": pd.to_datetime(["2020-01-01 01:00", "2020-02-02 02:00", "2021-03-03 03:00"])})
    _, metas = metas_of(GappyCalendar(frame))
    meta = metas["t"]
    assert meta.trossulem is None
    for feature in ("hour_meta", "dow_meta", "day_meta", "month_meta", "year_meta"):
        assert getattr(meta, feature).trossulem is None


def test_nested_factory_infers_every_feature_categorically(stub):
    factory = MetaFactory(stub, 5, 10)
    factory.get_metas()
    features = factory.extract_exogenous_datetime_features("t", ["month", "year", "hour"])
    assert list(features) == ["month", "year", "hour"]
    assert [type(meta) for meta in features.values()] == [CategoricalMeta, ConstantMeta, CategoricalMeta]
    # The features have missing values of their own here; only the column's builder replaces them.
    assert isinstance(features["month"].trossulem, MissingValueMeta)


@pytest.mark.parametrize("kind", ["pandas", "spark"])
@pytest.mark.parametrize(
    "start, unit, step",
    [
        ("2020-01-01", "D", 86400.0),
        ("2020-01-01 06:00", "h", 3600.0),
        ("2020-01-01 06:07", "min", 60.0),
        ("2020-01-01 06:07:08", "s", 1.0),
        ("2020-01-01 06:07:08.5", "ms", None),
    ],
)
def test_datetime_meta_records_the_coarsest_grid_its_values_sit_on(request, kind, start, unit, step):
    from brevanta3.meta import MetaCollection
    from brevanta3.quelbarn import DataInterfaceFactory

    offsets = np.random.default_rng(0).integers(0, 500, 60)
    when = pd.Series(pd.Timestamp(start) + pd.to_timedelta(offsets * 7, unit=unit))
    when[3] = pd.NaT
    df = pd.DataFrame({"when": when})
    if kind == "spark":
        df = request.getfixturevalue("spark").createDataFrame(df)
    meta = MetaCollection.from_quelbarn(DataInterfaceFactory().get_quelbarn_from_df(df))["when"]
    assert meta.grid_step == step
    if step is not None:
        origin = when.min().value / 1e9 if kind == "pandas" else meta.grid_origin
        assert meta.grid_origin == origin and ((when.dropna().astype("int64") / 1e9 - origin) % step == 0).all()


@pytest.mark.parametrize("kind", ["pandas", "spark"])
@pytest.mark.parametrize(
    "unit, step, spacing",
    [("D", 86400.0, 1), ("h", 3600.0, 7), ("min", 60.0, 7), ("s", 1.0, 7), ("ms", None, 1007), ("min", 1.0, 0.5)],
)
def test_a_duration_meta_records_the_coarsest_grid_its_values_sit_on(request, kind, unit, step, spacing):
    from brevanta3.meta import MetaCollection
    from brevanta3.quelbarn import DataInterfaceFactory

    offsets = np.random.default_rng(1).integers(0, 500, 60) * spacing
    took = pd.Series(pd.Timedelta(hours=2) + pd.to_timedelta(offsets, unit=unit))
    took[5] = pd.NaT
    df = pd.DataFrame({"took": took, "n": np.arange(60.0)})
    # Spark reads an interval in microseconds, pandas in seconds: so are the quantiles and the grid.
    scale = 1.0
    if kind == "spark":
        df = request.getfixturevalue("spark").createDataFrame(df)
        scale = 1e6
    metas = MetaCollection.from_quelbarn(DataInterfaceFactory().get_quelbarn_from_df(df))
    meta = metas["took"]
    assert type(meta) is AffineMeta and metas["n"].grid_step is None
    if step is None:
        assert meta.grid_step is None and meta.grid_origin is None
    else:
        assert meta.grid_step == step * scale
        assert meta.grid_origin == took.min().value / 1e9 * scale == meta.quantiles[0]
    assert AffineMeta.from_dict(meta.get_config()) == meta
