"""Base of the column masks: per-value hooks applied to named columns of pandas and Spark frames.

A mask is a validated pydantic record. Subclasses override `_mask` (and `_inverse_mask` when the
mask can be undone) for one cell value; the base walks the columns of a frame and calls them.

How values reach the hooks
--------------------------
Hooks see plain Python values, the ones `Series.tolist()` gives for a pandas column and the ones
a Spark Python function receives for a Spark column: `int`, `float`, `str`, `bool`,
`datetime.date`, pandas `Timestamp` (a `datetime`) or `datetime.datetime`, `Decimal`.

Missing cells (None, NaN, NaT and pandas' NA) bypass `_mask` and come out missing when
`enable_none_passthrough` is true; otherwise they reach `_mask` as they are. A missing value in an
exogenous column reaches `_mask` as None, except a floating-point NaN, which stays a float.

A subclass may also offer `_mask_series` (and `_inverse_mask_series`), a column-wide path for
pandas that must give exactly what the per-value rule gives, errors included; the base falls back
to the per-value rule whenever it returns None. Spark's vectorised path calls the same hooks.

Spark columns go through a vectorised (Arrow) user function when Arrow hands over the same values
that the per-value function would get, and through a per-value user function otherwise
(timestamps, binary and nested types).

Errors
------
A column is masked because its values must not be seen, so no error of a hook shows a value: it
says what is wrong with it (its type, the position and kind of an offending character). The base
puts the mask's name and the column in front of whatever a hook raises while a column is masked,
and drops the chained errors, whose messages might quote the value. That text is also what a
Spark executor logs.
"""
import math
import re
import typing
import unicodedata
from typing import Any, Callable, ClassVar, List, Optional, Sequence, Tuple, Union

import numpy as np
import pandas as pd
from pydantic.v1 import BaseModel, Field, StrictInt, StrictStr, root_validator

__all__ = [
    "Mask",
    "SECRET_PLACEHOLDER",
    "check_regex_pattern",
    "check_text_over_alphabet",
    "describe_character",
    "encode_utf8",
    "refuse_booleans_as_numbers",
    "refuse_secret_placeholder",
    "utf8_size",
]

# What repr, str and json show instead of a key, tweak, salt or seed.
SECRET_PLACEHOLDER = "**********"


class Mask(BaseModel):
    """Base of every column mask: applies per-value hooks to the named columns of a frame.

    `transform` replaces every value of each column in `columns` by `_mask(value, *exogenous)`,
    `exogenous` being the same row's values of `exogenous_cols`; `inverse_transform` does the same
    with `_inverse_mask(value)`. Both return a new frame of the kind they were given (pandas or
    Spark) and leave the caller's frame unchanged. A mask that cannot be undone returns the frame
    it was given from `inverse_transform`, so that a collection can undo the masks that can be
    undone and leave the others' columns as they are.
    """

    columns: List[Union[StrictStr, StrictInt]] = Field(..., description="Names of the columns the mask applies to.")

    # Values that must never be printed: shown as a placeholder by repr, str and json, and kept
    # by dict() so that a configuration rebuilds the same mask.
    _secret_fields: ClassVar[Tuple[str, ...]] = ()

    class Config:
        # A misspelt parameter is an error, not a silently ignored keyword.
        extra = "forbid"
        # Masks are configuration: fixed once validated, so a mask never holds unchecked values.
        allow_mutation = False
        # Union fields keep the member the value already is (an edge of 0.5 stays 0.5).
        smart_union = True

    @root_validator(pre=True, allow_reuse=True)
    def _refuse_booleans_as_numbers(cls, values):
        return refuse_booleans_as_numbers(cls, values)

    # ------------------------------------------------------------------ hooks
    def _mask(self, val: Any, *args: Any) -> Any:
        """Return the masked form of one value; `args` are the row's exogenous values."""
        raise NotImplementedError(f"{type(self).__name__} does not define how to mask a value.")

    def _inverse_mask(self, val: Any) -> Any:
        """Return the value that `_mask` turned into `val`; only invertible masks define it."""
        raise NotImplementedError(f"{type(self).__name__} cannot be undone.")

    @property
    def enable_none_passthrough(self) -> bool:
        """Whether None/NaN/NaT values bypass `_mask` and come out as None."""
        return True

    @property
    def pd_output_type(self) -> Any:
        """The pandas dtype of a masked column; None keeps the input column's dtype."""
        return None

    @property
    def ps_output_type(self) -> Any:
        """The Spark type of a masked column; None keeps the input column's type."""
        return None

    @property
    def exogenous_cols(self) -> List[str]:
        """Columns whose same-row values `_mask` receives after the cell value."""
        return []

    def _mask_series(self, series: pd.Series, *exogenous: pd.Series) -> Optional[pd.Series]:
        """Mask a whole pandas column at once, or return None to use the per-value rule.

        An override must give exactly the per-value result, output dtype included.
        """
        return None

    def _inverse_mask_series(self, series: pd.Series) -> Optional[pd.Series]:
        """Unmask a whole pandas column at once, or return None to use the per-value rule.

        An override must give exactly what `_inverse_mask` gives value by value, output dtype included.
        """
        return None

    # --------------------------------------------------------------- public
    def transform(self, data: Any) -> Any:
        """Return a copy of `data` with every value of the mask's columns masked."""
        return self._apply(data, inverse=False)

    def inverse_transform(self, data: Any) -> Any:
        """Return a copy of `data` with the mask's columns unmasked; `data` itself for a one-way mask."""
        if not self._is_invertible():
            return data
        return self._apply(data, inverse=True)

    # ---------------------------------------------------------- secrets
    def __repr_args__(self) -> Sequence[Tuple[Optional[str], Any]]:
        return [
            (name, SECRET_PLACEHOLDER if name in self._secret_fields and value is not None else value)
            for name, value in super().__repr_args__()
        ]

    def json(
        self,
        *,
        include: Any = None,
        exclude: Any = None,
        by_alias: bool = False,
        skip_defaults: Optional[bool] = None,
        exclude_unset: bool = False,
        exclude_defaults: bool = False,
        exclude_none: bool = False,
        encoder: Optional[Callable[[Any], Any]] = None,
        models_as_dict: bool = True,
        **dumps_kwargs: Any,
    ) -> str:
        """JSON of the mask's parameters, with its secrets replaced by a placeholder."""
        data = self.dict(
            include=include,
            exclude=exclude,
            by_alias=by_alias,
            skip_defaults=skip_defaults,
            exclude_unset=exclude_unset,
            exclude_defaults=exclude_defaults,
            exclude_none=exclude_none,
        )
        for name in self._secret_fields:
            if data.get(name) is not None:
                data[name] = SECRET_PLACEHOLDER
        return self.__config__.json_dumps(data, default=encoder or self.__json_encoder__, **dumps_kwargs)

    # ------------------------------------------------------------ frames
    def _is_invertible(self) -> bool:
        return type(self)._inverse_mask is not Mask._inverse_mask

    def _apply(self, data: Any, inverse: bool) -> Any:
        if _is_spark_frame(data):
            return self._apply_spark(data, inverse)
        if isinstance(data, pd.DataFrame):
            return self._apply_pandas(data, inverse)
        raise NotImplementedError(
            f"{type(self).__name__} masks pandas and Spark DataFrames, not {type(data).__name__}."
        )

    def _targets(self, inverse: bool) -> Tuple[List[Any], List[Any]]:
        """The columns to mask (each once, in order) and the exogenous columns of this direction."""
        columns = list(dict.fromkeys(self.columns))
        exogenous = [] if inverse else list(self.exogenous_cols)
        return columns, exogenous

    def _check_columns(self, present: Sequence[Any], names: Sequence[Any]) -> None:
        available = set(present)
        absent = [name for name in names if name not in available]
        if absent:
            raise ValueError(
                f"{type(self).__name__} needs the column(s) {absent}, which the frame does not have."
            )
        for name in dict.fromkeys(names):
            if _appears_more_than_once(present, name):
                raise ValueError(f"Column {name!r} appears more than once in the frame; it cannot be masked.")

    def _apply_pandas(self, data: pd.DataFrame, inverse: bool) -> pd.DataFrame:
        columns, exogenous_names = self._targets(inverse)
        self._check_columns(data.columns, columns + exogenous_names)
        exogenous = [data[name] for name in exogenous_names]
        result = data.copy()
        for name in columns:
            result[name] = self._mask_column(data[name], exogenous, inverse, name)
        return result

    def _mask_column(self, series: pd.Series, exogenous: List[pd.Series], inverse: bool, name: Any) -> pd.Series:
        return self._said_of_column(name, inverse, self._mask_column_values, series, exogenous, inverse)

    def _mask_column_values(self, series: pd.Series, exogenous: List[pd.Series], inverse: bool) -> pd.Series:
        masked = self._inverse_mask_series(series) if inverse else self._mask_series(series, *exogenous)
        if masked is not None:
            return masked
        return self._mask_series_per_value(series, exogenous, inverse)

    def _said_of_column(self, name: Any, inverse: bool, function: Callable, *args: Any) -> Any:
        """`function(*args)`; an error it raises comes out said of this mask and column `name`."""
        try:
            return function(*args)
        except Exception as error:
            said = self._column_error(error, name, inverse)
        # Raised outside the handler, so that the error does not keep the one it replaces as its context.
        raise said from None

    def _column_error(self, error: Exception, name: Any, inverse: bool) -> Exception:
        """A new error built from a message alone, led by the mask and the column.

        It is of the type of `error`, or of the nearest base of that type which can be built from a
        message alone: the errors of text codecs, for one, hold the whole text and cannot.
        """
        verb = "unmask" if inverse else "mask"
        message = f"{type(self).__name__} could not {verb} column {name!r}. {_error_text(error)}"
        for kind in type(error).__mro__:
            try:
                said = kind(message)
            except Exception:
                continue
            # A type that keeps anything beside the message is passed over.
            kept = getattr(said, "__dict__", {}).values()
            if said.args == (message,) and all(value is None or value is message for value in kept):
                return said.with_traceback(error.__traceback__)
        return Exception(message).with_traceback(error.__traceback__)  # pragma: no cover - Exception always fits

    def _mask_series_per_value(self, series: pd.Series, exogenous: List[pd.Series], inverse: bool) -> pd.Series:
        """The per-value rule over a pandas column: the reference that every faster path must equal."""
        values = series.tolist()
        function = self._inverse_mask if inverse else self._mask
        if self.enable_none_passthrough:
            missing = series.isna().to_numpy().tolist()
        else:
            missing = [False] * len(values)
        if exogenous:
            rows = zip(*[_exogenous_values(column) for column in exogenous])
            masked = [None if skip else function(value, *row) for value, skip, row in zip(values, missing, rows)]
        else:
            masked = [None if skip else function(value) for value, skip in zip(values, missing)]
        return self._output_series(masked, series)

    def _output_series(self, values: List[Any], series: pd.Series) -> pd.Series:
        """A column of masked values, typed by `pd_output_type` (or as the input when None).

        A categorical column whose dtype is kept becomes a categorical of the masked values: its
        categories are the masked values in their natural order (in order of appearance when they
        have none), and it is ordered when the input was. The input's categories would hold none
        of the masked values, and writing values outside the categories makes them missing.
        """
        dtype = self.pd_output_type
        if dtype is None:
            dtype = series.dtype
        if _is_text_dtype(dtype):
            # pandas keeps text in object columns; casting to str would write None as "None".
            dtype = object
        if isinstance(dtype, pd.CategoricalDtype):
            return pd.Series(_categorical(values, dtype.ordered), index=series.index, name=series.name)
        return pd.Series(values, index=series.index, dtype=dtype, name=series.name)

    def _apply_spark(self, data: Any, inverse: bool) -> Any:
        columns, exogenous_names = self._targets(inverse)
        names = data.columns
        self._check_columns(names, columns + exogenous_names)
        # Spark cannot name a column whose name repeats (regardless of case, in its default
        # setting): the other columns pass through under names of their position instead.
        working = data
        if len({name.lower() for name in names}) < len(names):
            working = data.toDF(*_positional_names(names, set(columns + exogenous_names)))
        types = {field.name: field.dataType for field in working.schema.fields}
        masked = {name: self._spark_column(working, name, exogenous_names, types, inverse) for name in columns}
        result = working.select(
            *[masked[name].alias(name) if name in masked else _spark_col(working, name) for name in working.columns]
        )
        return result if working is data else result.toDF(*names)

    def _spark_column(self, data: Any, name: str, exogenous_names: List[str], types: dict, inverse: bool) -> Any:
        from pyspark.sql import functions as F

        input_type = types[name]
        output_type = self.ps_output_type
        if output_type is None:
            output_type = input_type
        passthrough = self.enable_none_passthrough
        # NaN and null are both missing to a mask that passes missing cells through, so only
        # then may a float column's NaNs and nulls merge on the way through Arrow.
        kinds = [_arrow_kind(input_type, nan_is_null=passthrough)]
        kinds += [_arrow_kind(types[other], nan_is_null=False) for other in exogenous_names]
        names = [name] + exogenous_names

        if all(kind is not None for kind in kinds) and _arrow_kind(output_type, nan_is_null=True) is not None:
            arguments = []
            for column_name, kind in zip(names, kinds):
                column = _spark_col(data, column_name)
                if kind == "plain" or kind == "float_nan":
                    arguments.append(column)
                else:
                    # Arrow hands over numeric columns with nulls as float64, which changes the
                    # values (5 becomes 5.0, large longs lose digits, null and NaN merge). The
                    # column with nulls filled plus its null flags rebuild them exactly.
                    arguments += [F.coalesce(column, F.lit(0).cast(types[column_name])), column.isNull()]
            mask = self

            def mask_batch(*batch: pd.Series) -> pd.Series:
                position = 0
                rebuilt = []
                for kind in kinds:
                    if kind == "plain" or kind == "float_nan":
                        rebuilt.append(batch[position])
                        position += 1
                    else:
                        rebuilt.append(_rebuild_numeric(batch[position], batch[position + 1], kind))
                        position += 2
                result = mask._mask_column(rebuilt[0], rebuilt[1:], inverse, name)
                return result.reset_index(drop=True)

            return F.pandas_udf(mask_batch, returnType=output_type)(*arguments)

        function = self._inverse_mask if inverse else self._mask
        said_of_column = self._said_of_column

        def mask_value(value: Any, *row: Any) -> Any:
            if passthrough and _is_missing(value):
                return None
            return said_of_column(name, inverse, function, value, *row)

        return F.udf(mask_value, returnType=output_type)(*[_spark_col(data, column_name) for column_name in names])


def _is_spark_frame(data: Any) -> bool:
    try:
        from pyspark.sql import DataFrame
    except ImportError:  # pragma: no cover - PySpark is a dependency
        return False
    return isinstance(data, DataFrame)


def _appears_more_than_once(present: Sequence[Any], name: Any) -> bool:
    if isinstance(present, pd.Index):
        return not isinstance(present.get_loc(name), (int, np.integer))
    return list(present).count(name) > 1


def _positional_names(names: List[str], kept: set) -> List[str]:
    """The names in `kept` as they are, every other column named by its position; distinct regardless of case."""
    taken = {name.lower() for name in kept}
    result = []
    for position, name in enumerate(names):
        if name in kept:
            result.append(name)
            continue
        candidate = f"_{position}"
        while candidate.lower() in taken:
            candidate = "_" + candidate
        taken.add(candidate.lower())
        result.append(candidate)
    return result


def _spark_col(data: Any, name: str) -> Any:
    # Backticks keep names with dots or spaces from being read as nested fields.
    return data["`" + name.replace("`", "``") + "`"]


def _is_missing(value: Any) -> bool:
    if value is None or value is pd.NA or value is pd.NaT:
        return True
    if isinstance(value, float):
        return math.isnan(value)
    if isinstance(value, (np.datetime64, np.timedelta64)):
        return bool(np.isnat(value))
    return False


def _is_text_dtype(dtype: Any) -> bool:
    if dtype is str:
        return True
    try:
        return np.dtype(dtype).kind in "US"
    except TypeError:
        return False


def _categorical(values: List[Any], ordered: bool) -> pd.Categorical:
    """A categorical of `values` whose categories are the values present, in their natural order."""
    present = [value for value in values if not _is_missing(value)]
    try:
        categories = pd.Index(sorted(set(present)))
    except TypeError:
        if ordered:
            raise TypeError(
                "The column is an ordered categorical, and its masked values have no order of their own to give "
                "its categories."
            ) from None
        categories = pd.Index(list(dict.fromkeys(present)))
    categorical = pd.Categorical(values, categories=categories, ordered=ordered)
    if int((categorical.codes >= 0).sum()) != len(present):
        # A value that matches no category would come out missing.
        raise ValueError("The column is categorical, and some masked values cannot be held as its categories.")
    return categorical


def _exogenous_values(series: pd.Series) -> List[Any]:
    """The values of an exogenous column as `_mask` receives them: missing as None, NaN kept."""
    values = series.tolist()
    for position in np.flatnonzero(series.isna().to_numpy()).tolist():
        value = values[position]
        if not (isinstance(value, float) and value != value):
            values[position] = None
    return values


def _arrow_kind(data_type: Any, nan_is_null: bool) -> Optional[str]:
    """How a Spark column of `data_type` crosses Arrow unchanged, or None when it cannot.

    "plain": Arrow gives the per-value function's own values. "int"/"float": numeric, rebuilt
    from the filled column and its null flags. "float_nan": a float column whose nulls may
    arrive as NaN, allowed when `nan_is_null`.
    Timestamps stay per value: Arrow limits them to the nanosecond range and reads them in the
    session's time zone, where the per-value function reads the full range in the process's zone.
    """
    from pyspark.sql import types as T

    if isinstance(data_type, (T.StringType, T.BooleanType, T.DateType, T.DecimalType)):
        return "plain"
    if isinstance(data_type, (T.ByteType, T.ShortType, T.IntegerType, T.LongType)):
        return "int"
    if isinstance(data_type, (T.FloatType, T.DoubleType)):
        return "float_nan" if nan_is_null else "float"
    return None


def _rebuild_numeric(values: pd.Series, is_null: pd.Series, kind: str) -> pd.Series:
    nulls = is_null.to_numpy(dtype=bool)
    if kind == "int":
        return pd.Series(pd.arrays.IntegerArray(values.to_numpy(dtype=np.int64), nulls))
    # Exogenous floats keep NaN apart from null, as the per-value function sees them.
    return pd.Series([None if null else value for value, null in zip(values.tolist(), nulls.tolist())], dtype=object)


def refuse_booleans_as_numbers(cls, values: dict) -> dict:
    """Pre root validator of the records with number fields: a boolean given for a number is refused.

    pydantic would read True as 1 (a bucket width of one, a one-day bound), since booleans are
    integers to the interpreter; a flag where a number is asked is far more likely a mistake.
    """
    for name, field in cls.__fields__.items():
        value = values.get(field.alias, values.get(name))
        if isinstance(value, (bool, np.bool_)) and _is_number_type(field.outer_type_):
            raise ValueError(f"{name} must be a number, got the boolean {value!r}.")
    return values


def _is_number_type(annotation: Any) -> bool:
    """Whether a field's type takes numbers and no flags (a union with bool takes flags)."""
    members = typing.get_args(annotation) if typing.get_origin(annotation) is Union else (annotation,)
    if any(member is bool for member in members):
        return False
    return any(isinstance(member, type) and issubclass(member, (int, float)) for member in members)


def check_regex_pattern(cls, value: Optional[str]) -> Optional[str]:
    """Field validator of the masks that take a pattern: it must compile. None means no pattern."""
    if value is None:
        return value
    try:
        re.compile(value)
    except re.error as error:
        raise ValueError(f"{value} is not a valid regex pattern") from error
    return value


def refuse_secret_placeholder(name: str, value: Any) -> Any:
    """Field validator of a secret: the placeholder that repr and json write in its place is refused.

    A configuration read back from `json()` holds the placeholder, not the secret; taken as the
    secret it would mask with a key that nobody has, or fail deep inside a task.
    """
    if value == SECRET_PLACEHOLDER:
        raise ValueError(
            f"{name} holds the placeholder that json() writes in place of a secret, not the {name} itself; "
            f"give the {name} from where it is kept."
        )
    return value


# The kind of a character by its Unicode general category (by the category's first letter when
# the two-letter one is not listed).
_CHARACTER_KINDS = {
    "Lu": "an upper-case letter",
    "Ll": "a lower-case letter",
    "L": "a letter",
    "M": "a combining mark",
    "Nd": "a digit",
    "N": "a numeral",
    "P": "a punctuation mark",
    "S": "a symbol",
    "Zs": "a space",
    "Z": "a line or paragraph separator",
    "Cc": "a control character",
    "Cs": "a lone surrogate",
    "C": "a format, private-use or unassigned character",
}


def _error_text(error: Exception) -> str:
    """What an error says, without the text of a codec error, which quotes the offending character or byte."""
    if isinstance(error, UnicodeError):
        text = getattr(error, "object", None)
        start = getattr(error, "start", None)
        encoding = getattr(error, "encoding", None) or "the codec"
        if isinstance(text, str) and isinstance(start, int) and 0 <= start < len(text):
            return f"A value holds a character that {encoding} cannot encode: {describe_character(text, start)}."
        if isinstance(text, (bytes, bytearray)) and isinstance(start, int):
            return f"A value holds bytes that {encoding} cannot decode (byte {start + 1} of {len(text)})."
        return "A value could not be encoded or decoded as text."
    return str(error)


def encode_utf8(text: str) -> bytes:
    """The UTF-8 bytes of a value; a value that UTF-8 cannot encode (a lone surrogate) is refused
    with a ValueError that says where and what the character is, never what the text is."""
    try:
        return text.encode("utf-8")
    except UnicodeEncodeError as error:
        position = error.start
    # Raised outside the handler: the codec's error holds the whole text.
    raise ValueError(f"A value holds a character that UTF-8 cannot encode: {describe_character(text, position)}.")


def utf8_size(name: str, value: str) -> int:
    """The number of UTF-8 bytes of a key, tweak, seed or salt; the message of a failure never shows the text."""
    try:
        return len(value.encode("utf-8"))
    except UnicodeEncodeError:
        pass
    # Raised outside the handler: the codec's error holds the whole secret.
    raise ValueError(f"{name} holds a lone surrogate, which UTF-8 cannot encode.") from None


def describe_character(text: str, position: int) -> str:
    """Which character of `text` and of what kind, without the character: for error messages."""
    character = text[position]
    category = unicodedata.category(character)
    kind = _CHARACTER_KINDS.get(category) or _CHARACTER_KINDS[category[0]]
    where = "" if character.isascii() else ", outside ASCII"
    return f"character {position + 1} of {len(text)} ({kind}{where})"


def check_text_over_alphabet(value: Any, alphabet: str, longest: Optional[int] = None) -> None:
    """Refuse a value that a format-preserving mask cannot take, saying why but never what it is.

    The value must be text of ASCII characters of `alphabet`, at least 2 of them and at most
    `longest` when given; the checks run in that order and the first that fails raises ValueError.
    """
    if not isinstance(value, str):
        raise ValueError(f"The mask takes text, and a value is of type {type(value).__name__}.")
    if not value.isascii():
        position = next(index for index, character in enumerate(value) if not character.isascii())
        raise ValueError(f"A value holds a character that is not ASCII: {describe_character(value, position)}.")
    for position, character in enumerate(value):
        if character not in alphabet:
            raise ValueError(
                f"A value holds a character that is not in the mask's alphabet: {describe_character(value, position)}."
            )
    if len(value) < 2:
        raise ValueError(f"A value of {len(value)} character(s) is too short: the mask takes 2 characters or more.")
    if longest is not None and len(value) > longest:
        raise ValueError(
            f"A value of {len(value)} characters is too long: with an alphabet of {len(alphabet)} characters "
            f"the mask takes at most {longest}."
        )
