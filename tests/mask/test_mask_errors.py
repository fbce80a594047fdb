"""Errors of masking: said of the mask and the column, never showing the value, on pandas and on Spark."""
import datetime
import re

import pandas as pd
import pytest
from pydantic.v1 import ValidationError

from brevanta3.mask import (
    BucketingMask,
    CryptographicHashingMask,
    DateShiftMask,
    DeterministicEncryptionMask,
    FormatPreservingEncryptionMask,
    FormatPreservingHashingMask,
    Mask,
    RedactionMask,
    TimeExtractionMask,
)

FPE = FormatPreservingEncryptionMask(columns=["a"], key="EF4359D8D580AA4F7F036D6F04FC6A94", tweak="D8E7920AFA330A73")
FPH = FormatPreservingHashingMask(columns=["a"], salt="s" * 32, alphabet="0123456789")
SIV = DeterministicEncryptionMask(columns=["a"], key="k" * 32)
SIV_TWEAKED = DeterministicEncryptionMask(columns=["a"], key="k" * 32, tweak="t" * 16)
SECRET = "José Secret"
NUMBER = 918273645
WHEN = datetime.datetime(1987, 6, 5, 4, 3, 2)
NOT_A_DATE = "1987-06-05 secret"

# mask, unmask?, the cell, its Spark type, the text that must not be shown, error type, message after the prefix.
CASES = {
    "fpe-non-ascii": (FPE, False, SECRET, "string", SECRET, ValueError,
                      "A value holds a character that is not ASCII: character 4 of 11 (a lower-case letter, outside ASCII)."),
    "fpe-too-long": (FPE, False, "x" * 10000, "string", "x" * 29, ValueError,
                     "A value of 10000 characters is too long: with an alphabet of 95 characters the mask takes at most 28."),
    "fpe-number": (FPE, False, NUMBER, "bigint", str(NUMBER), ValueError, "The mask takes text, and a value is of type int."),
    "fpe-unmask-too-long": (FPE, True, "Confidential " * 3, "string", "Confidential", ValueError,
                            "A value of 39 characters is too long: with an alphabet of 95 characters the mask takes at most 28."),
    "fph-alphabet": (FPH, False, "555 0199", "string", "555 0199", ValueError,
                     "A value holds a character that is not in the mask's alphabet: character 4 of 8 (a space)."),
    "fph-number": (FPH, False, NUMBER, "bigint", str(NUMBER), ValueError, "The mask takes text, and a value is of type int."),
    "siv-number": (SIV, False, NUMBER, "bigint", str(NUMBER), ValueError, "The mask encrypts text, and a value is of type int."),
    "siv-never-masked": (SIV, True, SECRET, "string", "Secret", ValueError,
                         "A value is not text that this mask wrote: that is Base64 text (ASCII) ending in a tag of 24 "
                         "characters, and this value does not decode as Base64."),
    "siv-other-tweak": (SIV_TWEAKED, True, SIV._mask(SECRET), "string", "Secret", ValueError,
                        "The tweak does not match: a value decrypts under the key but does not end with the mask's "
                        "tweak, so it was masked without a tweak or with another one."),
    "bucket-outside": (BucketingMask(columns=["a"], bucket_config=[{"min": 0, "max": 10}]), False, NUMBER, "bigint",
                       str(NUMBER), ValueError, "A value is not in any bucket range. Please check your bucket_config."),
    "bucket-text": (BucketingMask(columns=["a"], lower_bound=0, upper_bound=10, bucket_size=2), False, NOT_A_DATE,
                    "string", "secret", TypeError, "The mask buckets numbers that it can compare with its bounds and "
                    "subtract from them, and a value is of type str."),
    # Timestamps take Spark's per-value function, which reaches the hooks in pandas' form as datetime.
    "bucket-timestamp": (BucketingMask(columns=["a"], lower_bound=0, upper_bound=10, bucket_size=2), False, WHEN,
                         "timestamp", "1987", TypeError, "The mask buckets numbers that it can compare with its bounds "
                         "and subtract from them, and a value is of type (Timestamp|datetime)."),
    "date-shift-text": (DateShiftMask(columns=["a"]), False, NOT_A_DATE, "string", "secret", TypeError,
                        "The mask shifts dates and timestamps, and a value is of type str."),
    "time-extraction-text": (TimeExtractionMask(columns=["a"], time_part="YEAR"), False, NOT_A_DATE, "string", "secret",
                             ValueError, "Value must be a date or datetime type but received a <class 'str'> dtype."),
    "redaction-number": (RedactionMask(columns=["a"]), False, NUMBER, "bigint", str(NUMBER), TypeError,
                         "Argument 'val' has incorrect type (expected str, got int)"),
}
# Patterns: the one case whose value has another type name on each kind of frame.
PATTERNS = {"bucket-timestamp"}


def expected(name):
    mask, inverse, _, _, _, error, message = CASES[name]
    verb = "unmask" if inverse else "mask"
    message = message if name in PATTERNS else re.escape(message)
    return error, re.escape(f"{type(mask).__name__} could not {verb} column 'a'. ") + message


def run(name, frame):
    mask, inverse = CASES[name][:2]
    return mask.inverse_transform(frame) if inverse else mask.transform(frame)


@pytest.mark.parametrize("name", CASES)
def test_pandas_errors_name_the_mask_and_column_but_not_the_value(name):
    value, hidden = CASES[name][2], CASES[name][4]
    error_type, message = expected(name)
    with pytest.raises(Exception) as caught:
        run(name, pd.DataFrame({"a": pd.Series([None, value], dtype=object), "b": [SECRET, SECRET]}))
    error = caught.value
    assert type(error) is error_type
    assert re.fullmatch(message, str(error)), str(error)
    # Nothing chained either: a traceback prints the chained errors' messages too.
    assert error.__cause__ is None and error.__suppress_context__
    assert hidden not in str(error)


@pytest.mark.parametrize("name", CASES)
def test_spark_errors_name_the_mask_and_column_but_not_the_value(spark, name):
    # The driver's exception carries the executor's Python traceback, the text the executor logs.
    value, spark_type, hidden = CASES[name][2:5]
    error_type, message = expected(name)
    frame = spark.createDataFrame([(None,), (value,)], f"a {spark_type}")
    with pytest.raises(Exception) as caught:
        run(name, frame).collect()
    text = str(caught.value)
    assert re.search(error_type.__name__ + ": " + message, text), text
    assert hidden not in text
    assert "During handling of the above exception" not in text and "direct cause" not in text


@pytest.mark.parametrize("zone", [None, "Europe/Paris"])
def test_a_shift_out_of_range_does_not_show_the_shifted_value(zone):
    # Within a few days of the value, the shifted timestamp would show it nearly whole.
    frame = pd.DataFrame({"a": pd.to_datetime(["2262-04-10 12:34:56"]).tz_localize(zone)})
    with pytest.raises(ValueError) as caught:
        DateShiftMask(columns=["a"], lower_bound_days=3, upper_bound_days=5).transform(frame)
    assert str(caught.value) == (
        "DateShiftMask could not mask column 'a'. A value moved by the shift falls outside the dates and timestamps "
        "that its type can hold."
    )
    assert "2262" not in str(caught.value) and caught.value.__cause__ is None and caught.value.__suppress_context__


CANARY = "CANARY-7731-SECRET"
TWEAK = "tweak-of-16-byte"


def shown(error):
    """Everything an error carries: its message, repr, attributes and chained errors."""
    texts = [str(error), repr(error), repr(error.args), repr(vars(error))]
    texts += [repr(getattr(error, name, None)) for name in ("object", "doc", "start", "reason")]
    return "".join(texts), error.__cause__, error.__context__


@pytest.mark.parametrize(
    "mask",
    [
        DeterministicEncryptionMask(columns=["a"], key="k" * 32),
        DeterministicEncryptionMask(columns=["a"], key="k" * 32, tweak=TWEAK),
        CryptographicHashingMask(columns=["a"], seed="s" * 32),
    ],
    ids=["siv", "siv-tweaked", "hmac"],
)
@pytest.mark.parametrize("value, position", [(CANARY + "\ud800", 19), ("\udfff" + CANARY, 1)])
def test_text_that_utf8_cannot_encode_is_refused_without_showing_it(mask, value, position):
    # Spark hands such text over with the surrogate already replaced, so the case is pandas' alone.
    frame = pd.DataFrame({"a": pd.Series([None, "plain", value], dtype=object)})
    with pytest.raises(ValueError) as caught:
        mask.transform(frame)
    assert str(caught.value) == (
        f"{type(mask).__name__} could not mask column 'a'. A value holds a character that UTF-8 cannot encode: "
        f"character {position} of 19 (a lone surrogate, outside ASCII)."
    )
    text, cause, context = shown(caught.value)
    assert "CANARY" not in text and TWEAK not in text and "k" * 32 not in text and "s" * 32 not in text
    assert cause is None and context is None and not isinstance(caught.value, UnicodeError)


@pytest.mark.parametrize(
    "mask_type, field, secret",
    [
        (DeterministicEncryptionMask, "key", "k" * 31 + "\ud800"),
        (DeterministicEncryptionMask, "tweak", "t" * 15 + "\ud800"),
        (CryptographicHashingMask, "seed", "s" * 40 + "\ud800"),
        (FormatPreservingHashingMask, "salt", "s" * 40 + "\ud800"),
    ],
    ids=["siv-key", "siv-tweak", "hmac-seed", "fph-salt"],
)
def test_a_secret_that_utf8_cannot_encode_is_refused_without_showing_it(mask_type, field, secret):
    others = {"key": "k" * 32} if mask_type is DeterministicEncryptionMask and field != "key" else {}
    with pytest.raises(ValidationError) as caught:
        mask_type(columns=["a"], **others, **{field: secret})
    assert f"{field} holds a lone surrogate, which UTF-8 cannot encode." in str(caught.value)
    for wrapper in caught.value.raw_errors:
        text, cause, context = shown(wrapper.exc)
        assert secret not in text and "\\ud800" not in text and cause is None and context is None


class Raiser(Mask):
    """Raises, from its hook, an error that holds the value in its attributes."""

    def _mask(self, val, *args):
        if val == "codec-encode":
            (CANARY + "\ud800").encode("utf-8")
        if val == "codec-decode":
            (CANARY.encode("ascii") + b"\xff").decode("utf-8")
        if val == "json":
            import json

            json.loads(CANARY)
        return val

    @property
    def pd_output_type(self):
        return object


@pytest.mark.parametrize(
    "value, error_type, message",
    [
        ("codec-encode", UnicodeError, "A value holds a character that utf-8 cannot encode: character 19 of 19 "
         "(a lone surrogate, outside ASCII)."),
        ("codec-decode", UnicodeError, "A value holds bytes that utf-8 cannot decode (byte 19 of 19)."),
        ("json", ValueError, "Expecting value: line 1 column 1 (char 0)"),
    ],
)
def test_the_base_keeps_no_value_of_an_error_that_holds_one(value, error_type, message):
    # Codec and JSON errors hold the whole text and cannot be built from a message alone; Spark's
    # workers wrap errors with the same method.
    with pytest.raises(Exception) as caught:
        Raiser(columns=["a"]).transform(pd.DataFrame({"a": [value]}))
    text, cause, context = shown(caught.value)
    assert "CANARY" not in text and cause is None and context is None
    assert type(caught.value) is error_type
    assert str(caught.value) == f"Raiser could not mask column 'a'. {message}"
