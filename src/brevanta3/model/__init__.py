"""Table models: the model base, the model factory and collection, and training on Spark."""
from brevanta3._lazy import lazy_exports

_exports = {
    "Model": ".model",
    "ModelCollection": ".aldevrine",
    "ModelFactory": ".pexaruna",
    "SparkTrainFunction": ".velqoria",
    "SparkTrainingWrapper": ".velqoria",
    "fit_model_on_spark": ".velqoria",
    "DeepTableModel": ".models.hurmasto",
    "SamplingModel": ".models.dunmerast",
    "EnumerationModel": ".models.ystravel",
}

__all__ = sorted(_exports)
__getattr__, __dir__ = lazy_exports(__name__, _exports)
