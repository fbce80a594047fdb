"""The abstract data interface: contract, missing-value representation, names, quantile promotion."""
import math
import re

import numpy as np
import pandas as pd
import pytest
import tensorflow as tf
from hypothesis import given
from hypothesis import strategies as st

from brevanta3.column_type import ColumnType
from brevanta3.quelbarn import DataInterface, _replace_spaces, pass_through
from brevanta3.quelbarn.quelbarn import DataInterface as DataInterfaceFromModule

TYPE_MESSAGE = re.compile(r"Argument '(\w+)' has incorrect type \(expected (\w+), got (\w+)\)")


class TableInterface(DataInterface):
    """A complete implementation over a fixed table of columns and types, for the base's concrete operations."""

    _type_map_tf = {"int": tf.int64, "str": tf.string}

    def __init__(self, schema, categories=None, quantile_answers=None):
        self._columns_schema = dict(schema)
        self.categories = categories or {}
        self.quantile_answers = list(quantile_answers or [])
        self.quantile_calls = []
        self.category_calls = 0
        super().__init__()

    def _get_missing_values_column_map(self):
        return {col: [] for col in self._columns_schema}

    raw_dataframe = property(lambda self: None)
    columns = property(lambda self: list(self._columns_schema))
    num_rows = property(lambda self: 10)
    _schema = property(lambda self: self._columns_schema)
    _schema_raw = property(lambda self: self._columns_schema)

    def expand_datetime(self, col: str, exogenous_features: list):
        return None

    def get_column_dtype(self, col):
        return ColumnType.LONG

    def get_quantiles(self, cols, num_quantiles):
        return {}

    def _get_quantiles(self, col, num_quantiles, possible_missing_values):
        self.quantile_calls.append((col, num_quantiles, possible_missing_values))
        return self.quantile_answers.pop(0)

    def get_categories(self, col):
        self.category_calls += 1
        return self.categories[col]

    def get_frequencies(self, col):
        return []

    def get_unique_diff(self, col):
        return []

    def get_missing_value_frequencies(self, col):
        return []

    def get_nunique(self, col):
        return DataInterface.get_nunique(self, col)

    def get_min_value(self, col):
        return 0

    def get_missing_value_count(self, col):
        return 0

    def get_unique_missing_values(self, col):
        return []

    def _generate_data(self, ravinoxe, batch_size):
        yield {}

    def _leave_out_rows(self):
        pass

    def get_value_range(self, col):
        return None, None

    def _profile_findings(self, profiles):
        return {}

    def _category_shares(self, profiles):
        return {}

    def from_tensors(self, tensors, ravinoxe, **kwargs):
        return None


def test_package_reexports_the_module_class():
    assert DataInterface is DataInterfaceFromModule


def test_incomplete_implementation_cannot_be_instantiated():
    members = {name: getattr(TableInterface, name) for name in DataInterface.__abstractmethods__}
    del members["get_nunique"]
    incomplete = type("Incomplete", (DataInterface,), members)
    with pytest.raises(TypeError, match="get_nunique"):
        incomplete()


def test_reached_base_body_raises_bare_not_implemented():
    interface = TableInterface({"a": "int"})
    with pytest.raises(NotImplementedError) as raised:
        interface.get_nunique("a")
    assert str(raised.value) == ""
    with pytest.raises(NotImplementedError):
        DataInterface._generate_data(interface, {}, 5)


def test_base_body_checks_argument_types_first():
    interface = TableInterface({"a": "int"})
    with pytest.raises(TypeError, match=TYPE_MESSAGE) as raised:
        DataInterface.get_nunique(interface, 5)
    assert TYPE_MESSAGE.search(str(raised.value)).groups() == ("col", "str", "int")


@pytest.mark.parametrize("names", [["a", "b"], [], ("a",), {"b"}])
def test_assert_column_names_exist_passes(names):
    assert TableInterface({"a": "int", "b": "int"}).assert_column_names_exist(names) is None


@pytest.mark.parametrize(
    "args, ending",
    [
        ((["a", "x", "x"], "Passed in via meta_overrides."), "{'x'}. Passed in via meta_overrides."),
        ((["x"],), "{'x'}. "),
        ((["x"], None), "{'x'}. None"),
    ],
)
def test_assert_column_names_exist_message(args, ending):
    with pytest.raises(KeyError) as raised:
        TableInterface({"a": "int", "b": "int"}).assert_column_names_exist(*args)
    assert raised.value.args[0] == "The following column names do not exist in the data interface: " + ending


def test_assert_column_names_exist_refuses_non_text():
    with pytest.raises(TypeError, match="optional_text"):
        TableInterface({"a": "int"}).assert_column_names_exist(["x"], 5)


def test_base_signature_orders_columns_with_their_indicators(stubs):
    interface = TableInterface({"age": "int", "name": "str"})
    metas = stubs.Collection(
        [
            stubs.Meta("age", trossulem=stubs.MissingValueMeta("age_missing_values", [np.nan])),
            stubs.Meta("name"),
        ]
    )
    signature = interface._get_tf_signature(ravinoxe=metas, batch_size=32)
    assert list(signature) == ["age", "age_missing_values", "name"]
    assert signature["age"] == tf.TensorSpec((32,), tf.int64)
    assert signature["age_missing_values"] == tf.TensorSpec((32,), tf.int32)
    assert signature["name"] == tf.TensorSpec((32,), tf.string)
    assert all(spec.shape == () for spec in interface._get_tf_signature(metas).values())


def test_base_signature_needs_a_meta_for_every_column(stubs):
    interface = TableInterface({"age": "int", "name": "str"})
    with pytest.raises(KeyError):
        interface.get_tf_dataset(stubs.Collection([stubs.Meta("age")]), 4)


@pytest.mark.parametrize("batch_size", [32.0, True, None, np.int64(3)])
def test_get_tf_dataset_batch_size_must_be_an_int(batch_size, stubs):
    with pytest.raises(TypeError, match="batch_size"):
        TableInterface({"a": "int"}).get_tf_dataset(stubs.Collection([stubs.Meta("a")]), batch_size)


@pytest.mark.parametrize("batch_size", [0, -3])
def test_get_tf_dataset_refuses_batch_sizes_below_one(batch_size, stubs):
    with pytest.raises(ValueError, match=f"batch_size must be at least 1, got {batch_size}"):
        TableInterface({"a": "int"}).get_tf_dataset(stubs.Collection([stubs.Meta("a")]), batch_size)


# Missing-value representation


@pytest.mark.parametrize(
    "possible, value, expected",
    [
        ([np.nan], np.nan, 1),
        ([np.nan], 3.5, 0),
        ([None, np.nan], np.nan, 2),
        ([None, np.nan], None, 1),
        ([], np.nan, 0),
        ([pd.NA, 0.0], 0.0, 2),
        ([np.datetime64("NaT", "ns")], np.datetime64("NaT", "ns"), 1),
    ],
)
def test_missing_value_repr(possible, value, expected):
    assert DataInterface._get_missing_value_repr(possible, value) == expected


def test_missing_value_found_only_among_other_types_has_no_position():
    # Membership lets any missing value match, the position search only values of the same type.
    with pytest.raises(KeyError):
        DataInterface._get_missing_value_repr([np.datetime64("NaT", "ns")], pd.NaT)


def test_process_missing_value_row():
    row = DataInterface._process_missing_value_row("x", "x_missing_values", np.nan, [np.nan], 0.0)
    assert list(row.items()) == [("x", 0.0), ("x_missing_values", 1)]
    row = DataInterface._process_missing_value_row("x", "x_missing_values", 3.5, [np.nan], 0.0)
    assert list(row.items()) == [("x", 3.5), ("x_missing_values", 0)]


@pytest.mark.parametrize("missing_value_repr, expected", [(0, False), (-1, False), (3, False), (1, True), (2, True)])
def test_is_missing_value_repr(missing_value_repr, expected):
    assert DataInterface._is_missing_value_repr(["a", "b"], missing_value_repr) is expected


@pytest.mark.parametrize("missing_value_repr", [True, np.int64(1)])
def test_is_missing_value_repr_refuses_int_look_alikes(missing_value_repr):
    with pytest.raises(TypeError, match="missing_value_repr"):
        DataInterface._is_missing_value_repr(["a"], missing_value_repr)


def test_missing_value_from_repr():
    assert DataInterface._get_missing_value_from_repr(["a", "b"], 2) == "b"
    with pytest.raises(ValueError) as raised:
        DataInterface._get_missing_value_from_repr(["a", "b"], 0)
    assert str(raised.value) == "repr must be in [1, 2], got\n            0"


def test_impute_missing_values():
    values, reprs = [5, 7, 9], [0, 1, 3]
    assert _same_values(DataInterface.impute_missing_values(values, reprs, [np.nan]), [5, np.nan, 9])
    assert values == [5, 7, 9] and reprs == [0, 1, 3]
    assert _same_values(DataInterface.impute_missing_values([5, 7, 9], [0, 1], [np.nan]), [5, np.nan])


def test_decode_byte_strings():
    assert DataInterface.decode_byte_strings([b"ab", "cd", None, 3, np.bytes_(b"ef")]) == ["ab", "cd", None, 3, "ef"]
    with pytest.raises(UnicodeDecodeError):
        DataInterface.decode_byte_strings([b"\xff"])


@pytest.mark.parametrize(
    "call",
    [
        lambda: DataInterface._get_missing_value_repr((np.nan,), 1.0),
        lambda: DataInterface.impute_missing_values([1], (0,), [np.nan]),
        lambda: DataInterface.decode_byte_strings((b"a",)),
    ],
)
def test_list_parameters_refuse_tuples(call):
    with pytest.raises(TypeError, match="incorrect type"):
        call()


# Column names

SANITISED = [
    ('"my col"', "my_col"),
    ("a\tb\nc", "a_b_c"),
    ("a - b", "a_-_b"),
    ("price ($)", "price_"),
    ("1st", "1st"),
    (".hidden", ".hidden"),
    ("_id", "A_id"),
    (" lead", "A_lead"),
    ("ünïcode", "A_n_code"),
    ("é", "A_"),
    ("", "A"),
    ('"""', "A"),
    ("a\\b/c>d", "a\\b/c>d"),
    ('x"y', "x_y"),
    ("a__b", "a_b"),
    ("a  b", "a_b"),
]


@pytest.mark.parametrize("name, expected", SANITISED)
def test_replace_spaces(name, expected):
    assert _replace_spaces(name) == expected


@given(st.text())
def test_replace_spaces_is_idempotent_and_safe(name):
    sanitised = _replace_spaces(name)
    assert _replace_spaces(sanitised) == sanitised
    assert re.fullmatch(r"[A-Za-z0-9.][A-Za-z0-9_.\\/>-]*", sanitised)
    assert "__" not in sanitised


def test_replace_spaces_refuses_non_text():
    with pytest.raises(TypeError, match="col_name"):
        _replace_spaces(5)


@pytest.mark.parametrize(
    "columns, expected",
    [
        (["x", "y"], "x_missing_values"),
        (["x", "y", "x_missing_values"], "x_missing_values_1"),
        (["x", "x_missing_values", "x_missing_values_1"], "x_missing_values_2"),
    ],
)
def test_get_safe_name(columns, expected):
    assert TableInterface(dict.fromkeys(columns, "int")).get_safe_name("x", "missing_values") == expected


def test_get_safe_name_of_an_unknown_column():
    with pytest.raises(ValueError) as raised:
        TableInterface({"x": "int"}).get_safe_name("q", "missing_values")
    assert str(raised.value) == "Column q is not in the data interface but an extension is being attempted to be created"


def test_pass_through_returns_the_same_object():
    value = object()
    assert pass_through(value) is value
    assert pass_through(None) is None


# Quantile promotion


def test_distinct_quantiles_are_returned_unchanged():
    interface = TableInterface({"x": "int"}, categories={"x": list(range(50))})
    quantiles = [float(i) for i in range(100)]
    assert interface._post_process_quantiles("x", quantiles) is quantiles
    assert interface.missing_values_column_map["x"] == []
    assert interface.quantile_calls == []


def test_empty_quantiles_ask_nothing():
    interface = TableInterface({"x": "int"})
    quantiles = []
    assert interface._post_process_quantiles("x", quantiles) is quantiles
    assert interface.category_calls == 0


def test_point_mass_is_promoted_and_quantiles_recomputed():
    recomputed = [float(i) for i in range(100)]
    interface = TableInterface({"x": "int"}, categories={"x": list(range(50))}, quantile_answers=[recomputed])
    interface.missing_values_column_map["x"].append(np.nan)
    quantiles = [0.0] * 40 + [float(i) for i in range(1, 61)]
    assert interface._post_process_quantiles("x", quantiles) is recomputed
    assert _same_values(interface.missing_values_column_map["x"], [np.nan, 0.0])
    assert len(interface.quantile_calls) == 1
    col, count, excluded = interface.quantile_calls[0]
    assert (col, count) == ("x", 100) and _same_values(list(excluded), [np.nan, 0.0])


@pytest.mark.parametrize("repeats, promoted", [(10, False), (11, True)])
def test_promotion_threshold_is_the_square_root_of_the_quantile_count(repeats, promoted):
    quantiles = [0.0] * repeats + [float(i) for i in range(1, 101 - repeats)]
    interface = TableInterface({"x": "int"}, categories={"x": list(range(50))}, quantile_answers=[list(range(100))])
    interface._post_process_quantiles("x", quantiles)
    assert (0.0 in interface.missing_values_column_map["x"]) is promoted


@pytest.mark.parametrize(
    "quantiles, expected",
    [
        # The rarer qualifying value is examined first and takes the last free place.
        ([1.0] * 30 + [2.0] * 20 + [float(i) for i in range(3, 53)], 2.0),
        # Equal counts: the first in the quantiles wins.
        ([2.0] * 20 + [1.0] * 20 + [float(i) for i in range(3, 63)], 2.0),
    ],
)
def test_room_for_one_more_value(quantiles, expected):
    interface = TableInterface({"x": "int"}, categories={"x": list(range(4))}, quantile_answers=[list(range(100))])
    interface.missing_values_column_map["x"].append(np.nan)
    interface._post_process_quantiles("x", quantiles)
    assert interface.missing_values_column_map["x"][1:] == [expected]


def test_full_list_is_never_extended():
    interface = TableInterface({"x": "int"}, categories={"x": list(range(49))})
    interface.missing_values_column_map["x"].extend([np.nan] + [-float(i) for i in range(1, 7)])
    quantiles = [0.0] * 60 + [float(i) for i in range(40)]
    assert interface._post_process_quantiles("x", quantiles) is quantiles
    assert len(interface.missing_values_column_map["x"]) == 7


def _point_mass(value):
    return [float(value)] * 50 + [float(i) for i in range(10_000, 10_050)]


def test_passes_repeat_until_nothing_qualifies():
    distinct = [float(i) for i in range(100)]
    interface = TableInterface(
        {"x": "int"}, categories={"x": list(range(10_000))}, quantile_answers=[_point_mass(1), _point_mass(2), distinct]
    )
    assert interface._post_process_quantiles("x", _point_mass(0)) is distinct
    assert interface.missing_values_column_map["x"] == [0.0, 1.0, 2.0]
    assert [excluded for _, _, excluded in interface.quantile_calls] == [(0.0,), (0.0, 1.0), (0.0, 1.0, 2.0)]


def test_passes_end_at_the_cap():
    answers = [_point_mass(k) for k in range(1, 10)]
    interface = TableInterface({"x": "int"}, categories={"x": list(range(25))}, quantile_answers=answers)
    result = interface._post_process_quantiles("x", _point_mass(0))
    assert interface.missing_values_column_map["x"] == [0.0, 1.0, 2.0, 3.0, 4.0]
    assert result == _point_mass(5)


def test_many_passes_do_not_exhaust_the_stack():
    # A thousand successive point masses (the cap for a million categories) once
    # meant a thousand nested calls.
    answers = [_point_mass(k) for k in range(1, 1001)]
    interface = TableInterface({"x": "int"}, categories={"x": range(1_000_000)}, quantile_answers=answers)
    interface._post_process_quantiles("x", _point_mass(0))
    assert len(interface.missing_values_column_map["x"]) == 1000


def test_promotion_never_repeats_a_listed_value():
    # An implementation whose recomputation keeps showing the same value (the
    # quantiles and the cells in different units) must not loop on it.
    answers = [[0.0] * 60 + [float(i) for i in range(40)] for _ in range(200)]
    interface = TableInterface({"x": "int"}, categories={"x": list(range(1_000_000))}, quantile_answers=answers)
    interface._post_process_quantiles("x", [0.0] * 60 + [float(i) for i in range(40)])
    assert interface.missing_values_column_map["x"] == [0.0]
    assert len(interface.quantile_calls) == 1


def test_recomputation_must_give_a_list():
    interface = TableInterface({"x": "int"}, categories={"x": list(range(50))}, quantile_answers=[(1.0, 2.0)])
    with pytest.raises(TypeError, match="Expected list, got tuple"):
        interface._post_process_quantiles("x", [0.0] * 40 + [float(i) for i in range(60)])


@pytest.mark.parametrize("args", [(5, []), ("x", (1.0,))])
def test_post_process_quantiles_checks_types(args):
    with pytest.raises(TypeError, match="incorrect type"):
        TableInterface({"x": "int"})._post_process_quantiles(*args)


def _same_values(left, right):
    if len(left) != len(right):
        return False
    for a, b in zip(left, right):
        if isinstance(a, float) and isinstance(b, float) and math.isnan(a) and math.isnan(b):
            continue
        if a != b:
            return False
    return True


@pytest.mark.parametrize(
    "args, argument",
    [((5, (1.0,), 0.0), "col"), (("t", [1.0], 0.0), "steps")],
)
def test_get_time_grid_checks_types(args, argument):
    from brevanta3.quelbarn import PandasDataInterface

    interface = PandasDataInterface(pd.DataFrame({"t": pd.to_datetime(["2020-01-01", "2020-01-03"])}))
    with pytest.raises(TypeError, match=f"Argument '{argument}' has incorrect type"):
        interface.get_time_grid(*args)
