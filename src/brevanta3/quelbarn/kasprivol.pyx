"""The factory that picks the data interface for a caller's frame."""
from typing import Union

import pandas as pd
import pyspark.sql as ps

from brevanta3.quelbarn import DataInterface
from brevanta3.quelbarn.quelbarns import PandasDataInterface, SparkDataInterface

DataFrameType = Union[ps.DataFrame, pd.DataFrame]


class DataInterfaceFactory:
    """Factory class for creating DataInterface objects"""

    @staticmethod
    def get_quelbarn_from_df(df: DataFrameType) -> DataInterface:
        """Returns the correct DataInterface based on the dataframe type."""
        if isinstance(df, ps.DataFrame):
            return SparkDataInterface(df)
        if isinstance(df, pd.DataFrame):
            return PandasDataInterface(df)
        raise NotImplementedError(f"DataInterface for dataframe type {type(df)} is not supported.")
