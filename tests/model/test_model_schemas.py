import pydantic.v1 as pydantic
import pytest

from brevanta3.model.models import (
    DeepTableModelSchema,
    EnumerationModel,
    EnumerationModelSchema,
    ModelSchema,
    SamplingModel,
    SamplingModelSchema,
)

from .conftest import affine, categorical, collection


def test_defaults():
    deep = DeepTableModelSchema(columns=["a"])
    assert (deep.name, deep.type, deep.engine) == (None, "DeepTableModel", "HighDimEngine")
    enumeration = EnumerationModelSchema(columns=["a"])
    assert (enumeration.start, enumeration.step, enumeration.type) == (1, 1, "EnumerationModel")
    assert SamplingModelSchema(columns=[]).type == "SamplingModel"


@pytest.mark.parametrize("schema", [DeepTableModelSchema, EnumerationModelSchema, SamplingModelSchema])
def test_repeated_columns_are_refused_naming_the_class(schema):
    with pytest.raises(pydantic.ValidationError, match=rf"Got repeated column names in Model {schema.__name__}\. Got \['a', 'b', 'a'\]\."):
        schema(columns=["a", "b", "a"])


def test_type_is_fixed_and_unknown_keys_are_ignored():
    with pytest.raises(pydantic.ValidationError):
        SamplingModelSchema(columns=["a"], type="DeepTableModel")
    assert not hasattr(SamplingModelSchema(columns=["a"], engine="HighDimEngine"), "engine")


def test_the_base_is_abstract():
    with pytest.raises(TypeError):
        ModelSchema(columns=["a"])
    assert ModelSchema.get_subclasses()[:3] == (DeepTableModelSchema, EnumerationModelSchema, SamplingModelSchema)
    assert SamplingModelSchema.get_subclasses() == ()


@pytest.mark.parametrize("engine", ["ResNet", "DEFAULT_TF_DTYPE", "zarkuleon", "NoSuchEngine", "__class__"])
def test_engine_names_only_engine_classes(engine):
    # Refused as the schema is made: nothing that is not an engine layer class is ever called.
    with pytest.raises(ValueError, match=f"'{engine}' is not an engine"):
        DeepTableModelSchema(columns=["a"], engine=engine)


def test_engine_none_means_the_default_engine():
    assert DeepTableModelSchema(columns=["a"], engine=None).engine is None


def test_simple_schemas_build_their_models():
    enumeration = EnumerationModelSchema(columns=["id"], start=7, step=3, name="ids").get_model(
        ravinoxe=collection(affine("id"))
    )
    assert isinstance(enumeration, EnumerationModel)
    assert (enumeration.start, enumeration.step, enumeration.name) == (7, 3, "ids")
    sampling = SamplingModelSchema(columns=["c"]).get_model(ravinoxe=collection(categorical("c")))
    assert isinstance(sampling, SamplingModel) and sampling.name == "SamplingModel"


def test_step_zero_passes_the_schema_and_fails_in_the_model():
    schema = EnumerationModelSchema(columns=["id"], step=0)
    with pytest.raises(AssertionError, match="step=0"):
        schema.get_model(ravinoxe=collection(affine("id")))


def test_get_config_keeps_only_the_given_columns():
    model = SamplingModelSchema(columns=["b"]).get_model(ravinoxe=collection(categorical("b")))
    assert ModelSchema.get_config(model, collection(categorical("b"), categorical("c"))) == {
        "columns": ["b"],
        "type": "SamplingModel",
        "name": "SamplingModel",
    }
    assert ModelSchema.get_config(model, collection(categorical("c")))["columns"] == []
    enumeration = EnumerationModel(collection(affine("id")), start=4, step=2)
    config = EnumerationModelSchema.get_config(enumeration, collection(affine("id")))
    assert list(config.items()) == [
        ("columns", ["id"]),
        ("type", "EnumerationModel"),
        ("name", "EnumerationModel"),
        ("start", 4),
        ("step", 2),
    ]
