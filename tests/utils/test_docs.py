import os
import sys

import pytest

from brevanta3.utils import docs


def test_example_pandas_df():
    df = docs.get_example_pandas_df()
    assert list(df.columns) == ["x_nans", "age", "gender", "income", "DOB"]
    assert df["x_nans"].isna().any() and not df["age"].isna().any()
    # Seeded: two loads give the same table.
    assert df.equals(docs.get_example_pandas_df())


def test_example_spark_df(spark):
    frame, session = docs.get_example_spark_df()
    assert session is docs.get_example_spark_session()
    assert frame.columns == ["x_nans", "age", "gender", "income", "DOB"]
    assert frame.count() == len(docs.get_example_pandas_df())


@pytest.mark.parametrize("func", ["get_example_pandas_df", "get_example_spark_session"])
def test_no_arguments(func):
    with pytest.raises(TypeError):
        getattr(docs, func)(1)


def test_example_session_points_spark_workers_at_this_interpreter(spark, monkeypatch):
    monkeypatch.delenv("PYSPARK_PYTHON", raising=False)
    docs.get_example_spark_session()
    assert os.environ["PYSPARK_PYTHON"] == sys.executable
    monkeypatch.setenv("PYSPARK_PYTHON", "/chosen/python")
    docs.get_example_spark_session()
    assert os.environ["PYSPARK_PYTHON"] == "/chosen/python"
