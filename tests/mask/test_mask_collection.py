"""MaskCollection: keys, order, inverse order and building from configurations."""
import pandas as pd
import pytest
from pydantic.v1 import ValidationError

import brevanta3
from brevanta3.mask import (
    BucketingMask,
    DeterministicEncryptionMask,
    FormatPreservingEncryptionMask,
    Mask,
    MaskCollection,
    NullMask,
    RedactionMask,
    TimeExtractionMask,
    TimePart,
)

FPE = {"key": "EF4359D8D580AA4F7F036D6F04FC6A94", "tweak": "D8E7920AFA330A73", "alphabet": "0123456789"}


class Tag(Mask):
    """Appends its label, to see which masks ran and in which order."""

    label: str

    @property
    def pd_output_type(self):
        return object

    def _mask(self, val, *args):
        return f"{val}{self.label}"

    def _inverse_mask(self, val):
        return f"{val}~{self.label}"


def test_root_package_exports_the_collection():
    assert brevanta3.MaskCollection is MaskCollection


def test_empty_collection_returns_the_same_frame():
    frame = pd.DataFrame({"a": [1]})
    collection = MaskCollection([])
    assert collection.masks == {}
    assert collection.transform(frame) is frame
    assert collection.inverse_transform(frame) is frame


def test_same_columns_replace_in_place_and_order_is_kept_both_ways():
    x, y, z = Tag(columns=["a"], label="X"), Tag(columns=["b"], label="Y"), Tag(columns=["a"], label="Z")
    collection = MaskCollection([x, y, z])
    assert list(collection.masks.items()) == [(("a",), z), (("b",), y)]
    assert collection.masks[("a",)] is z
    frame = pd.DataFrame({"a": ["1"], "b": ["2"]})
    assert collection.transform(frame).iloc[0].tolist() == ["1Z", "2Y"]
    assert collection.inverse_transform(frame).iloc[0].tolist() == ["1~Z", "2~Y"]


def test_other_column_orders_and_overlaps_are_other_keys():
    masks = [Tag(columns=["a", "b"], label="1"), Tag(columns=["b", "a"], label="2"), Tag(columns=["a"], label="3")]
    collection = MaskCollection(masks)
    assert list(collection.masks) == [("a", "b"), ("b", "a"), ("a",)]
    out = collection.transform(pd.DataFrame({"a": ["a"], "b": ["b"]}))
    assert out.iloc[0].tolist() == ["a123", "b12"]


def test_two_invertible_masks_on_one_column_are_undone_in_application_order():
    tagged = Tag(columns=["a"], label="T")
    unrelated = Tag(columns=["a", "a"], label="U")
    collection = MaskCollection([tagged, unrelated])
    assert collection.inverse_transform(pd.DataFrame({"a": ["v"]}))["a"].tolist() == ["v~T~U"]


def test_reversible_masks_undo_each_other_only_in_the_right_order():
    # inverse_transform runs in the collection's own order, so a stack of encryptions is undone
    # by a collection that lists them the other way round.
    fpe = FormatPreservingEncryptionMask(columns=["a"], **FPE)
    siv = DeterministicEncryptionMask(columns=["a", "a"], key="k" * 32)
    frame = pd.DataFrame({"a": ["0123456789", None]})
    masked = MaskCollection([fpe, siv]).transform(frame)
    assert MaskCollection([siv, fpe]).inverse_transform(masked)["a"].tolist() == ["0123456789", None]


@pytest.mark.parametrize("bad", [(NullMask(columns=["a"]),), None, type("L", (list,), {})()])
def test_masks_must_be_exactly_a_list(bad):
    with pytest.raises(TypeError, match=r"Argument 'masks' has incorrect type \(expected list, got "):
        MaskCollection(bad)


def test_from_config_builds_masks_by_name_class_or_member_value():
    config = [
        {"type": "NullMask", "columns": ["a"]},
        {"type": BucketingMask, "columns": ["b"], "lower_bound": 0.5, "upper_bound": 10, "bucket_size": 2.5},
        {"type": "TimeExtractionMask", "columns": ["c"], "time_part": "YEAR"},
        {"type": "Mask", "columns": ["d"]},
    ]
    collection = MaskCollection.from_config(config)
    masks = list(collection.masks.values())
    assert [type(mask) for mask in masks] == [NullMask, BucketingMask, TimeExtractionMask, Mask]
    assert masks[1].lower_bound == 0.5 and masks[1].bucket_size == 2.5
    assert masks[2] == TimeExtractionMask(columns=["c"], time_part=TimePart.YEAR)
    # The caller's entries keep their keys.
    assert config[0] == {"type": "NullMask", "columns": ["a"]}


def test_from_config_builds_the_class_it_is_called_on():
    class Mine(MaskCollection):
        pass

    assert type(Mine.from_config([{"type": "NullMask", "columns": ["a"]}])) is Mine


def test_from_config_later_entry_with_same_columns_wins():
    collection = MaskCollection.from_config(
        [
            {"type": "NullMask", "columns": ["a"]},
            {"type": "RedactionMask", "columns": ["b"]},
            {"type": "RedactionMask", "columns": ["a"], "portion": 0.5},
        ]
    )
    assert list(collection.masks) == [("a",), ("b",)]
    assert collection.masks[("a",)] == RedactionMask(columns=["a"], portion=0.5)


@pytest.mark.parametrize(
    "entry, error, match",
    [
        ({"columns": ["a"]}, KeyError, "type"),
        ({}, KeyError, "type"),
        ({"type": "NoSuchMask"}, KeyError, "NoSuchMask"),
        ({"type": "NullMask"}, KeyError, "columns"),
        ({"type": "RedactionMask", "columns": ["a"], "portion": 2}, ValidationError, "portion"),
        ({"type": "NullMask", "columns": ["a"], "color": 1}, ValidationError, "extra fields"),
        ({"type": 5, "columns": ["a"]}, TypeError, "not callable"),
    ],
)
def test_from_config_errors(entry, error, match):
    with pytest.raises(error, match=match):
        MaskCollection.from_config([entry])


@pytest.mark.parametrize("config", [({"type": "NullMask", "columns": ["a"]},), None, {"masks": []}])
def test_from_config_needs_exactly_a_list(config):
    with pytest.raises(TypeError, match=r"Argument 'config' has incorrect type \(expected list, got "):
        MaskCollection.from_config(config)


def test_from_config_applies_the_masks():
    frame = pd.DataFrame({"a": ["0123456789", None], "b": [1.0, 7.5]})
    collection = MaskCollection.from_config(
        [
            {"type": "FormatPreservingEncryptionMask", "columns": ["a"], **FPE},
            {"type": "BucketingMask", "columns": ["b"], "lower_bound": 0, "upper_bound": 10, "bucket_size": 5},
        ]
    )
    masked = collection.transform(frame)
    assert masked["b"].tolist() == ["0:5", "5:10"]
    assert masked["a"].iloc[0] != "0123456789" and masked["a"].iloc[1] is None
    restored = collection.inverse_transform(masked)
    assert restored["a"].tolist() == ["0123456789", None]
    assert restored["b"].tolist() == ["0:5", "5:10"]
