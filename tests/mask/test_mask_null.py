"""The null mask blanks its columns, missing cells included."""
import numpy as np
import pandas as pd

from brevanta3.mask import NullMask


def test_named_columns_become_none_in_object_columns():
    frame = pd.DataFrame(
        {"a": [1, 2], "b": [np.nan, 1.5], "c": pd.to_datetime(["2020-01-01", None]), "d": ["x", "y"]}
    )
    out = NullMask(columns=["a", "b", "c"]).transform(frame)
    for column in "abc":
        assert out[column].dtype == object and out[column].tolist() == [None, None]
    assert out["d"].tolist() == ["x", "y"]


def test_every_value_goes_through_the_hook():
    mask = NullMask(columns=["a"])
    assert mask.enable_none_passthrough is False
    assert mask.pd_output_type is object and mask.ps_output_type is None
    assert mask._mask(None) is None and mask._mask(5, 1, 2, 3) is None
    series = pd.Series([1, None, "x"], dtype=object)
    pd.testing.assert_series_equal(mask._mask_series(series), mask._mask_series_per_value(series, [], False))
