"""The switch that silences the warnings and logs of the libraries we run beside."""
import os
import warnings


def apply_third_party_warnings_env_var():
    """Apply third party warnings using environment variable."""
    if os.environ.get("BREVANTA_THIRD_PARTY_WARNINGS", "off").lower() == "on":
        return None
    # Must be set before TensorFlow is imported to silence its C++ logging.
    os.environ["TF_CPP_MIN_LOG_LEVEL"] = "3"
    import tensorflow as tf

    tf.get_logger().setLevel("ERROR")
    tf.autograph.set_verbosity(0)
    tf.compat.v1.logging.set_verbosity(tf.compat.v1.logging.ERROR)
    for module in ("tensorflow", "keras"):
        warnings.filterwarnings("ignore", module=module, append=True)
    warnings.filterwarnings("ignore", category=FutureWarning)
    import absl.logging

    absl.logging.set_verbosity(absl.logging.ERROR)
    return None
