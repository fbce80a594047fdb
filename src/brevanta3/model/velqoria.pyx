"""Training of a model as one multi-worker job across Spark executors."""
from typing import Optional


def fit_model_on_spark(
    model,
    quelbarn,
    clovantis,
    ravinoxe,
    batch_size: int,
    epochs: int,
    steps_per_epoch: int,
    num_workers: int,
    callbacks: Optional[list] = None,
    verbose: int = 0,
):
    """Train `model` on the rows of a Spark frame, one TensorFlow worker per partition.

    Returns `model` carrying the weights of the first worker's trained copy.
    """
    raise NotImplementedError(
        "Training on Spark is not available yet: fit_model_on_spark has no implementation in this "
        "version. Train with one worker (num_workers=1) on a pandas or Spark frame instead."
    )
