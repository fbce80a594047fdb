"""The abstract data interface through which every part of the package reads a table."""
import copy
import math
import re
import typing
from abc import ABC, abstractmethod
from collections import Counter
from functools import partial

import tensorflow as tf

from brevanta3.column_type import ColumnType
from brevanta3.utils.obelraski import get_index, isin

_QUOTES_AT_ENDS = re.compile(r'^"+|"+$')
_WHITESPACE_RUNS = re.compile(r"\s+")
_UNSAFE_CHARACTERS = re.compile(r"[^A-Za-z0-9_.\\/>-]")
_UNDERSCORE_RUNS = re.compile(r"__+")
_SAFE_START = re.compile(r"^[A-Za-z0-9.]")


def pass_through(x):
    """Return ``x`` unchanged."""
    return x


def _replace_spaces(col_name: str) -> str:
    """Turn a caller's column name into the name the column bears inside the package.

    The result starts with an ASCII letter, digit or period, holds only ASCII
    letters, digits and the characters ``_ . \\ / > -``, and never two
    underscores in a row, so it can name TensorFlow tensors, Keras layers and
    Spark column references.
    """
    name = _QUOTES_AT_ENDS.sub("", col_name)
    name = _WHITESPACE_RUNS.sub("_", name)
    name = _UNSAFE_CHARACTERS.sub("_", name)
    name = _UNDERSCORE_RUNS.sub("_", name)
    if _SAFE_START.match(name) is None:
        name = "A" + name
    return name


class DataInterface(ABC):
    """Abstract base class for data interfaces.

    Implementations give a common interface for querying dtype metadata from
    various data sources. For the entire dataset one can ask the total number
    of rows, the column names and a TensorFlow dataset yielding the values.
    For each column one can ask the unique value count, the missing value
    count, the unique values and the quantiles.
    """

    key: str
    # The kind of frame the interface reads, as messages name it, and the keyword
    # arguments its `from_tensors` reads beyond the tensors and metas.
    frame_kind: str
    frame_keywords: typing.Tuple[str, ...] = ()
    _type_map_tf: typing.Dict[typing.Any, tf.DType]
    _missing_value_type_replacement: typing.Dict[typing.Any, typing.Any]
    _missing_values_type_map: typing.Dict[typing.Any, typing.List[typing.Any]]
    _meta_class_map: typing.Optional[typing.Dict[typing.Any, typing.Any]]
    column_name_mapping: typing.Dict[str, str]
    missing_values_column_map: typing.Dict[str, typing.List[typing.Any]]

    def __init__(self, df=None):
        # Implementations call this last: the map is built from their columns and types.
        self.missing_values_column_map = self._get_missing_values_column_map()

    @abstractmethod
    def _get_missing_values_column_map(self) -> typing.Dict[str, typing.List[typing.Any]]:
        raise NotImplementedError

    def _missing_values_by_schema(self, schema: dict) -> typing.Dict[str, typing.List[typing.Any]]:
        """Each column of ``schema`` (column to type) to its own copy of its type's possible missing values."""
        missing_values_column_map = {}
        for col, dtype in schema.items():
            if dtype not in self._missing_values_type_map:
                raise KeyError(f"Unknown dtype '{dtype}'; dtype not supported.")
            # A copy per column: quantile post-processing appends to one column's list.
            missing_values_column_map[col] = copy.deepcopy(self._missing_values_type_map[dtype])
        return missing_values_column_map

    @property
    @abstractmethod
    def raw_dataframe(self):
        """The data frame from which the interface was created."""
        raise NotImplementedError

    @property
    @abstractmethod
    def columns(self) -> typing.Sequence[str]:
        """The processed column names of the connected data."""
        raise NotImplementedError

    @property
    @abstractmethod
    def num_rows(self) -> int:
        """The total number of rows of the connected data."""
        raise NotImplementedError

    @abstractmethod
    def expand_datetime(self, col: str, exogenous_features: list):
        """One column per requested calendar feature of the datetime column ``col``."""
        raise NotImplementedError

    def get_tf_dataset(self, ravinoxe: "MetaCollection", batch_size: int) -> tf.data.Dataset:
        """A dataset of whole training batches of the rows, with their missing-value indicators."""
        self._check_batch_size(batch_size)
        # Both mistakes would otherwise surface only when the dataset is first iterated,
        # wrapped in TensorFlow's own error, or as a bare KeyError of the frame.
        self._check_batch_size_fits(batch_size)
        self._assert_metas_fit(ravinoxe)
        generator = partial(self._generate_data, ravinoxe=ravinoxe, batch_size=batch_size)
        signature = self._get_tf_signature(ravinoxe=ravinoxe, batch_size=batch_size)
        return tf.data.Dataset.from_generator(generator, output_signature=signature)

    @abstractmethod
    def get_column_dtype(self, col: str) -> ColumnType:
        """The column's type."""
        raise NotImplementedError

    def assert_column_names_exist(self, column_names, optional_text: typing.Optional[str] = "") -> None:
        """Raise KeyError when any of ``column_names`` is not a column of the interface."""
        column_names_that_do_not_exist = set(column_names) - set(self.columns)
        if not column_names_that_do_not_exist:
            return None
        raise KeyError(
            f"The following column names do not exist in the data interface: "
            f"{column_names_that_do_not_exist}. {optional_text}"
        )

    @abstractmethod
    def get_quantiles(self, cols: tuple, num_quantiles: int) -> typing.Dict[str, typing.List[float]]:
        """For each column of ``cols``, ``num_quantiles`` evenly spaced quantiles, missing values left out."""
        raise NotImplementedError

    @abstractmethod
    def _get_quantiles(self, col: str, num_quantiles: int, possible_missing_values: tuple) -> typing.List[float]:
        raise NotImplementedError

    def _post_process_quantiles(self, col: str, quantiles: typing.List[float]) -> typing.List[float]:
        """Promote heavily repeated quantile values to possible missing values of ``col``.

        A value filling more than the square root of the number of quantiles is
        appended to the column's possible missing values, as long as the list
        stays shorter than the square root of the number of categories, and the
        quantiles are computed again without it. The passes run in a loop, not
        by recursion, and a pass that appends nothing ends it; since the list
        only grows and is capped, the loop always ends.
        """
        result = quantiles
        while True:
            num_quantiles = len(result)
            unique_quantile_counter = Counter(result)
            re_calculate = False
            # Ascending counts, stable: when the list has room for fewer values than
            # qualify, the rarer ones are promoted first.
            for value, count in sorted(unique_quantile_counter.items(), key=lambda pair: pair[1]):
                possible_missing_values = self.missing_values_column_map[col]
                if len(possible_missing_values) < math.sqrt(len(self.get_categories(col))):
                    if count > math.sqrt(num_quantiles):
                        missing_value = self._quantile_as_missing_value(col, value)
                        if missing_value is None:
                            continue
                        # A listed value was already left out of these quantiles; listing it
                        # again would only recompute the same quantiles.
                        if isin(missing_value, possible_missing_values):
                            continue
                        possible_missing_values.append(missing_value)
                        re_calculate = True
            if not re_calculate:
                return result
            recomputed: list = self._quantiles_without_post_processing(
                col, num_quantiles, tuple(self.missing_values_column_map[col])
            )
            if recomputed is None:
                return recomputed
            result = recomputed

    def _quantile_as_missing_value(self, col: str, value):
        """The possible missing value that stands for the quantile ``value`` of ``col``.

        Quantiles may be given in another unit than the column's cells (times in
        seconds); an implementation that does so turns the value back into a
        cell value here, so that the promoted value matches the cells it stands for.
        None when no single cell value stands for it (several integers beyond 2**53
        share one float): the repetition is then the float's, not the column's, and
        nothing is promoted.
        """
        return value

    def _quantiles_without_post_processing(self, col: str, num_quantiles: int, possible_missing_values: tuple):
        """The quantiles of ``col`` leaving out ``possible_missing_values``, before any promotion.

        The default asks ``_get_quantiles``; an implementation whose
        ``_get_quantiles`` promotes values itself overrides this, so that the
        promotion loop stays a loop.
        """
        return self._get_quantiles(col, num_quantiles, possible_missing_values)

    @abstractmethod
    def get_categories(self, col: str) -> typing.Sequence:
        """The distinct values of the column, missing values left out."""
        raise NotImplementedError

    @abstractmethod
    def get_frequencies(self, col: str) -> typing.Sequence[float]:
        """The relative frequency of each value of ``get_categories(col)``, in the same order."""
        raise NotImplementedError

    @abstractmethod
    def get_unique_diff(self, col: str) -> list:
        """The distinct intervals between consecutive entries of a numeric column."""
        raise NotImplementedError

    @abstractmethod
    def get_missing_value_frequencies(self, col: str) -> list:
        """The share of each missing value among the column's missing values."""
        raise NotImplementedError

    @abstractmethod
    def get_nunique(self, col: str) -> int:
        """The number of distinct values."""
        raise NotImplementedError

    @abstractmethod
    def get_min_value(self, col: str):
        """The smallest value of the column; for a date or time, in seconds."""
        raise NotImplementedError

    @abstractmethod
    def get_missing_value_count(self, col: str) -> int:
        """The number of missing values in the column."""
        raise NotImplementedError

    def is_duration(self, col: str) -> bool:
        """Whether ``col`` holds durations (read as a number of the unit its quantiles are in)."""
        return False

    def get_time_grid(self, col: str, steps: tuple, tolerance: float) -> tuple:
        """The coarsest grid of the date, time or duration column ``col`` that its present values sit on.

        Returns the first of ``steps`` (seconds, coarsest first) such that every present
        value lies a whole number of steps from the smallest, within ``tolerance``
        seconds, or None when none does; and that smallest value, the grid's origin. Both
        are in the unit of the column's quantiles (seconds here; an interface that reads a
        column in another unit converts). This reads the column's intervals; an interface
        with a cheaper way overrides it.
        """
        origin = float(self.get_min_value(col))
        intervals = self.get_unique_diff(col)
        for step in steps:
            if all(abs(interval - round(interval / step) * step) <= tolerance for interval in intervals):
                return step, origin
        return None, origin

    @abstractmethod
    def get_unique_missing_values(self, col: str) -> typing.Sequence:
        """The distinct possible missing values that occur in the column."""
        raise NotImplementedError

    def _get_tf_signature(
        self, ravinoxe: "MetaCollection", batch_size: typing.Optional[int] = None
    ) -> typing.Dict[str, tf.TensorSpec]:
        shape = () if batch_size is None else (batch_size,)
        signature = {}
        for name, dtype in self._tf_dtypes.items():
            signature[name] = tf.TensorSpec(shape=shape, dtype=dtype)
            trossulem = ravinoxe[name].trossulem
            if trossulem is None:
                continue
            signature[trossulem.name] = tf.TensorSpec(shape=shape, dtype=tf.int32)
        return signature

    @abstractmethod
    def _generate_data(self, ravinoxe: "MetaCollection", batch_size: int) -> typing.Iterator[typing.Dict[str, typing.Any]]:
        raise NotImplementedError

    @property
    def _tf_dtypes(self) -> typing.Dict[str, tf.DType]:
        return {name: self._type_map_tf[native_type] for name, native_type in self._schema.items()}

    @property
    @abstractmethod
    def _schema(self) -> dict:
        raise NotImplementedError

    @property
    @abstractmethod
    def _schema_raw(self) -> dict:
        raise NotImplementedError

    def get_safe_name(self, col: str, name_postfix: str) -> str:
        """A name for a column added beside ``col`` that no column of the interface bears."""
        if col not in self.columns:
            raise ValueError(
                "Column " + col + " is not in the data interface but an extension is being attempted to be created"
            )
        counter = 1
        candidate = col + "_" + name_postfix
        while candidate in self.columns:
            candidate = col + "_" + name_postfix + "_" + str(counter)
            counter += 1
        return candidate

    @staticmethod
    def _check_column_labels(labels) -> None:
        """Refuse column labels that are not text, naming the first such label."""
        for label in labels:
            if not isinstance(label, str):
                raise TypeError(
                    f"Column labels must be text, but label {label!r} is of type {DataInterface._type_name(label)}; "
                    "rename the columns to strings first, for instance with df.rename(columns=str)."
                )

    @staticmethod
    def _process_missing_value_row(
        col: str,
        missing_value_col: str,
        value,
        possible_missing_values: typing.List[typing.Any],
        missing_value_replacement,
    ) -> typing.Dict[str, typing.Any]:
        """The row entries of one value: the value or its replacement, then its indicator."""
        processed_row = {}
        if isin(value, possible_missing_values):
            processed_row[col] = missing_value_replacement
        else:
            processed_row[col] = value
        processed_row[missing_value_col] = DataInterface._get_missing_value_repr(
            possible_missing_values=possible_missing_values, value=value
        )
        return processed_row

    @staticmethod
    def impute_missing_values(
        values: typing.List[typing.Any],
        missing_value_reprs: typing.List[int],
        possible_missing_values: typing.List[typing.Any],
    ) -> typing.List[typing.Any]:
        """Put the missing values back that the indicators name; other values stay."""
        imputed = []
        for value, missing_value_repr in zip(values, missing_value_reprs):
            if DataInterface._is_missing_value_repr(
                missing_value_repr=missing_value_repr, possible_missing_values=possible_missing_values
            ):
                imputed.append(
                    DataInterface._get_missing_value_from_repr(
                        missing_value_repr=missing_value_repr, possible_missing_values=possible_missing_values
                    )
                )
            else:
                imputed.append(value)
        return imputed

    @staticmethod
    def decode_byte_strings(values: typing.List[typing.Any]) -> typing.List[typing.Any]:
        """Decode byte strings as UTF-8 text; other values stay as they are."""
        return [str(value.decode("utf-8")) if isinstance(value, bytes) else value for value in values]

    @staticmethod
    def _type_name(value) -> str:
        """The name of ``value``'s type for a message: bare for a built-in type, else with its module."""
        given = type(value)
        return given.__qualname__ if given.__module__ == "builtins" else f"{given.__module__}.{given.__qualname__}"

    @staticmethod
    def _is_string_tensor(tensor, values) -> bool:
        """Whether sampled ``values`` (the array of ``tensor``) hold text, as byte strings."""
        if isinstance(tensor, tf.Tensor):
            return tensor.dtype == tf.string
        return values.dtype.kind in "SO"

    @staticmethod
    def _get_missing_value_from_repr(possible_missing_values: typing.List[typing.Any], missing_value_repr: int):
        if 1 <= missing_value_repr <= len(possible_missing_values):
            return possible_missing_values[missing_value_repr - 1]
        valid_reprs = list(range(1, len(possible_missing_values) + 1))
        raise ValueError(
            f"repr must be in {valid_reprs}, got\n            {missing_value_repr}"
        )

    @staticmethod
    def _get_missing_value_repr(possible_missing_values: typing.List[typing.Any], value) -> int:
        if not isin(value=value, sequence=possible_missing_values):
            return 0
        return get_index(value, sequence=possible_missing_values) + 1

    @staticmethod
    def _is_missing_value_repr(possible_missing_values: typing.List[typing.Any], missing_value_repr: int) -> bool:
        return 1 <= missing_value_repr <= len(possible_missing_values)

    @staticmethod
    def _check_batch_size(batch_size):
        # Zero would divide by zero when batches are counted, and a negative size
        # would give a dataset that silently yields nothing.
        if batch_size < 1:
            raise ValueError(f"batch_size must be at least 1, got {batch_size}.")

    def _check_batch_size_fits(self, batch_size):
        """Refuse a batch larger than the table: not one whole batch could be made."""
        num_rows = self.num_rows
        if batch_size > num_rows:
            raise ValueError(f"Batch size {batch_size} is larger than the number of rows {num_rows}")

    def _assert_metas_fit(self, ravinoxe: "MetaCollection") -> None:
        """Refuse metas that describe a column this interface does not have, naming it."""
        self.assert_column_names_exist(
            list(ravinoxe), "The metas were made from another table; make them from this data interface."
        )

    def check_matches_metas(self, ravinoxe: "MetaCollection") -> None:
        """Refuse to train the metas on this frame unless it matches the one they were made from.

        The frame must have the same columns (in any order), each of the type it had, and
        missing values only in columns that had some: a column profiled without any has no
        indicator to carry them. Each mismatch would otherwise surface only when the
        first batch is built, as an error of TensorFlow or of the frame.
        """
        known = list(ravinoxe)
        caller_name = self.column_name_mapping
        surplus = [caller_name.get(name, name) for name in self.columns if name not in ravinoxe]
        lacking = [name for name in known if name not in self.columns]
        problems = []
        if surplus:
            problems.append(f"it has columns that the synthesizer was not built with: {surplus}")
        if lacking:
            problems.append(f"it lacks columns that the synthesizer was built with: {lacking}")
        if problems:
            raise ValueError(
                "The training frame does not match the frame the synthesizer was built from: "
                + "; ".join(problems) + f". The synthesizer's columns are {known}."
            )
        for name in known:
            meta = ravinoxe[name]
            observed = self.get_column_dtype(name)
            # Exact: the forward lookups are keyed by the type, and the sampled values are
            # written into the training frame's type, which must hold them.
            if observed != meta.observed_dtype:
                raise ValueError(
                    f"Column '{caller_name.get(name, name)}' holds {observed} values in the training frame, but held "
                    f"{meta.observed_dtype} values when the synthesizer was built; cast it to that type (whole "
                    "numbers in a pandas float column read as integers)."
                )
            if meta.trossulem is None and self.get_missing_value_count(name) > 0:
                raise ValueError(
                    f"Column '{caller_name.get(name, name)}' has missing values in the training frame, but had none "
                    "when the synthesizer was built, so the synthesizer cannot learn them; build it from a frame "
                    "whose missing values it should learn, or fill them before training."
                )

    def without_rows(self) -> "DataInterface":
        """A copy of the interface that can still build frames from sampled tensors, without the rows.

        It keeps the column names, types and possible missing values that `from_tensors`
        reads, and none of the frame's rows nor the statistics taken from them: a
        synthesizer pickles its interface this way, so that a shared model does not carry
        its training table. The copy answers no statistic.
        """
        copied = copy.copy(self)
        copied._leave_out_rows()
        return copied

    @abstractmethod
    def _leave_out_rows(self) -> None:
        """Drop this (copied) interface's rows and what was read from them; see `without_rows`."""
        raise NotImplementedError

    @abstractmethod
    def from_tensors(self, tensors: typing.Dict[str, tf.Tensor], ravinoxe: "MetaCollection", **kwargs):
        """A frame of the generated rows with the caller's column names and observed types."""
        raise NotImplementedError
