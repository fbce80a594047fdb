"""The class factors that bring a deep table model's sampled shares to the data's frequencies.

A categorical or missing-value output is drawn from its predicted class probabilities
times one factor per class, renormalised over the classes its sampler draws. The factors
are fitted after training over rows decoded from the standard-normal prior, as sampling
decodes them: the network learns the shares over the codes of the training rows, which the
prior does not cover in proportion, so rare classes (missing values above all) would
otherwise come back far below their share.
"""
from typing import Optional, Sequence

import numpy as np

__all__ = ["drawn_targets", "proportional_factors", "drawn_shares"]

# Stop once every class's mean share over the decoded rows is this close to its target.
_TOLERANCE = 1e-05
_MAX_ROUNDS = 500
# A factor never falls below this fraction of the output's largest factor, so that it
# stays a normal float32 number in the sampling function.
_SMALLEST_FACTOR = 1e-30


def drawn_targets(frequencies: Sequence[float], first_slot: int) -> np.ndarray:
    """The share each slot must take among the drawn slots: the training frequencies of
    the slots from ``first_slot`` on, renormalised, and 0 for the slots never drawn."""
    targets = np.asarray(frequencies, dtype=np.float64).copy()
    targets[:first_slot] = 0.0
    total = targets.sum()
    return targets / total if total > 0 else targets


def drawn_shares(probabilities: np.ndarray, factors: np.ndarray) -> np.ndarray:
    """Each row's draw probabilities: the probabilities times the factors, renormalised;
    a row with no mass left stays zeros."""
    weighted = probabilities * factors
    totals = weighted.sum(axis=1, keepdims=True)
    return np.divide(weighted, totals, out=np.zeros_like(weighted), where=totals > 0)


def proportional_factors(
    probabilities: np.ndarray, targets: np.ndarray, start: np.ndarray, row_weights: Optional[np.ndarray] = None
) -> np.ndarray:
    """Factors per class whose draws over the rows of ``probabilities`` take the ``targets`` shares.

    Iterative proportional fitting from the factors ``start``: each round scales every
    class's factor by its target over its mean drawn share (weighted by ``row_weights``,
    when given: the chance that a row's value is drawn at all). A class of target 0 gets
    the factor 0 and is never drawn. A class that no row gives any probability can take
    no share whatever its factor: it gets the largest factor, 1, and the other classes
    share the rows in the proportions of their targets.
    """
    probabilities = np.asarray(probabilities, dtype=np.float64)
    weights = np.ones(len(probabilities)) if row_weights is None else np.asarray(row_weights, dtype=np.float64)
    total_weight = weights.sum()
    reachable = (targets > 0) & ((weights @ probabilities) > 0)
    start = np.asarray(start, dtype=np.float64)
    factors = np.where(targets > 0, start, 0.0)
    if total_weight <= 0 or not reachable.any():
        return factors
    # A factor of 0 would stay 0 under the rounds' scaling.
    factors = np.where(reachable & (start <= 0), 1.0, factors)
    # The targets of the classes that can be drawn, as shares of what those classes can take.
    reachable_targets = np.where(reachable, targets, 0.0) / targets[reachable].sum()
    factors = np.where(reachable, factors / factors[reachable].max(), factors)
    for _ in range(_MAX_ROUNDS):
        # The mean drawn share of class k is f_k * sum_i w_i p_ik / (p_i . f), over sum_i w_i.
        row_totals = probabilities @ factors
        per_row = np.divide(weights, row_totals, out=np.zeros_like(weights), where=row_totals > 0)
        shares = factors * (per_row @ probabilities) / total_weight
        if np.max(np.abs(shares - reachable_targets)) <= _TOLERANCE:
            break
        scaled = factors * np.divide(reachable_targets, shares, out=np.ones_like(shares), where=shares > 0)
        scaled = np.where(reachable, scaled, 0.0)
        factors = np.where(reachable, np.maximum(scaled / scaled.max(), _SMALLEST_FACTOR), 0.0)
    return np.where(reachable, factors, np.where(targets > 0, 1.0, 0.0))
