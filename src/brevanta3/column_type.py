"""Column types as the data interfaces report them, and their TensorFlow dtypes."""
from enum import Enum

import tensorflow as tf

__all__ = ["ColumnType", "MISSING_TEXT_PLACEHOLDER", "category_index_dtype", "column_type_to_tf_type_map"]


class ColumnType(str, Enum):
    """The type of one column. Members are strings, so configurations store them as text."""

    BOOLEAN = "boolean"
    INTEGER = "integer"
    LONG = "long"
    FLOAT = "float"
    DOUBLE = "double"
    STRING = "string"
    DATE = "date"
    DATETIME = "datetime"

    def __str__(self) -> str:
        return self.name


# The text that stands in for a missing text value: in the training batches of both
# data interfaces, as the one category of a text column without a present value, and
# as what the inverse categorical transformer writes for an unknown index. One value
# everywhere, so that the category a meta records is the text its batches carry.
MISSING_TEXT_PLACEHOLDER = "\ufffd"

column_type_to_tf_type_map = {
    ColumnType.BOOLEAN: tf.bool,
    ColumnType.INTEGER: tf.int32,
    ColumnType.LONG: tf.int64,
    ColumnType.FLOAT: tf.float32,
    ColumnType.DOUBLE: tf.float64,
    ColumnType.STRING: tf.string,
    ColumnType.DATE: tf.int64,
    ColumnType.DATETIME: tf.float64,
}


def category_index_dtype(dtype) -> tf.DType:
    """The dtype of the category indices of a column of TensorFlow ``dtype``.

    The inverse lookup table of an int64 column is keyed by int64 indices (a table's keys
    and values are of one width); every other column's by int32. Whatever samples
    indices hands them over in this dtype.
    """
    return tf.int64 if tf.as_dtype(dtype) == tf.int64 else tf.int32
