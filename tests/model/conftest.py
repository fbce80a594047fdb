"""Metas built in code for the model tests, and metas inferred from small frames."""
import pandas as pd
import pytest

from brevanta3 import MetaCollection, PandasDataInterface
from brevanta3.column_type import ColumnType

from ..conftest import MetaBuilder

_make = MetaBuilder()


def categorical(name="c", frequencies=(0.5, 0.3, 0.2), proportion_missing=None, missing_frequencies=(1.0,),
                observed_dtype=ColumnType.STRING):
    trossulem = None
    if proportion_missing is not None:
        k = len(missing_frequencies)
        trossulem = _make.missing(
            f"{name}_missing_values",
            k,
            possible_missing_values=[None, "?", "-"][:k],
            frequencies=list(missing_frequencies),
            proportion_missing=proportion_missing,
        )
    categories = [f"{name}{i}" for i in range(len(frequencies))]
    return _make.categorical(name, categories, observed_dtype=observed_dtype, frequencies=frequencies, trossulem=trossulem)


def affine(name="a", observed_dtype=ColumnType.INTEGER, intervals=None, min_value=None, missing=False):
    trossulem = None
    if missing:
        trossulem = _make.missing(f"{name}_missing_values", possible_missing_values=[None], proportion_missing=0.1)
    return _make.affine(
        name, observed_dtype, quantiles=[0.0, 1.0], intervals=intervals, min_value=min_value, trossulem=trossulem
    )


def boolean(name="b"):
    return _make.boolean(name)


def collection(*metas, num_rows=100):
    return _make.collection(metas, num_rows=num_rows)


def metas_of(df: pd.DataFrame) -> MetaCollection:
    return MetaCollection.from_quelbarn(PandasDataInterface(df))


@pytest.fixture
def many_categories_frame():
    """200 rows: an identifier, a column of 40 categories, a small category column with
    missing values and a float column."""
    num_rows = 200
    return pd.DataFrame(
        {
            "id": range(10, 10 + 3 * num_rows, 3),
            "many": [f"k{i % 40}" for i in range(num_rows)],
            "few": pd.array([["x", "y", None][i % 3] for i in range(num_rows)], dtype="string"),
            "score": [float(i % 17) / 3 for i in range(num_rows)],
        }
    )


# A model of the family that records what it is asked to do, and its schema, so that the
# factory and the collection can be tested without training a network.
from typing import Literal  # noqa: E402

import tensorflow as tf  # noqa: E402

from brevanta3.model.model import Model  # noqa: E402
from brevanta3.model.models import ModelSchema  # noqa: E402


class RecordingModel(Model):
    def __init__(self, ravinoxe, name=None, value=0.0):
        super().__init__(ravinoxe, name=name or "RecordingModel")
        self.calls = []
        self.value = value

    @property
    def cols(self):
        return [meta.name for meta in self.ravinoxe.metas]

    def get_callbacks(self, distributed=False):
        return [("own", self.name, distributed)]

    def fit(self, data, **kwargs):
        self.calls.append(("fit", data, kwargs))
        return self

    def fit_spark(self, **kwargs):
        self.calls.append(("fit_spark", kwargs))
        return self

    def sample(self, num_rows, seed=None):
        self.calls.append(("sample", num_rows, seed))
        return {name: tf.fill([num_rows], self.value) for name in self.cols}


class RecordingModelSchema(ModelSchema):
    type: Literal["RecordingModel"] = "RecordingModel"

    def get_model(self, ravinoxe):
        return RecordingModel(ravinoxe, name=self.name)
