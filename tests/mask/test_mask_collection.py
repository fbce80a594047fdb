"""MaskCollection: keys, order, inverse order and building from configurations."""
import pandas as pd
import pytest
from pydantic.v1 import ValidationError

import brevanta3
from brevanta3.mask import (
    BucketingMask,
    CryptographicHashingMask,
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


def test_masks_run_in_order_and_are_undone_in_reverse_order():
    x, y = Tag(columns=["a"], label="X"), Tag(columns=["a", "b"], label="Y")
    collection = MaskCollection([x, y])
    assert list(collection.masks.items()) == [(("a",), x), (("a", "b"), y)]
    frame = pd.DataFrame({"a": ["1"], "b": ["2"]})
    assert collection.transform(frame).iloc[0].tolist() == ["1XY", "2Y"]
    assert collection.inverse_transform(frame).iloc[0].tolist() == ["1~Y~X", "2~Y"]


def test_other_column_orders_and_overlaps_are_other_keys():
    masks = [Tag(columns=["a", "b"], label="1"), Tag(columns=["b", "a"], label="2"), Tag(columns=["a"], label="3")]
    collection = MaskCollection(masks)
    assert list(collection.masks) == [("a", "b"), ("b", "a"), ("a",)]
    out = collection.transform(pd.DataFrame({"a": ["a"], "b": ["b"]}))
    assert out.iloc[0].tolist() == ["a123", "b12"]


SAME_COLUMNS = [
    {"type": "NullMask", "columns": ["ssn"]},
    {"type": "RedactionMask", "columns": ["other"]},
    {"type": "RedactionMask", "columns": ["ssn"], "portion": 0.5, "replacement_value": "*"},
]


@pytest.mark.parametrize("build", [
    lambda: MaskCollection.from_config([dict(entry) for entry in SAME_COLUMNS]),
    lambda: MaskCollection([CryptographicHashingMask(columns=["ssn"], seed="s" * 32), RedactionMask(columns=["other"]),
                            RedactionMask(columns=["ssn"])]),
])
def test_two_masks_with_the_same_columns_are_refused(build):
    # Keyed by columns, the later mask would replace the earlier one and leave it unapplied.
    with pytest.raises(ValueError, match=r"positions 0 \((NullMask|CryptographicHashingMask)\) and 2 \(RedactionMask\) "
                                         r"both name the columns \['ssn'\]"):
        build()


def test_the_refusal_shows_no_secret():
    with pytest.raises(ValueError) as error:
        MaskCollection([DeterministicEncryptionMask(columns=["a"], key="k" * 32, tweak="t" * 16),
                        DeterministicEncryptionMask(columns=["a"], key="j" * 32)])
    assert "kkkk" not in str(error.value) and "tttt" not in str(error.value) and "jjjj" not in str(error.value)


STACKS = [
    # Two keys over one column: undone in the order of transform, the second key decrypts the
    # first one's output.
    [FormatPreservingEncryptionMask(columns=["a"], **FPE),
     FormatPreservingEncryptionMask(columns=["a", "b"], **{**FPE, "key": "2DE79D232DF5585D68CE47882AE256D6"})],
    [DeterministicEncryptionMask(columns=["a"], key="k" * 32),
     DeterministicEncryptionMask(columns=["a", "b"], key="j" * 32, tweak="t" * 16)],
    [FormatPreservingEncryptionMask(columns=["a"], **FPE), DeterministicEncryptionMask(columns=["a", "a"], key="k" * 32)],
]


@pytest.mark.parametrize("masks", STACKS)
def test_stacked_reversible_masks_come_off_in_turn(masks):
    frame = pd.DataFrame({"a": ["4111111111111111", None], "b": ["0123456789", "98"]})
    collection = MaskCollection(masks)
    masked = collection.transform(frame)
    assert masked["a"].iloc[0] != "4111111111111111"
    restored = collection.inverse_transform(masked)
    assert restored["a"].tolist() == ["4111111111111111", None] and restored["b"].tolist() == ["0123456789", "98"]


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
