import datetime as dt

import numpy as np
import pytest

from brevanta3.utils import aggregate_records, allclose_with_zeros, np_timedelta64_to_timedelta


class TestAggregateRecords:
    def test_empty(self):
        assert aggregate_records([]) == {}

    def test_keys_follow_first_record(self):
        out = aggregate_records([{"a": 1, "b": 2}, {"b": 3, "a": 4}])
        assert type(out) is dict
        assert list(out) == ["a", "b"]
        assert out == {"a": [1, 4], "b": [2, 3]}

    def test_ragged_records(self):
        out = aggregate_records([{"a": 1}, {"a": 2, "b": 3}, {"b": 4}])
        assert out == {"a": [1, 2], "b": [3, 4]}
        with pytest.raises(KeyError):
            out["c"]

    def test_values_are_not_copied(self):
        value = object()
        assert aggregate_records([{"a": value}])["a"][0] is value

    @pytest.mark.parametrize("records", [({"a": 1},), None, (r for r in [{"a": 1}])])
    def test_records_must_be_a_list(self, records):
        with pytest.raises(TypeError, match="Argument 'records' has incorrect type"):
            aggregate_records(records)

    def test_bad_record(self):
        with pytest.raises(AttributeError):
            aggregate_records([{"a": 1}, None])


class TestAllcloseWithZeros:
    @pytest.mark.parametrize(
        "a, b, kwargs, expected",
        [
            ([1.0, 2.0], [1.0, 2.00001], {}, True),
            ([0.0], [1e-06], {}, True),
            ([0.0], [2e-05], {}, False),
            ([1e-06], [0.0], {}, True),
            ([0.0, 1.0], [0.0, 1.1], {}, False),
            ([0.0, 1.0], [0.0, 1.000001], {}, True),
            ([0.0], [1e-09], {"rtol": 0, "atol": 1.0}, False),
            ([1.0], [1.5], {"rtol": 0, "atol": 1.0}, True),
            ([], [], {}, True),
            ([0.0, 0.0], [1e-6, -1e-6], {}, True),
            ([0.0, np.nan], [0.0, np.nan], {}, False),
            ([np.nan], [0.0], {}, False),
            ([-0.0], [1e-06], {}, True),
        ],
    )
    def test_cases(self, a, b, kwargs, expected):
        a_arr, b_arr = np.array(a, dtype=float), np.array(b, dtype=float)
        assert allclose_with_zeros(a_arr, b_arr, **kwargs) is expected

    def test_without_zeros_matches_numpy(self):
        rng = np.random.default_rng(0)
        a = rng.uniform(1, 2, 50)
        b = a * (1 + rng.uniform(-2e-5, 2e-5, 50))
        assert allclose_with_zeros(a, b) == np.allclose(a, b, rtol=1e-05, atol=0)

    def test_inputs_are_not_changed(self):
        a, b = np.array([0.0, 1.0]), np.array([1e-6, 1.0])
        allclose_with_zeros(a, b)
        assert a.tolist() == [0.0, 1.0] and b.tolist() == [1e-6, 1.0]


@pytest.mark.parametrize(
    "value, expected",
    [
        (np.timedelta64(90, "m"), dt.timedelta(hours=1, minutes=30)),
        (np.timedelta64(1500, "ms"), dt.timedelta(seconds=1.5)),
        (np.timedelta64(1, "D"), dt.timedelta(days=1)),
        (np.timedelta64(1, "ns"), dt.timedelta(0)),
        (np.timedelta64(600, "ns"), dt.timedelta(microseconds=1)),
        (np.timedelta64(-1, "s"), dt.timedelta(days=-1, seconds=86399)),
    ],
)
def test_np_timedelta64_to_timedelta(value, expected):
    assert np_timedelta64_to_timedelta(value) == expected


def test_np_timedelta64_nat():
    with pytest.raises(ValueError):
        np_timedelta64_to_timedelta(np.timedelta64("NaT"))
