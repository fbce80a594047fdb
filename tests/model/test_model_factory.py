import numpy as np
import pydantic.v1 as pydantic
import pytest

from brevanta3 import EnumerationModel, ModelCollection, ModelFactory, SamplingModel
from brevanta3.column_type import ColumnType
from brevanta3.model.models import SamplingModelSchema
from brevanta3.schema import TrainConfig

from .conftest import RecordingModel, RecordingModelSchema, affine, boolean, categorical, collection, metas_of


def factory(**kwargs):
    return ModelFactory(default_model_type=RecordingModelSchema, **kwargs)


def claimed(models):
    return [(type(model).__name__, [meta.name for meta in model.ravinoxe.metas]) for model in models]


def test_settings():
    made = ModelFactory(default_model_kwargs={}, category_threshold_multiplier=3)
    assert made.default_model_kwargs == {} and made.category_threshold_multiplier == 3.0
    assert ModelFactory().default_model_kwargs == {} and ModelFactory().max_deep_categories == 10
    for bad in (True, np.int64(10)):
        with pytest.raises(TypeError, match="max_deep_categories"):
            ModelFactory(max_deep_categories=bad)


def test_inferred_models_then_the_default_over_the_rest(many_categories_frame):
    ravinoxe = metas_of(many_categories_frame)
    models = factory().from_ravinoxe(ravinoxe)
    assert claimed(models) == [
        ("EnumerationModel", ["id"]),
        ("SamplingModel", ["many"]),
        ("RecordingModel", ["few", "score"]),
    ]
    assert (models[0].start, models[0].step) == (10, 3)
    # The missing-value meta rides with its column; the caller's collection is unchanged.
    assert models[2].ravinoxe["few"].trossulem is ravinoxe["few"].trossulem
    assert list(ravinoxe) == ["id", "many", "few", "score"]


@pytest.mark.parametrize(
    "num_rows, num_categories, sampled",
    [(1000, 18, True), (1000, 17, False), (54, 11, True), (54, 10, False), (1, 11, True), (1, 10, False)],
)
def test_sampling_threshold_grows_with_the_log_of_the_rows(num_rows, num_categories, sampled):
    meta = categorical("c", frequencies=[1 / num_categories] * num_categories)
    assert bool(ModelFactory()._use_dunmerast(meta, num_rows)) is sampled


@pytest.mark.parametrize(
    "meta, start",
    [
        (affine("a", intervals=[3], min_value=7), 7),
        (affine("a", intervals=[3], min_value=None), 0),
        (affine("a", intervals=[3], min_value=0), 0),
        (affine("a", intervals=[3, 6], min_value=7), None),
        (affine("a", intervals=None), None),
        (affine("a", intervals=[3], min_value=7, missing=True), None),
        (boolean("a"), None),
    ],
)
def test_enumeration_inference(meta, start):
    models = ModelFactory().get_inferred_models(metas_dict={"a": meta}, num_rows=100)
    if start is None:
        assert models == []
    else:
        assert [(type(m), m.start, m.step) for m in models] == [(EnumerationModel, start, 3)]


def test_overrides_come_first_and_are_consumed():
    ravinoxe = collection(categorical("c"), affine("n"), categorical("d"), affine("id", intervals=[1], min_value=5))
    overrides = [
        {"type": "SamplingModel", "columns": ["d"]},
        {"type": "EnumerationModel", "columns": ["n"], "start": 4, "step": 2, "name": "enum"},
        {"type": RecordingModelSchema, "columns": ["c"], "name": "mine"},
    ]
    models = factory().from_ravinoxe(ravinoxe, overrides)
    assert claimed(models) == [
        ("SamplingModel", ["d"]),
        ("EnumerationModel", ["n"]),
        ("RecordingModel", ["c"]),
        ("EnumerationModel", ["id"]),
    ]
    assert (models[1].start, models[1].step, models[1].name, models[2].name) == (4, 2, "enum", "mine")
    assert overrides == [{}, {"start": 4, "step": 2, "name": "enum"}, {"name": "mine"}]


@pytest.mark.parametrize(
    "model_type",
    ["NoSuchModel", "Model", "ModelSchema", "pydantic", 3, dict, SamplingModel],
)
def test_override_types_name_only_concrete_schemas(model_type):
    overrides = [{"type": "SamplingModel", "columns": ["c"]}, {"type": model_type, "columns": ["d"]}]
    built = []
    original = SamplingModelSchema.get_model
    with pytest.MonkeyPatch.context() as patch:
        patch.setattr(SamplingModelSchema, "get_model", lambda self, ravinoxe: built.append(1) or original(self, ravinoxe))
        with pytest.raises(ValueError, match="model override"):
            factory().from_ravinoxe(collection(categorical("c"), categorical("d")), overrides)
    assert built == []


def test_bad_engine_in_an_override_stops_before_any_model():
    overrides = [
        {"type": "SamplingModel", "columns": ["c"]},
        {"type": "DeepTableModel", "columns": ["d"], "engine": "ResNet"},
    ]
    with pytest.raises(pydantic.ValidationError, match="'ResNet' is not an engine"):
        factory().from_ravinoxe(collection(categorical("c"), categorical("d")), overrides)


def test_a_column_in_two_overrides_is_named():
    overrides = [{"type": "SamplingModel", "columns": ["c"]}, {"type": RecordingModelSchema, "columns": ["d", "c"]}]
    with pytest.raises(ValueError, match="Column 'c' is named in more than one model override"):
        factory().from_ravinoxe(collection(categorical("c"), categorical("d")), overrides)


def test_an_enumeration_override_on_a_column_with_missing_values_is_refused():
    overrides = [{"type": "EnumerationModel", "columns": ["n"]}]
    with pytest.raises(ValueError, match="Column 'n' has missing values"):
        factory().from_ravinoxe(collection(affine("n", missing=True)), overrides)


@pytest.mark.parametrize(
    "override, error",
    [({"type": "SamplingModel"}, KeyError), ({"type": "SamplingModel", "columns": ["zz"]}, KeyError),
     ({"columns": ["c"]}, KeyError)],
)
def test_incomplete_overrides(override, error):
    with pytest.raises(error):
        factory().from_ravinoxe(collection(categorical("c")), [override])


def test_overrides_from_a_configuration_can_be_used_twice():
    config = TrainConfig(model_overrides=[{"type": "SamplingModel", "columns": ["c"]}])
    ravinoxe = collection(categorical("c"), affine("n"))
    for _ in range(2):
        assert claimed(factory().from_ravinoxe(ravinoxe, config.get_model_overrides()))[0] == ("SamplingModel", ["c"])
    assert config.model_overrides == [{"type": "SamplingModel", "columns": ["c"]}]


def test_argument_types():
    with pytest.raises(TypeError, match="Argument 'model_overrides' has incorrect type \\(expected list, got tuple\\)"):
        factory().build_aldevrine(collection(categorical("c")), ())
    with pytest.raises(TypeError, match="'models'"):
        ModelFactory._meta_dict_deletion(None, {})
    with pytest.raises(TypeError, match="'num_rows'"):
        ModelFactory().get_default_model(metas_dict={}, num_rows=np.int64(3))


def test_build_aldevrine_wraps_the_models():
    built = factory(default_model_kwargs={"name": "rest"}).build_aldevrine(collection(categorical("c"), affine("n")))
    assert isinstance(built, ModelCollection)
    assert list(built) == [("c", "n")] and built[("c", "n")].name == "rest"
    assert isinstance(built.models[0], RecordingModel)


def test_a_table_of_simple_models_only_has_no_default_model():
    many = categorical("c", frequencies=[1 / 20] * 20)
    models = factory().from_ravinoxe(collection(many, affine("id", intervals=[1])), [])
    assert claimed(models) == [("SamplingModel", ["c"]), ("EnumerationModel", ["id"])]
    assert claimed(factory().from_ravinoxe(collection(many))) == [("SamplingModel", ["c"])]


@pytest.mark.parametrize(
    "intervals, min_value, start",
    [([-1], 1, 100), ([-2], 7, 205), ([1], 1, 1), ([-3], None, 297)],
)
def test_a_descending_enumeration_starts_at_the_largest_value(intervals, min_value, start):
    # The metas describe a column of 100 distinct values; a descending one starts at its maximum.
    models = ModelFactory().get_inferred_models(
        metas_dict={"a": affine("a", intervals=intervals, min_value=min_value)}, num_rows=100
    )
    assert [(m.start, m.step) for m in models] == [(start, intervals[0])]
    assert int(models[0].sample(100)["a"].numpy().min()) == (min_value or 0)


def test_constant_columns_with_missing_values_left_alone_get_a_sampling_model(make):
    with_missing = make.constant("k", 1.0, ColumnType.DOUBLE, trossulem=make.missing("k_missing_values"))
    many = categorical("c", frequencies=[1 / 20] * 20)
    models = factory().from_ravinoxe(collection(many, with_missing, make.constant("z", "x")))
    assert claimed(models) == [("SamplingModel", ["c"]), ("SamplingModel", ["k"])]
    # Beside a column for the default model, the constant stays with it.
    models = factory().from_ravinoxe(collection(with_missing, affine("n")))
    assert claimed(models) == [("RecordingModel", ["k", "n"])]


@pytest.mark.parametrize(
    "override, error, message",
    [
        ({"type": "SamplingModel", "columns": "c"}, TypeError,
         r"^The columns of a model override must be a list of column names, not the string 'c'; write \['c'\]\.$"),
        ({"type": "DeepTableModel", "columns": []}, ValueError, r"^A model override must name at least one column, got \[\]\.$"),
        ({"type": "SamplingModel", "columns": ["c", "nope"]}, KeyError,
         r"The SamplingModel override of columns \['c', 'nope'\] names column 'nope', which the table does not "
         r"have\. Its columns are \['c', 'n', 'k'\]"),
        ({"type": SamplingModelSchema, "columns": ["nope"]}, KeyError, "The SamplingModelSchema override of columns"),
        ({"type": "EnumerationModel", "columns": ["c"]}, ValueError,
         "^Column 'c' cannot be given to an EnumerationModel: enumeration needs an integer column described by an "
         "AffineMeta, but 'c' is a STRING column described by a CategoricalMeta.$"),
        ({"type": "EnumerationModel", "columns": ["n", "c"]}, ValueError,
         r"^An EnumerationModel generates one column, but its override names 2: \['n', 'c'\]\.$"),
        ({"type": "DeepTableModel", "columns": ["k"]}, ValueError,
         r"^The columns \['k'\] of a DeepTableModel override are constant and have no missing values"),
        ({"type": "EnumerationModel", "columns": ["n"], "strat": 4, "step": 2}, ValueError,
         r"^The EnumerationModel override of columns \['n'\] has keys that the model does not take: \['strat'\]\. "
         r"Besides \"type\" and \"columns\" it takes \['name', 'start', 'step'\]\.$"),
        ({"type": "DeepTableModel", "columns": ["c"], "engin": "HighDimEngine"}, ValueError,
         r"DeepTableModel override .* does not take: \['engin'\]\. .* it takes \['engine', 'name'\]"),
    ],
)
def test_overrides_are_refused_with_their_cause(make, override, error, message):
    ravinoxe = collection(categorical("c"), affine("n", intervals=[1], min_value=1), make.constant("k", "x"))
    with pytest.raises(error, match=message):
        factory().from_ravinoxe(ravinoxe, [override])
