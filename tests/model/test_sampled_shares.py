"""The class factors that calibrate a deep table model's draws to the training frequencies."""
import numpy as np
import pytest

from brevanta3.model.models.sampled_shares import drawn_shares, drawn_targets, proportional_factors


def mean_drawn(probabilities, factors, row_weights=None):
    weights = np.ones(len(probabilities)) if row_weights is None else row_weights
    return (drawn_shares(probabilities, factors) * weights[:, None]).sum(axis=0) / weights.sum()


@pytest.mark.parametrize("weighted", [False, True])
def test_the_factors_give_the_targets_as_mean_drawn_shares(weighted):
    rng = np.random.default_rng(4)
    # Predictions far from the targets: the rare classes take a fraction of their share.
    probabilities = rng.dirichlet([8.0, 4.0, 1.0, 0.2], size=5_000)
    targets = np.array([0.4, 0.3, 0.2, 0.1])
    row_weights = rng.random(5_000) if weighted else None
    factors = proportional_factors(probabilities, targets, np.ones(4), row_weights)
    np.testing.assert_allclose(mean_drawn(probabilities, factors, row_weights), targets, atol=2e-05)
    assert factors.max() == 1.0


def test_a_class_of_target_zero_is_never_drawn_and_a_class_without_probability_leaves_the_others_their_proportions():
    rng = np.random.default_rng(5)
    probabilities = rng.dirichlet([1.0, 1.0, 1.0, 1.0], size=2_000)
    probabilities[:, 3] = 0.0
    factors = proportional_factors(probabilities, np.array([0.0, 0.5, 0.3, 0.2]), np.array([1.0, 0.5, 0.5, 0.5]))
    assert factors[0] == 0.0 and factors[3] == 1.0
    assert (drawn_shares(probabilities, factors)[:, 0] == 0).all()
    # Class 3 can take no share; the others keep their proportions to each other.
    shares = mean_drawn(probabilities, factors)
    np.testing.assert_allclose(shares[1] / shares[2], 0.5 / 0.3, rtol=1e-03)


def test_no_row_with_mass_leaves_the_start():
    factors = proportional_factors(np.zeros((3, 3)), np.array([0.5, 0.5, 0.0]), np.array([1.0, 0.25, 1.0]))
    np.testing.assert_array_equal(factors, [1.0, 0.25, 0.0])


@pytest.mark.parametrize(
    "frequencies, first_slot, expected",
    [
        ([1.0, 0.6, 0.3, 0.1], 1, [0.0, 0.6, 0.3, 0.1]),
        ([0.97, 0.02, 0.01], 0, [0.97, 0.02, 0.01]),
        ([1.0, 0.5, 0.0, 0.5], 1, [0.0, 0.5, 0.0, 0.5]),
        ([1.0, 0.0], 1, [0.0, 0.0]),
    ],
)
def test_drawn_targets(frequencies, first_slot, expected):
    np.testing.assert_allclose(drawn_targets(frequencies, first_slot), expected)


def test_a_drawable_class_that_starts_at_factor_zero_still_takes_its_share():
    probabilities = np.random.default_rng(6).dirichlet([1.0, 1.0], size=1_000)
    factors = proportional_factors(probabilities, np.array([0.5, 0.5]), np.array([0.0, 1.0]))
    np.testing.assert_allclose(mean_drawn(probabilities, factors), [0.5, 0.5], atol=2e-05)
