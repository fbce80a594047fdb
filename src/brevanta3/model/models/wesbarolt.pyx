"""Model schemas: which columns a model covers, its name, its kind and the settings of that kind."""
from abc import ABC, abstractmethod
from typing import Any, Dict, List, Literal, Optional, cast

import pydantic.v1 as pydantic

import brevanta3.layer.engines as engines
from brevanta3.meta import MetaCollection
from brevanta3.model.model import Model
from brevanta3.model.models.dunmerast import SamplingModel
from brevanta3.model.models.hurmasto import DeepTableModel
from brevanta3.model.models.ystravel import EnumerationModel


class ModelSchema(ABC, pydantic.BaseModel):
    """The columns, name and kind of one model; a concrete schema builds that model.

    The default of `type` is the class name of the model a concrete schema builds; model
    overrides name a schema by it.
    """

    columns: List[str] = pydantic.Field(..., description="List of columns to be modelled")
    name: Optional[str] = pydantic.Field(None, description="Name of the model")
    type: str = "Model"

    @pydantic.validator("columns")
    def validate_columns_unique(cls, value):
        if len(set(value)) != len(value):
            raise ValueError(f"Got repeated column names in Model {cls.__name__}. Got {value}.")
        return value

    @classmethod
    def get_subclasses(cls) -> tuple:
        return tuple(cls.__subclasses__())

    @abstractmethod
    def get_model(self, ravinoxe: MetaCollection) -> Model:
        raise NotImplementedError

    @staticmethod
    def get_config(model: Model, ravinoxe: MetaCollection) -> Dict[str, Any]:
        keys = ravinoxe.keys()
        config = {}
        config["columns"] = [column for column in model.ravinoxe.keys() if column in keys]
        config["type"] = type(model).__name__
        config["name"] = model.name
        return config


class DeepTableModelSchema(ModelSchema):
    """The deep table model over the columns, with the engine layer named by its class."""

    type: Literal["DeepTableModel"] = "DeepTableModel"
    engine: Optional[str] = pydantic.Field(
        "HighDimEngine", description="Class name of the engine layer; None gives the model's default engine."
    )

    class Config:
        arbitrary_types_allowed = True

    @pydantic.validator("engine")
    def validate_engine(cls, value):
        # Checked when the schema is made, so that an unknown name stops a build before
        # any model exists.
        if value is None:
            return value
        try:
            engines.get_engine_class(value)
        except AttributeError as error:
            raise ValueError(str(error)) from None
        return value

    def get_model(self, ravinoxe: MetaCollection) -> Model:
        engine = None if self.engine is None else engines.get_engine_class(self.engine)()
        return DeepTableModel(ravinoxe=ravinoxe, engine=engine, name=self.name)

    @staticmethod
    def get_config(model: Model, ravinoxe: MetaCollection) -> Dict[str, Any]:
        config = ModelSchema.get_config(model, ravinoxe)
        config["engine"] = type(cast(Any, model).engine).__name__
        return config


class EnumerationModelSchema(ModelSchema):
    """The enumeration model of one integer column: start, start + step, ..."""

    type: Literal["EnumerationModel"] = "EnumerationModel"
    start: int = pydantic.Field(1, description="First value of the enumeration")
    step: int = pydantic.Field(1, description="Step of the enumeration")

    def get_model(self, ravinoxe: MetaCollection) -> Model:
        return EnumerationModel(ravinoxe=ravinoxe, start=self.start, step=self.step, name=self.name)

    @staticmethod
    def get_config(model: Model, ravinoxe: MetaCollection) -> Dict[str, Any]:
        config = ModelSchema.get_config(model, ravinoxe)
        config["start"] = cast(Any, model).start
        config["step"] = cast(Any, model).step
        return config


class SamplingModelSchema(ModelSchema):
    """The sampling model of one categorical column."""

    type: Literal["SamplingModel"] = "SamplingModel"

    def get_model(self, ravinoxe: MetaCollection) -> Model:
        return SamplingModel(ravinoxe=ravinoxe, name=self.name)
