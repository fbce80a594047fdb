"""Conversion of numpy durations to the standard library's timedelta."""
import datetime as dt

import numpy as np


def np_timedelta64_to_timedelta(np_timedelta: np.timedelta64) -> dt.timedelta:
    """Convert a numpy.timedelta64 object to a datetime.timedelta object."""
    return dt.timedelta(seconds=float(np_timedelta / np.timedelta64(1, "s")))
