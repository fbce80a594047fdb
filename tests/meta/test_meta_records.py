"""The meta records: validation, properties, setters and configuration round trips."""
import collections
import re
import subprocess
import sys
import textwrap

import pytest
from pydantic.v1 import ValidationError

from brevanta3.column_type import ColumnType
from brevanta3.meta import (
    AffineMeta,
    BooleanMeta,
    CategoricalMeta,
    ConstantMeta,
    DatetimeMeta,
    Meta,
    MissingValueMeta,
)
from brevanta3.nature import Nature

NOT_SET = "{} is a required property, but has not been set yet."


def make_mvm(**overrides):
    kwargs = dict(
        name="x_missing_values",
        missing_value_indices=[1, 2],
        possible_missing_values=[float("nan"), -1.0],
        frequencies=[0.5, 0.5],
        proportion_missing=0.25,
    )
    kwargs.update(overrides)
    return MissingValueMeta(**kwargs)


def make_categorical(name="c", categories=(1, 2), frequencies=(0.5, 0.5), **kwargs):
    return CategoricalMeta(
        name=name,
        observed_dtype=ColumnType.INTEGER,
        categories=list(categories),
        frequencies=list(frequencies),
        **kwargs,
    )


def make_constant(name="k", value=1, **kwargs):
    return ConstantMeta(name=name, observed_dtype=ColumnType.INTEGER, categories=[value], **kwargs)


def make_affine(name="a", **kwargs):
    kwargs.setdefault("observed_dtype", ColumnType.DOUBLE)
    kwargs.setdefault("quantiles", [0.0, 0.5, 1.0])
    return AffineMeta(name=name, **kwargs)


def make_datetime(observed_dtype=ColumnType.DATETIME, trossulem=None, **overrides):
    kwargs = dict(
        name="t",
        observed_dtype=observed_dtype,
        trossulem=trossulem,
        unix_meta=make_affine("t", observed_dtype=ColumnType.DOUBLE, trossulem=trossulem),
        hour_meta=make_categorical("t_hour", categories=[0, 23]) if observed_dtype == ColumnType.DATETIME else None,
        dow_meta=make_categorical("t_dow", categories=[0, 7]),
        day_meta=make_categorical("t_day", categories=[1, 31]),
        month_meta=make_categorical("t_month", categories=[1, 12]),
        year_meta=make_constant("t_year", 1999),
    )
    kwargs.update(overrides)
    return DatetimeMeta(**kwargs)


def sample_metas():
    """One meta of every class, with and without missing-value metas."""
    mvm = make_mvm()
    return [
        make_mvm(),
        make_affine(),
        make_affine("i", observed_dtype=ColumnType.LONG, intervals=[1, 3], min_value=-4, trossulem=mvm),
        make_categorical(categories=["a", None], trossulem=mvm),
        BooleanMeta(name="b", observed_dtype=ColumnType.BOOLEAN, categories=[False, True], frequencies=[0.3, 0.7]),
        make_constant(value="only", trossulem=mvm),
        make_datetime(),
        make_datetime(ColumnType.DATE, trossulem=mvm),
    ]


# -- every class ----------------------------------------------------------------------


@pytest.mark.parametrize("meta", sample_metas(), ids=lambda m: type(m).__name__)
def test_config_round_trip(meta):
    config = meta.get_config()
    assert config["__class__"] == type(meta).__name__
    assert list(config)[:4] == ["__class__", "name", "observed_dtype", "trossulem"]
    rebuilt = type(meta).from_dict(config)
    assert type(rebuilt) is type(meta)
    assert rebuilt == meta
    assert rebuilt.get_config() == config
    # get_config hands out fresh dictionaries and from_dict changes none of them.
    assert meta.get_config() is not config
    assert config == meta.get_config()


META_CLASSES = [AffineMeta, BooleanMeta, CategoricalMeta, ConstantMeta, DatetimeMeta, MissingValueMeta]


@pytest.mark.parametrize("cls", META_CLASSES)
@pytest.mark.parametrize("bad", [None, collections.OrderedDict(), [("name", "x")]])
def test_from_dict_takes_exactly_a_dict(cls, bad):
    # Cython names a non-builtin type by its full name and adds a note for dict subclasses.
    message = re.escape("Argument 'd' has incorrect type (expected dict, got ") + r"[\w.]*" + type(bad).__name__
    with pytest.raises(TypeError, match=message):
        cls.from_dict(bad)


@pytest.mark.parametrize("meta", sample_metas(), ids=lambda m: type(m).__name__)
def test_from_dict_refuses_another_class(meta):
    config = meta.get_config()
    config["__class__"] = "AffineMeta" if type(meta) is not AffineMeta else "BooleanMeta"
    with pytest.raises(AssertionError, match=f"not this class which is a {type(meta).__name__}"):
        type(meta).from_dict(config)


@pytest.mark.parametrize(
    "meta, removed, expected",
    [
        (make_affine(), ["min_value"], "min_value"),
        (make_affine(), ["quantiles", "intervals"], "quantiles"),
        (make_categorical(), ["frequencies", "trossulem"], "frequencies"),
        (
            BooleanMeta(name="b", observed_dtype=ColumnType.BOOLEAN, categories=[0, 1], frequencies=[0.5, 0.5]),
            ["trossulem"],
            "trossulem",
        ),
        (make_constant(), ["categories"], "categories"),
        (make_mvm(), ["frequencies", "possible_missing_values"], "frequencies"),
        (make_datetime(), ["hour_meta", "year_meta"], "hour_meta"),
    ],
    ids=lambda v: type(v).__name__ if isinstance(v, Meta) else None,
)
def test_from_dict_reports_the_first_missing_key(meta, removed, expected):
    config = meta.get_config()
    for key in removed:
        del config[key]
    with pytest.raises(KeyError, match=expected):
        type(meta).from_dict(config)


@pytest.mark.parametrize("cls", [AffineMeta, CategoricalMeta, BooleanMeta, ConstantMeta, DatetimeMeta])
def test_minimal_record_and_nature(cls):
    meta = cls(name="m", observed_dtype=ColumnType.STRING)
    assert meta.trossulem is None
    assert meta.observed_dtype is ColumnType.STRING
    expected = Nature.CONTINUOUS if cls in (AffineMeta, DatetimeMeta) else Nature.CATEGORICAL
    assert meta.nature is expected
    other = Nature.CATEGORICAL if expected is Nature.CONTINUOUS else Nature.CONTINUOUS
    with pytest.raises(ValidationError, match="nature"):
        cls(name="m", observed_dtype=ColumnType.STRING, nature=other)


def test_the_base_describes_no_column():
    with pytest.raises(ValidationError, match="Meta is the base of the meta classes"):
        Meta(name="m", observed_dtype=ColumnType.STRING, nature=Nature.CATEGORICAL)


def test_extra_keys_are_ignored():
    meta = CategoricalMeta(
        name="c", observed_dtype="integer", categories=[1, 2], frequencies=[1, 0], __class__="ConstantMeta", other=1
    )
    assert meta.frequencies == [1.0, 0.0]
    assert meta.observed_dtype is ColumnType.INTEGER


def test_sub_metas_are_shared_not_copied():
    mvm = make_mvm()
    affine = make_affine(trossulem=mvm)
    assert affine.trossulem is mvm
    hour = make_categorical("t_hour", categories=[0, 1])
    meta = make_datetime(unix_meta=affine, hour_meta=hour)
    assert meta.unix_meta is affine and meta.hour_meta is hour


# -- missing-value meta ---------------------------------------------------------------


def test_missing_value_meta_properties():
    meta = make_mvm()
    assert meta.categories is meta.missing_value_indices
    assert meta.num_categories == 2
    assert meta.observed_dtype is ColumnType.BOOLEAN
    assert meta.nature is Nature.CATEGORICAL
    assert list(meta.get_config())[4:] == [
        "missing_value_indices",
        "frequencies",
        "proportion_missing",
        "possible_missing_values",
    ]


@pytest.mark.parametrize(
    "overrides, message",
    [
        (dict(missing_value_indices=[1, 1]), "Missing value indices must be unique."),
        (dict(frequencies=[0.5, 0.4]), "The frequencies must sum to one, got 0.9."),
        (dict(frequencies=[1.0000001]), "The frequencies must sum to one, got 1.0000001."),
        (dict(frequencies=[float("nan"), 1.0]), "The frequencies must sum to one, got nan."),
        (dict(frequencies=[1.0]), "The number of frequencies must be equal to the number of missing values."),
        (dict(proportion_missing=1.5), "less than or equal to 1"),
        (dict(proportion_missing=-0.1), "greater than or equal to 0"),
        (dict(possible_missing_values=[]), "at least 1 items"),
        (dict(frequencies=[]), "at least 1 items"),
        (dict(frequencies=[1.5, -0.5]), "must not be negative, but the one at position 1 is -0.5"),
        (dict(observed_dtype=ColumnType.STRING), "observed_dtype"),
        (dict(trossulem=make_mvm()), "trossulem"),
    ],
)
def test_missing_value_meta_refuses(overrides, message):
    with pytest.raises(ValidationError, match=re.escape(message)):
        make_mvm(**overrides)


def test_missing_value_meta_reports_field_errors_only():
    with pytest.raises(ValidationError) as info:
        make_mvm(frequencies=[0.5, 0.4])
    assert len(info.value.errors()) == 1
    assert "number of frequencies" not in str(info.value)


@pytest.mark.parametrize(
    "overrides",
    [
        dict(missing_value_indices=[1], frequencies=[1.00000002]),
        dict(missing_value_indices=[1, 2, 3, 4], frequencies=[0.25, 0.25, 0.25, 0.2500001]),
        dict(possible_missing_values=[None, "", -1]),
        dict(proportion_missing=0),
        dict(proportion_missing=1),
    ],
)
def test_missing_value_meta_accepts(overrides):
    make_mvm(**overrides)


def test_missing_value_meta_from_dict_fixes_its_own_fields():
    config = make_mvm().get_config()
    config["observed_dtype"] = ColumnType.STRING
    config["trossulem"] = {"anything": 1}
    meta = MissingValueMeta.from_dict(config)
    assert meta.trossulem is None and meta.observed_dtype is ColumnType.BOOLEAN


# -- affine meta ----------------------------------------------------------------------


def test_affine_quantiles_unset_then_set():
    meta = AffineMeta(name="a", observed_dtype=ColumnType.DOUBLE)
    assert meta.quantiles_ is None and meta.min_value is None and meta.intervals is None
    for read in (lambda: meta.quantiles, meta.get_config):
        with pytest.raises(ValueError, match=re.escape(NOT_SET.format("quantiles"))):
            read()
    meta.set_quantiles([0.0, 1.0])
    assert meta.quantiles == [0.0, 1.0]
    assert list(meta.get_config())[-3:] == ["quantiles", "intervals", "min_value"]


def test_affine_grid_round_trip_and_configurations_without_one():
    meta = make_affine(observed_dtype=ColumnType.LONG, grid_step=60.0, grid_origin=30.0)
    config = meta.get_config()
    assert (config["grid_step"], config["grid_origin"]) == (60.0, 30.0)
    assert AffineMeta.from_dict(config) == meta
    del config["grid_step"], config["grid_origin"]
    older = AffineMeta.from_dict(config)
    assert older.grid_step is None and older.grid_origin is None and older.quantiles == meta.quantiles


@pytest.mark.parametrize("bad", [None, (0.0, 1.0)])
def test_affine_set_quantiles_takes_a_list(bad):
    meta = make_affine()
    message = f"Argument 'quantiles' has incorrect type (expected list, got {type(bad).__name__})"
    with pytest.raises(TypeError, match=re.escape(message)):
        meta.set_quantiles(bad)
    assert meta.quantiles == [0.0, 0.5, 1.0]


@pytest.mark.parametrize(
    "kwargs, accepted",
    [
        (dict(intervals=[]), False),
        (dict(quantiles=[]), False),
        (dict(quantiles=["high"]), False),
        (dict(intervals=None, quantiles=None), True),
        (dict(intervals=[2], min_value=0), True),
        (dict(quantiles=[0.0, 0.0, 1.0]), True),
        (dict(quantiles=[float("nan")] * 3), True),
        (dict(quantiles=[0.0, 2.0, 1.0]), False),
    ],
)
def test_affine_constraints(kwargs, accepted):
    if accepted:
        make_affine(**kwargs)
    else:
        with pytest.raises(ValidationError):
            make_affine(**kwargs)


# -- categorical and boolean metas ----------------------------------------------------


@pytest.mark.parametrize(
    "categories, frequencies, error",
    [
        (["a", "b"], [0.5, 0.5], None),
        (["a", "b"], [1, 0], None),
        (["a", "b"], [0.5, 0.50000005], None),
        (["a", "b", "c"], [0.7, -0.2, 0.5], "frequencies of CategoricalMeta 'c' must not be negative"),
        (["a", "b"], [1.0, -0.0], None),
        (["a", "a"], [0.5, 0.5], None),
        (["a", "b"], [0.4, 0.4], "frequencies used to create CategoricalMeta 'c' do not sum to 1"),
        (
            ["a", "b", "c"],
            [0.5, 0.5],
            "len of frequencies and categories used to create CategoricalMeta 'c' are not equal",
        ),
        (["a", "b", "c"], [0.2, 0.2], "frequencies used to create CategoricalMeta 'c' do not sum to 1"),
        (["a"], [0.5, 0.5], "at least 2 items"),
        (None, [0.4, 0.6], None),
        (None, [0.4, 0.4], "do not sum to 1"),
    ],
)
def test_categorical_validation(categories, frequencies, error):
    build = lambda: CategoricalMeta(  # noqa: E731
        name="c", observed_dtype=ColumnType.STRING, categories=categories, frequencies=frequencies
    )
    if error is None:
        meta = build()
        assert all(type(f) is float for f in meta.frequencies_)
    else:
        with pytest.raises(ValidationError, match=re.escape(error)) as info:
            build()
        assert len(info.value.errors()) == 1


def test_categorical_unset_then_set():
    meta = CategoricalMeta(name="c", observed_dtype=ColumnType.STRING)
    for read in (lambda: meta.categories, lambda: meta.num_categories, meta.get_config):
        with pytest.raises(ValueError, match=re.escape(NOT_SET.format("categories"))):
            read()
    meta.set_categories(["a", "b"])
    with pytest.raises(ValueError, match=re.escape(NOT_SET.format("frequencies"))):
        meta.get_config()
    meta.set_frequencies([0.25, 0.75])
    assert meta.num_categories == 2
    config = meta.get_config()
    assert list(config)[-2:] == ["categories", "frequencies"]
    assert config["categories"] is meta.categories


@pytest.mark.parametrize(
    "frequencies, error",
    [
        ([0.3, 0.7], None),
        ([0.5, 0.49999999], None),
        ([0.3, 0.6], "frequencies used to create BooleanMeta 'b' do not sum to 1"),
        ([0.5, 0.4999998], "frequencies used to create BooleanMeta 'b' do not sum to 1"),
        ([0.2, 0.3, 0.5], "at most 2 items"),
        ([1.25, -0.25], "frequencies of BooleanMeta 'b' must not be negative, but the one at position 1 is -0.25"),
        (None, None),
    ],
)
def test_boolean_validation(frequencies, error):
    build = lambda: BooleanMeta(  # noqa: E731
        name="b", observed_dtype=ColumnType.BOOLEAN, categories=[False, True], frequencies=frequencies
    )
    if error is None:
        build()
    else:
        with pytest.raises(ValidationError, match=re.escape(error)) as info:
            build()
        assert len(info.value.errors()) == 1


def test_boolean_needs_two_categories_and_reports_categories_first():
    with pytest.raises(ValidationError, match="at least 2 items"):
        BooleanMeta(name="b", observed_dtype=ColumnType.BOOLEAN, categories=[True])
    meta = BooleanMeta(name="b", observed_dtype=ColumnType.BOOLEAN)
    with pytest.raises(ValueError, match=re.escape(NOT_SET.format("categories"))):
        meta.get_config()
    meta.set_categories([True, False])
    with pytest.raises(ValueError, match=re.escape(NOT_SET.format("frequencies"))):
        meta.frequencies
    meta.set_frequencies([0.9, 0.1])
    assert list(meta.get_config())[-2:] == ["categories", "frequencies"]


@pytest.mark.parametrize("setter, argument", [("set_categories", "categories"), ("set_frequencies", "frequencies")])
def test_boolean_setters_take_a_list(setter, argument):
    meta = BooleanMeta(name="b", observed_dtype=ColumnType.BOOLEAN)
    with pytest.raises(TypeError, match=re.escape(f"Argument '{argument}' has incorrect type (expected list, got tuple)")):
        getattr(meta, setter)((True, False))


# -- constant meta --------------------------------------------------------------------


@pytest.mark.parametrize("categories, accepted", [(["x"], True), ([None], True), ([], False), (["x", "y"], False)])
def test_constant_holds_exactly_one_value(categories, accepted):
    if accepted:
        assert make_constant(value=categories[0]).categories == categories
    else:
        with pytest.raises(ValidationError, match="items"):
            ConstantMeta(name="k", observed_dtype=ColumnType.STRING, categories=categories)


def test_constant_unset_set_and_wrong_types():
    meta = ConstantMeta(name="k", observed_dtype=ColumnType.STRING)
    for read in (lambda: meta.categories, meta.get_config):
        with pytest.raises(ValueError, match=re.escape(NOT_SET.format("categories"))):
            read()
    for bad in [("x",), None]:
        with pytest.raises(TypeError, match="Argument 'categories' has incorrect type"):
            meta.set_categories(bad)
    assert meta.categories_ is None
    meta.set_categories(["x"])
    assert meta.get_config()["categories"] == ["x"]
    # Only a write that bypasses validation can store another type; reading it is refused.
    meta.__dict__["categories_"] = ("x",)
    with pytest.raises(TypeError, match="Expected list, got tuple"):
        meta.categories


def test_constant_from_dict_ignores_frequencies():
    config = make_constant().get_config()
    config["frequencies"] = [1.0]
    assert ConstantMeta.from_dict(config) == make_constant()


# -- datetime meta --------------------------------------------------------------------

LIMIT_PREFIXES = {
    "hour_meta": "Categories used to create hour_meta of datetime meta not within allowed range of 0-23: ",
    "dow_meta": "Categories used to create dow_meta not within allowed range of 0-7: ",
    "day_meta": "Categories used to create day_meta not within allowed range of 1-31: ",
    "month_meta": "Categories used to create month_meta not within allowed range of 1-12: ",
}


@pytest.mark.parametrize(
    "field, categories, shown",
    [
        ("hour_meta", [0, 23], None),
        ("hour_meta", [24, 0], "{0, 24}"),
        ("hour_meta", [5, 24], "{5, 24}"),
        ("dow_meta", [0, 7], None),
        ("dow_meta", [1, 8], "{1, 8}"),
        ("day_meta", [1, 31], None),
        ("day_meta", [0, 5], "{0, 5}"),
        ("day_meta", [5, 32], "{5, 32}"),
        ("month_meta", [1, 12], None),
        ("month_meta", [3.0, 4], None),
        ("month_meta", [0, 1], "{0, 1}"),
        ("month_meta", [1, 13], "{1, 13}"),
        ("month_meta", ["3", 4], ""),
        ("year_meta", [-5, 99999], None),
    ],
)
def test_datetime_calendar_limits(field, categories, shown):
    # shown: None when accepted, else the set display after the prefix ("" when unordered).
    sub_meta = make_categorical(f"t_{field}", categories=categories)
    if shown is None:
        make_datetime(**{field: sub_meta})
    else:
        with pytest.raises(ValidationError, match=re.escape(LIMIT_PREFIXES[field] + shown)):
            make_datetime(**{field: sub_meta})


def test_datetime_reports_the_first_failing_calendar_meta():
    with pytest.raises(ValidationError) as info:
        make_datetime(hour_meta=make_constant("h", 30), month_meta=make_constant("m", 30))
    assert "hour_meta" in str(info.value) and "month_meta" not in str(info.value)
    assert len(info.value.errors()) == 1


def test_datetime_tests_a_constant_and_skips_unset_categories():
    with pytest.raises(ValidationError, match=re.escape(LIMIT_PREFIXES["day_meta"] + "{0}")):
        make_datetime(day_meta=make_constant("d", 0))
    make_datetime(day_meta=CategoricalMeta(name="d", observed_dtype=ColumnType.INTEGER))


@pytest.mark.parametrize("field", ["unix_meta", "dow_meta", "day_meta", "month_meta", "year_meta"])
def test_datetime_unset_sub_meta(field):
    meta = make_datetime(**{field: None})
    message = re.escape(NOT_SET.format(field))
    with pytest.raises(ValueError, match=message):
        getattr(meta, field)
    with pytest.raises(ValueError, match=message):
        meta.get_config()


def test_datetime_setters_complete_a_meta():
    meta = DatetimeMeta(name="t", observed_dtype=ColumnType.DATE)
    full = make_datetime(ColumnType.DATE)
    meta.set_unix_meta(full.unix_meta)
    for feature in ("dow", "day", "month", "year"):
        getattr(meta, f"set_{feature}_meta")(getattr(full, f"{feature}_meta"))
    assert meta.get_config() == full.get_config()


def test_datetime_config_keeps_sub_meta_classes():
    meta = make_datetime(ColumnType.DATE)
    config = meta.get_config()
    assert config["hour_meta"] is None
    assert list(config)[4:] == [
        "unix_meta", "hour_meta", "dow_meta", "day_meta", "month_meta", "year_meta", "grid_step", "grid_origin"
    ]
    rebuilt = DatetimeMeta.from_dict(config)
    assert rebuilt.hour_meta is None
    assert type(rebuilt.year_meta) is ConstantMeta and type(rebuilt.dow_meta) is CategoricalMeta
    assert type(rebuilt.unix_meta) is AffineMeta


def test_datetime_nested_configs_are_parsed_by_their_fields():
    config = make_datetime().get_config()
    config["dow_meta"]["__class__"] = "ConstantMeta"
    config["year_meta"]["__class__"] = "CategoricalMeta"
    rebuilt = DatetimeMeta.from_dict(config)
    assert type(rebuilt.dow_meta) is CategoricalMeta and type(rebuilt.year_meta) is ConstantMeta


def test_the_checks_hold_when_assertions_are_disabled():
    # Each check is an explicit raise, so it runs under -O as well.
    script = textwrap.dedent(
        """
        from brevanta3.column_type import ColumnType
        from brevanta3.meta import BooleanMeta, CategoricalMeta, ConstantMeta, DatetimeMeta
        config = ConstantMeta(name="m", observed_dtype="integer", categories=[1]).get_config()
        config["__class__"] = "CategoricalMeta"
        for build in (
            lambda: CategoricalMeta(name="c", observed_dtype="string", categories=[1, 2, 3], frequencies=[0.4, 0.4]),
            lambda: BooleanMeta(name="b", observed_dtype="boolean", categories=[0, 1], frequencies=[0.4, 0.4]),
            lambda: DatetimeMeta(
                name="t", observed_dtype="date", month_meta=ConstantMeta(name="m", observed_dtype="integer", categories=[13])
            ),
            lambda: ConstantMeta.from_dict(config),
        ):
            try:
                build()
                print("accepted")
            except (AssertionError, ValueError) as error:
                print("refused")
        """
    )
    result = subprocess.run(
        [sys.executable, "-O", "-c", script], capture_output=True, text=True, timeout=120, env=None
    )
    assert result.stdout.split() == ["refused"] * 4, result.stderr[-2000:]


@pytest.mark.parametrize(
    "meta, field, read",
    [
        (make_affine(), "quantiles_", lambda m: m.quantiles),
        (
            BooleanMeta(name="b", observed_dtype=ColumnType.BOOLEAN, categories=[0, 1], frequencies=[0.5, 0.5]),
            "categories_",
            lambda m: m.categories,
        ),
        (
            BooleanMeta(name="b", observed_dtype=ColumnType.BOOLEAN, categories=[0, 1], frequencies=[0.5, 0.5]),
            "frequencies_",
            lambda m: m.frequencies,
        ),
        (make_mvm(), "missing_value_indices", lambda m: m.categories),
        (make_mvm(), "missing_value_indices", lambda m: m.num_categories),
    ],
)
def test_typed_list_results(meta, field, read):
    # Only a write that bypasses validation can store another type; reading it is refused.
    meta.__dict__[field] = tuple(meta.__dict__[field])
    with pytest.raises(TypeError, match="Expected list, got tuple"):
        read(meta)


def test_missing_value_meta_config_must_be_a_dict(monkeypatch):
    monkeypatch.setattr(Meta, "get_config", lambda self: collections.OrderedDict(name=self.name))
    with pytest.raises(TypeError, match="Expected dict, got (collections.)?OrderedDict"):
        make_mvm().get_config()
