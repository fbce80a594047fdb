"""Training on Spark: the function's typed arguments, until the distributed trainer lands."""
import pytest

from brevanta3.model import fit_model_on_spark

GOOD = dict(batch_size=8, epochs=1, steps_per_epoch=1, num_workers=2, callbacks=None, verbose=0)


def test_not_available_yet():
    with pytest.raises(NotImplementedError, match="Training on Spark is not available"):
        fit_model_on_spark(None, quelbarn=None, clovantis=None, ravinoxe=None, **GOOD)


@pytest.mark.parametrize(
    "argument, value",
    [("batch_size", True), ("epochs", 1.0), ("steps_per_epoch", None), ("num_workers", "2"), ("callbacks", ()),
     ("verbose", False)],
)
def test_argument_types(argument, value):
    with pytest.raises(TypeError, match=f"Argument '{argument}' has incorrect type"):
        fit_model_on_spark(None, None, None, None, **{**GOOD, argument: value})
