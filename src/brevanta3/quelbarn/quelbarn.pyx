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
from brevanta3.utils.obelraski import get_index, isin, isnan

_QUOTES_AT_ENDS = re.compile(r'^"+|"+$')
_WHITESPACE_RUNS = re.compile(r"\s+")
_UNSAFE_CHARACTERS = re.compile(r"[^A-Za-z0-9_.\\/>-]")
_UNDERSCORE_RUNS = re.compile(r"__+")
_SAFE_START = re.compile(r"^[A-Za-z0-9.]")
_INT64 = tf.int64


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


# How many of the values that a frame to be fitted holds beyond its metas an error names.
_SHOWN_VALUES = 5


class ColumnProfile(typing.NamedTuple):
    """What one column of a frame to be fitted is checked against, read from its meta.

    ``listed``: the missing and special values the meta lists (its indicator's), which
    the column may hold in any share. ``categories``: the values a categorical, boolean
    or constant meta knows, else None. ``value_range``: the smallest and largest value
    a continuous meta was profiled on, else None. ``check_values``: False for a column
    of another type than its meta's, whose missing values alone are counted.
    """

    listed: list
    categories: typing.Optional[list]
    value_range: typing.Optional[tuple]
    check_values: bool


class ColumnFindings(typing.NamedTuple):
    """What one column of a frame to be fitted holds beyond its profile.

    ``uncarried_missing``: missing cells of a kind the meta does not list. ``unknown``:
    a few present values that are none of the categories, sorted where they sort, and
    ``unknown_rows`` the rows that hold such values. ``low`` and ``high``: the smallest
    and largest present value that the meta does not list, in the unit of its quantiles
    (None when the column has none, or no range is checked).
    """

    uncarried_missing: int
    unknown: list
    unknown_rows: int
    low: typing.Any
    high: typing.Any
    # The rows that hold each value the meta lists, in its order: the rows the batches give
    # indicator 1, 2, ... (empty when it lists none, or the column's type is not its meta's).
    listed_rows: tuple = ()


class ColumnShares(typing.NamedTuple):
    """The shares of one column of a frame to be fitted, counted against its meta (`check_matches_metas`).

    ``frequencies``: each of the meta's categories' share of the column's present cells, in the
    meta's order; a category the frame lacks has 0 (None for a meta without frequencies, or a
    frame without a present cell). ``proportion_missing``: the share of the rows that hold a value
    the meta's indicator lists, and ``missing_frequencies`` each listed value's share of those rows,
    in its order (None for a meta without indicator; the second also when no row holds one).
    Counted the way the metas' own frequencies were, so a frame equal to the building frame gives
    them to the bit.
    """

    frequencies: typing.Optional[list] = None
    proportion_missing: typing.Optional[float] = None
    missing_frequencies: typing.Optional[list] = None

    def framed(self, meta):
        """A copy of ``meta`` whose frequencies, and its indicator's, are these shares where the frame
        gave them, for the models that draw from frequencies; ``meta`` itself stays as it was built
        (its frequencies also weigh the losses and lay out the network)."""
        update = {}
        if self.frequencies is not None and getattr(meta, "frequencies_", None) is not None:
            update["frequencies_"] = list(self.frequencies)
        if meta.trossulem is not None and self.proportion_missing is not None:
            indicator = {"proportion_missing": self.proportion_missing}
            if self.missing_frequencies is not None:
                indicator["frequencies"] = list(self.missing_frequencies)
            update["trossulem"] = meta.trossulem.copy(update=indicator)
        return meta.copy(update=update) if update else meta


def _column_profile(meta, check_values) -> ColumnProfile:
    # Imported here: the meta package reads this module when it loads.
    from brevanta3.meta import AffineMeta, DatetimeMeta

    listed = [] if meta.trossulem is None else list(meta.trossulem.possible_missing_values)
    categories = None
    value_range = None
    continuous = meta.unix_meta if isinstance(meta, DatetimeMeta) and meta.unix_meta_ is not None else meta
    if isinstance(continuous, AffineMeta):
        if continuous.profiled_min is not None and continuous.profiled_max is not None:
            value_range = (continuous.profiled_min, continuous.profiled_max)
    elif getattr(meta, "categories_", None) is not None:
        categories = list(meta.categories)
    return ColumnProfile(listed, categories, value_range, check_values)


def _few(values: list) -> list:
    """The first values of ``values`` in their order where they sort, as an error shows them."""
    try:
        values = sorted(values)
    except TypeError:
        pass
    return values[:_SHOWN_VALUES]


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
                caller_name = getattr(self, "column_name_mapping", {}).get(col, col)
                supported = ", ".join(self._readable_type_names())
                raise KeyError(
                    f"Unknown dtype '{dtype}'; dtype not supported. Column '{caller_name}' holds it; cast it to one "
                    f"of: {supported}."
                )
            # A copy per column: quantile post-processing appends to one column's list.
            missing_values_column_map[col] = copy.deepcopy(self._missing_values_type_map[dtype])
        return missing_values_column_map

    def _readable_type_names(self) -> list:
        """The names of the column types the interface reads, sorted, as an error lists them."""
        return sorted({str(known) for known in getattr(self, "_column_type_map", {})})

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
    def _check_sampled_values_fit(caller_name: str, values, type_name: str, low, high) -> None:
        """Refuse sampled ``values`` of a column read in a wider type than the caller's, when
        they do not fit the caller's type (from ``low`` to ``high``): the cast back would wrap
        them silently. Only an enumeration goes beyond the values a synthesizer was built from."""
        if values.size == 0 or values.dtype.kind not in "iuf":
            return
        DataInterface._refuse_sampled_range(caller_name, values.min(), values.max(), type_name, low, high)

    def check_sampled_range(self, col: str, smallest: int, largest: int, dtype) -> None:
        """Refuse to sample values of column ``col`` from ``smallest`` to ``largest`` (an
        enumeration's) when the column's type, or the TensorFlow ``dtype`` it is sampled in,
        cannot hold them all, naming the caller's column and type."""
        dtype = tf.as_dtype(dtype)
        type_name, low, high = self._integer_type_of(col) or (dtype.name, dtype.min, dtype.max)
        if low < dtype.min or high > dtype.max:
            type_name = f"{type_name}, read as {dtype.name},"
            low, high = max(low, dtype.min), min(high, dtype.max)
        self._refuse_sampled_range(self.column_name_mapping.get(col, col), smallest, largest, type_name, low, high)

    def _integer_type_of(self, col: str) -> tuple:
        """The name, smallest and largest value of the caller's integer type of column ``col``;
        None when it is no integer type the interface knows the range of."""
        return None

    @staticmethod
    def _refuse_sampled_range(caller_name: str, smallest, largest, type_name: str, low, high) -> None:
        if low <= smallest and largest <= high:
            return
        # A wider integer type helps only where this one ends short of int64's end.
        wider = (largest > high and high < _INT64.max) or (smallest < low and low > _INT64.min)
        raise ValueError(
            f"The sampled values of column '{caller_name}' run from {smallest} to {largest}, beyond what its "
            f"type {type_name} holds ({low} to {high}); sample fewer rows"
            + (", or build the synthesizer from a frame whose column has a wider type." if wider else ".")
        )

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

    def check_matches_metas(self, ravinoxe: "MetaCollection") -> typing.Dict[str, ColumnShares]:
        """Refuse to train the metas on this frame unless it is one they were made for.

        The frame must have the same columns (in any order), each of the type it had;
        missing values only of the kinds its column had (a column profiled without any
        has no indicator to carry them); in a categorical, boolean or constant column
        only the values its meta knows; and in a numeric or time column only values
        within the range it was profiled on, or values its meta lists beside its
        missing ones. The synthesizer samples only what its metas describe: anything
        else would be learnt as something it is not, silently. Every mismatch but the
        first two would surface only as wrong samples; those two, as an error of
        TensorFlow or of the frame when the first batch is built.

        The values are read in one pass (one job on Spark), through ``_profile_findings``.
        Returns the frame's shares by column (``ColumnShares``): what the models that draw
        from frequencies draw from once they are fitted on it. The missing values are
        counted in that pass, the categories of the metas with frequencies in one more
        (``_category_shares``, one more job on Spark), once the frame has passed.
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
        observed = {name: self.get_column_dtype(name) for name in known}
        profiles = {
            name: _column_profile(ravinoxe[name], observed[name] == ravinoxe[name].observed_dtype) for name in known
        }
        findings = self._profile_findings(profiles)
        for name in known:
            meta = ravinoxe[name]
            shown_name = caller_name.get(name, name)
            found = findings[name]
            # Before the type: pandas reads an integer column with missing values as
            # another type, which no cast mends.
            if found.uncarried_missing > 0:
                # Values listed beside the missing ones (a column's frequent values) carry none.
                had_some = any(value is None or isnan(value) for value in profiles[name].listed)
                raise ValueError(
                    f"Column '{shown_name}' has missing values in the training frame, but had none"
                    + (" of that kind" if had_some else "")
                    + f" when the synthesizer was built ({found.uncarried_missing} rows have them now), so the "
                    "synthesizer cannot learn them; build it from a frame whose missing values it should learn, "
                    "or fill them before training."
                )
            # Exact: the forward lookups are keyed by the type, and the sampled values are
            # written into the training frame's type, which must hold them.
            if observed[name] != meta.observed_dtype:
                raise ValueError(
                    f"Column '{shown_name}' holds {observed[name]} values in the training frame, but held "
                    f"{meta.observed_dtype} values when the synthesizer was built; cast it to that type (whole "
                    "numbers in a pandas float column read as integers)."
                )
            self._refuse_unprofiled_values(shown_name, name, profiles[name], found)
        return self._frame_shares(ravinoxe, profiles, findings)

    def _frame_shares(self, ravinoxe, profiles: dict, findings: dict) -> typing.Dict[str, ColumnShares]:
        """The shares of every column of a frame that passed the check; see `check_matches_metas`."""
        counted = {name: profiles[name] for name in profiles if getattr(ravinoxe[name], "frequencies_", None) is not None}
        frequencies = self._category_shares(counted) if counted else {}
        num_rows = self.num_rows
        shares = {}
        for name in profiles:
            proportion_missing, missing_frequencies = None, None
            if ravinoxe[name].trossulem is not None:
                # As the metas were made: a count over the rows, and each value's over the missing ones.
                rows = [int(count) for count in findings[name].listed_rows]
                missing = sum(rows)
                proportion_missing = missing / num_rows
                missing_frequencies = [count / missing for count in rows] if missing else None
            category_frequencies = frequencies.get(name)
            if category_frequencies is not None:
                category_frequencies = [float(frequency) for frequency in category_frequencies]
            shares[name] = ColumnShares(category_frequencies, proportion_missing, missing_frequencies)
        return shares

    def _refuse_unprofiled_values(self, shown_name: str, col: str, profile: ColumnProfile, found: ColumnFindings):
        """Refuse values of column ``col`` that its profile does not hold, naming a few of them."""
        remedy = (
            " The synthesizer gives back only what it was built from: build one from the frame to be fitted, "
            "TableSynthesizer.from_df(frame), or from a frame that holds every value it should learn."
        )
        if found.unknown:
            shown = ", ".join(repr(self._shown_value(col, value, True)) for value in found.unknown)
            known = _few(profile.categories)
            known_shown = ", ".join(repr(value) for value in known)
            if len(known) < len(profile.categories):
                known_shown += ", ..."
            raise ValueError(
                f"Column '{shown_name}' holds values that the synthesizer was not built for ({shown}; "
                f"{found.unknown_rows} rows in all), none of the {len(profile.categories)} values it was built "
                f"with ({known_shown})." + remedy
            )
        if profile.value_range is None or found.low is None:
            return
        low, high = profile.value_range
        # As floats: the profile's ends went through a float (Spark's quantiles), and an
        # integer beyond 2**53 compares with its float exactly, not as its float.
        outside = [value for value in (found.low, found.high) if float(value) < low or float(value) > high]
        if outside:
            shown = " and ".join(repr(self._shown_value(col, value)) for value in dict.fromkeys(outside))
            raise ValueError(
                f"Column '{shown_name}' holds values outside the range the synthesizer was built for, from "
                f"{self._shown_value(col, low)!r} to {self._shown_value(col, high)!r}: {shown}." + remedy
            )

    @abstractmethod
    def _profile_findings(self, profiles: typing.Dict[str, ColumnProfile]) -> typing.Dict[str, ColumnFindings]:
        """What each column of ``profiles`` holds beyond its profile, read in one pass over the frame."""
        raise NotImplementedError

    @abstractmethod
    def _category_shares(self, profiles: typing.Dict[str, ColumnProfile]) -> typing.Dict[str, typing.Optional[list]]:
        """Each column's share of each of its profile's categories among its present cells, in their
        order, counted as ``get_frequencies`` counts them; None for a column without a present cell."""
        raise NotImplementedError

    def _shown_value(self, col: str, value, is_category=False):
        """``value`` of column ``col`` as an error shows it: a category as the metas hold it, a number
        in the unit of the quantiles. An interface whose quantiles are in another unit than the cells
        (times in seconds) gives the cell back."""
        return value

    @abstractmethod
    def get_value_range(self, col: str) -> tuple:
        """The smallest and the largest value of the numeric or time column ``col`` that its quantiles
        are taken from, in their unit: its missing values, and the values listed beside them, left out.
        (None, None) when it has no such value. Ask after the quantiles, which may list values."""
        raise NotImplementedError

    def read_times_as(self, previous: "DataInterface") -> None:
        """Read the frame's times as ``previous``, the interface the synthesizer last trained with, read them.

        The metas were profiled in that reading, which an interface of an earlier version
        may have made differently; an interface with a single reading has nothing to do.
        Call it before any statistic is asked: a memoised one is not read again.
        """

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
