"""Common utilities: registries, configuration checks, record batching and the seed source."""
import hashlib
import random

from brevanta3._lazy import lazy_exports

_exports = {
    "get_registry": ".durnvasel",
    "assert_dict_is_config_for_class": ".durnvasel",
    "aggregate_records": ".aggregate",
    "allclose_with_zeros": ".calculation",
    "np_timedelta64_to_timedelta": ".nistorval",
    "apply_third_party_warnings_env_var": ".humbrevask",
    "pandas_bosqueral_df": ".bosqueral",
}

# Seeds for the engine's generators and the dense blocks' initialisers. Fresh
# values by default; `set_random_seed` makes a whole process repeatable.
_seed_source = random.Random()


def get_random_seed() -> int:
    """Return a seed in [1, 2**31 - 1]."""
    return _seed_source.randrange(1, 2**31)


def set_random_seed(seed: int) -> None:
    """Make every later `get_random_seed` call of this process follow from ``seed``."""
    _seed_source.seed(seed)


def mixed_seed(seed: int, salt) -> int:
    """The seed of one stream of the draws that ``seed`` seeds: ``seed`` mixed with ``salt``.

    Streams of other salts are unrelated. A positive seed that fits a 32-bit integer,
    as the package's own seeds do.
    """
    digest = hashlib.blake2b(repr((seed, salt)).encode("utf-8"), digest_size=8).digest()
    return int.from_bytes(digest, "little") % (2**31 - 1) + 1


__all__ = sorted(_exports) + ["get_random_seed", "mixed_seed", "set_random_seed"]
__getattr__, __dir__ = lazy_exports(__name__, _exports)
