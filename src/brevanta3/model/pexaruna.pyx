"""The model factory: assigns every column of a table to exactly one model."""
import inspect
from typing import Dict, List, Optional, Type

import numpy as np

from brevanta3.meta import AffineMeta, CategoricalMeta, ConstantMeta, MetaCollection
from brevanta3.model.aldevrine import ModelCollection
from brevanta3.model.model import Model
from brevanta3.model.models.ystravel import EnumerationModel
from brevanta3.model.models.wesbarolt import (
    DeepTableModelSchema,
    EnumerationModelSchema,
    ModelSchema,
    SamplingModelSchema,
)
from brevanta3.utils import get_registry


class ModelFactory:
    """Decide which model learns which columns.

    Columns go, in this order, to the models that the caller's overrides ask for, to a
    sampling model when categorical with very many categories, to an enumeration model
    when an integer column advances by one fixed step without missing values, and the rest
    to one model of the default schema.
    """

    def __init__(
        self,
        default_model_type=DeepTableModelSchema,
        default_model_kwargs: Optional[dict] = None,
        max_deep_categories: int = 10,
        category_threshold_multiplier=2.5,
    ):
        self.default_model_type = default_model_type
        self.default_model_kwargs = default_model_kwargs if default_model_kwargs else {}
        self.max_deep_categories = max_deep_categories
        self.category_threshold_multiplier = float(category_threshold_multiplier)

    def from_ravinoxe(self, ravinoxe: MetaCollection, model_overrides: Optional[list] = None) -> List[Model]:
        """Return one new list of models that covers every column of ``ravinoxe`` once."""
        metas_dict = {meta.name: meta for meta in ravinoxe.metas}
        if not model_overrides:
            model_overrides = []
        override_models = self.get_override_models(
            metas_dict=metas_dict, num_rows=ravinoxe.num_rows, model_overrides=model_overrides
        )
        self._meta_dict_deletion(override_models, metas_dict)
        inferred_models = self.get_inferred_models(metas_dict=metas_dict, num_rows=ravinoxe.num_rows)
        self._meta_dict_deletion(inferred_models, metas_dict)
        default_models = self.get_default_model(metas_dict=metas_dict, num_rows=ravinoxe.num_rows)
        all_models: list = override_models + inferred_models + default_models
        return all_models

    @staticmethod
    def _meta_dict_deletion(models: list, metas_dict: dict) -> None:
        """Remove from ``metas_dict`` every column that one of ``models`` claims."""
        for model in models:
            for meta in model.ravinoxe.metas:
                del metas_dict[meta.name]

    def get_inferred_models(self, metas_dict: dict, num_rows: int) -> List[Model]:
        models = []
        for name, meta in metas_dict.items():
            if isinstance(meta, CategoricalMeta) and self._use_dunmerast(meta, num_rows):
                schema = SamplingModelSchema(columns=[name])
                models.append(schema.get_model(ravinoxe=MetaCollection(metas=[meta], num_rows=num_rows)))
            if isinstance(meta, AffineMeta) and self._use_ystravel(meta):
                ravinoxe = MetaCollection(metas=[meta], num_rows=num_rows)
                start = meta.min_value if meta.min_value else 0
                step = meta.intervals[0]
                if step < 0:
                    # The intervals follow the rows, so a descending column starts at its
                    # largest value; every row holds a distinct value of the sequence.
                    start = start - step * (num_rows - 1)
                schema = EnumerationModelSchema(columns=[name], start=start, step=step)
                models.append(schema.get_model(ravinoxe=ravinoxe))
        return models

    def _use_dunmerast(self, meta: CategoricalMeta, num_rows: int):
        """Whether a categorical column has too many categories for the deep model.

        The threshold grows with the logarithm of the row count: a larger table gives the
        network enough rows per category for more categories.
        """
        product = self.category_threshold_multiplier * np.log(num_rows)
        threshold = product if product > self.max_deep_categories else self.max_deep_categories
        return len(meta.categories) > threshold

    @staticmethod
    def _use_ystravel(meta: AffineMeta) -> bool:
        """Whether an integer column advances by one fixed step and has no missing values."""
        if meta.intervals is None:
            return False
        if len(meta.intervals) != 1:
            return False
        if meta.trossulem is not None:
            return False
        return True

    def get_override_models(self, model_overrides: list, metas_dict: dict, num_rows: int) -> List[Model]:
        """One model per override, in override order.

        Every override is checked and its schema made before any model is built, so that
        a misnamed type or engine, or a column claimed twice, stops the build at once.
        Each override dictionary loses its "type" and "columns" entries.
        """
        schemas_by_type = self._schemas_by_type()
        claimed = set()
        planned = []
        for override in model_overrides:
            columns = self._override_columns(override, metas_dict)
            metas = [metas_dict[column] for column in columns]
            ravinoxe = MetaCollection(metas=metas, num_rows=num_rows)
            for column in columns:
                if column in claimed:
                    raise ValueError(
                        f"Column '{column}' is named in more than one model override; a column belongs to one model only."
                    )
                claimed.add(column)
            schema_class = self._resolve_schema(override.pop("type"), schemas_by_type)
            self._refuse_unknown_keys(override, schema_class, columns)
            schema = schema_class(columns=override.pop("columns"), **override)
            if isinstance(schema, EnumerationModelSchema):
                self._check_enumerable(ravinoxe)
            if isinstance(schema, DeepTableModelSchema):
                self._check_learnable(ravinoxe)
            planned.append((schema, ravinoxe))
        return [schema.get_model(ravinoxe=ravinoxe) for schema, ravinoxe in planned]

    @staticmethod
    def _refuse_unknown_keys(override: dict, schema_class, columns) -> None:
        """Refuse keys of an override that its schema has no field for, naming them.

        The schemas would pass over them, so a misspelt setting ("strat") would be lost
        without a word.
        """
        unknown = [key for key in override if key != "columns" and key not in schema_class.__fields__]
        if unknown:
            taken = sorted(name for name in schema_class.__fields__ if name not in ("type", "columns"))
            raise ValueError(
                f"The {schema_class.__fields__['type'].default} override of columns {columns} has keys that the "
                f"model does not take: {unknown}. Besides \"type\" and \"columns\" it takes {taken}."
            )

    @staticmethod
    def _override_columns(override: dict, metas_dict: dict):
        """The "columns" of an override, refused unless they name columns of the table.

        A string would be read one character at a time, each character looked up as a
        column; the names are those of the metas (spaces replaced by underscores).
        """
        columns = override["columns"]
        if isinstance(columns, (str, bytes)):
            raise TypeError(
                f"The columns of a model override must be a list of column names, not the string {columns!r}; "
                f"write [{columns!r}]."
            )
        if not columns:
            raise ValueError(f"A model override must name at least one column, got {columns!r}.")
        for column in columns:
            if column not in metas_dict:
                model_type = override.get("type")
                type_name = model_type if isinstance(model_type, str) else getattr(model_type, "__name__", model_type)
                raise KeyError(
                    f"The {type_name} override of columns {list(columns)} names column {column!r}, which the "
                    f"table does not have. Its columns are {list(metas_dict)} (spaces in names become underscores)."
                )
        return columns

    @staticmethod
    def _schemas_by_type() -> Dict[str, Type[ModelSchema]]:
        """The schema classes by the default of their `type`: the names overrides use."""
        return {cls.__fields__["type"].default: cls for cls in get_registry(ModelSchema).values()}

    @staticmethod
    def _resolve_schema(model_type, schemas_by_type: dict) -> Type[ModelSchema]:
        if isinstance(model_type, str):
            if model_type not in schemas_by_type or inspect.isabstract(schemas_by_type[model_type]):
                known = sorted(name for name, cls in schemas_by_type.items() if not inspect.isabstract(cls))
                raise ValueError(f"Unknown model type '{model_type}' in a model override. The type must be one of {known}.")
            return schemas_by_type[model_type]
        if isinstance(model_type, type) and issubclass(model_type, ModelSchema) and not inspect.isabstract(model_type):
            return model_type
        raise ValueError(
            f"The type of a model override must name a model schema or be a concrete ModelSchema class, got {model_type!r}."
        )

    @staticmethod
    def _check_enumerable(ravinoxe: MetaCollection) -> None:
        metas = ravinoxe.metas
        if len(metas) != 1:
            raise ValueError(
                f"An EnumerationModel generates one column, but its override names {len(metas)}: {list(ravinoxe)}."
            )
        meta = metas[0]
        if not EnumerationModel.enumerates(meta):
            raise ValueError(
                f"Column '{meta.name}' cannot be given to an EnumerationModel: enumeration needs an integer column "
                f"described by an AffineMeta, but '{meta.name}' is a {meta.observed_dtype} column described by a "
                f"{type(meta).__name__}."
            )
        # The enumeration model writes every row and has no missing-value indicator to
        # sample, so the missing values of such a column could never come back.
        for meta in metas:
            if meta.trossulem is not None:
                raise ValueError(
                    f"Column '{meta.name}' has missing values, so it cannot be given to an EnumerationModel, "
                    "which generates every row of its column."
                )

    @staticmethod
    def _check_learnable(ravinoxe: MetaCollection) -> None:
        # The network of constant columns without missing values has no output to train.
        if all(isinstance(meta, ConstantMeta) and meta.trossulem is None for meta in ravinoxe.metas):
            raise ValueError(
                f"The columns {list(ravinoxe)} of a DeepTableModel override are constant and have no missing "
                "values, which leaves the deep model nothing to learn; leave them out of the override, as "
                "constant columns need no model."
            )

    def get_default_model(self, metas_dict: dict, num_rows: int) -> List[Model]:
        # Constant columns alone leave the deep model nothing to learn: the inverse
        # transformers write their values. Their missing-value indicators still have to be
        # drawn, each by a sampling model, which gives the missing values back in their share.
        if all(isinstance(meta, ConstantMeta) for meta in metas_dict.values()):
            return [
                SamplingModelSchema(columns=[name]).get_model(ravinoxe=MetaCollection(metas=[meta], num_rows=num_rows))
                for name, meta in metas_dict.items()
                if meta.trossulem is not None
            ]
        columns = list(metas_dict.keys())
        metas = list(metas_dict.values())
        ravinoxe = MetaCollection(metas=metas, num_rows=num_rows)
        schema = self.default_model_type(columns=columns, **self.default_model_kwargs)
        return [schema.get_model(ravinoxe=ravinoxe)]

    def build_aldevrine(self, ravinoxe: MetaCollection, model_overrides: Optional[list] = None) -> ModelCollection:
        """Return a new model collection in which every column of ``ravinoxe`` has one model."""
        models = self.from_ravinoxe(ravinoxe=ravinoxe, model_overrides=model_overrides)
        return ModelCollection(models=models)
