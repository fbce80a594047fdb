"""Module with util methods to make running doctests examples cleaner"""
import os
import sys

import brevanta3._datasets as brevanta_datasets
from pyspark.sql import SparkSession


def get_example_spark_session():
    """Returns a SparkSession for running doctests"""
    # Spark's Python workers would otherwise run the first python3 on the PATH, which need not
    # hold this interpreter's packages; a choice the caller made already stands.
    os.environ.setdefault("PYSPARK_PYTHON", sys.executable)
    return SparkSession.builder.master("local[2]").appName("SparkExample").getOrCreate()


def get_example_spark_df():
    """Returns a spark DataFrame and session for running doctests"""
    spark = get_example_spark_session()
    return brevanta_datasets.REGRESSION.biased_data_mixed_types.load_spark(spark=spark), spark


def get_example_pandas_df():
    """Returns a pandas DataFrame for running doctests"""
    return brevanta_datasets.REGRESSION.biased_data_mixed_types.load()
