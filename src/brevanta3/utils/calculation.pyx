"""Closeness test that treats exact zeros apart."""
import numpy as np


def allclose_with_zeros(a_arr, b_arr, rtol=1e-05, atol=0):
    """Like ``np.allclose``, but where either array holds an exact zero the pair
    must agree within ``rtol`` as an absolute tolerance.

    A relative tolerance means nothing against zero, so those positions are
    tested on their own and removed before the ordinary comparison.
    """
    zero_positions = np.array([], dtype=np.intp)
    if np.any(a_arr == 0) or np.any(b_arr == 0):
        zero_positions = np.unique(
            np.concatenate([np.nonzero(a_arr == 0)[0], np.nonzero(b_arr == 0)[0]])
        )
    for position in zero_positions:
        if not np.allclose(a_arr[position], b_arr[position], rtol=0, atol=rtol):
            return False
    a_rest = np.delete(a_arr, zero_positions)
    b_rest = np.delete(b_arr, zero_positions)
    return bool(np.allclose(a_rest, b_rest, rtol=rtol, atol=atol))
