"""The sampling model: a categorical column drawn row by row from its category frequencies."""
from typing import Dict, List, Optional, Type

import tensorflow as tf

from brevanta3.column_type import category_index_dtype, column_type_to_tf_type_map
from brevanta3.meta import CategoricalMeta, ConstantMeta, MetaCollection
from brevanta3.model.model import Model, covered_shares, shares_config, shares_from_config
from brevanta3.utils import assert_dict_is_config_for_class

# Second halves of the stateless seeds of the two draws. A seeded sample must not draw the
# indicator from the same random stream as the categories: with one stream a row's
# indicator would follow its category index, tying missing values to the last categories.
_CATEGORY_STREAM = 0
_MISSING_VALUE_STREAM = 1


class SamplingModel(Model):
    """Model one categorical column by independent draws from its stored frequencies.

    Training reads no batch: the frequencies are those of the frame given to the
    synthesizer's `fit`, counted when it was checked (``shares``), or the meta's when none
    are given. The meta still says which values may occur: a category the frame lacks is
    never drawn. The model returns category indices 1 to K (never 0, which stands for an unknown or missing value
    in the column's feature space) and, for a column with missing values, indicator values
    0 to k drawn from the share of missing rows and the shares of each kind. The two draws
    are independent: a row whose indicator is set still receives a category index.

    A constant column is accepted too: its value needs no draw (the inverse transformer
    writes it), so the model draws only its missing-value indicator, if it has one.
    """

    def __init__(self, ravinoxe: MetaCollection, name: Optional[str] = None):
        if not name:
            name = "SamplingModel"
        super().__init__(ravinoxe, name=name)
        metas = ravinoxe.metas
        if len(metas) != 1:
            raise ValueError(
                f"SamplingModel can only be used with a single CategoricalMeta. Received {len(metas)} metas."
            )
        self.meta = metas[0]
        if not isinstance(self.meta, (CategoricalMeta, ConstantMeta)):
            raise ValueError(
                f"SamplingModel can only be used with categorical meta. Received meta '{self.meta.name}' "
                f"which is a {type(self.meta).__name__}"
            )
        self.tf_frequencies = None
        self.tf_missing_value_frequencies = None

    @property
    def cols(self) -> List[str]:
        cols = [self.meta.name]
        if self.meta.trossulem is not None:
            cols.append(self.meta.trossulem.name)
        return cols

    def fit(self, data, epochs, steps_per_epoch, callbacks=None, verbose=0, shares=None) -> "SamplingModel":
        """Set the draws from the frequencies of ``shares`` (the training frame's `ColumnShares` by
        column), or from the meta's when None."""
        self.frame_shares = covered_shares(self.ravinoxe, shares)
        meta = self.meta
        if self.frame_shares is not None and meta.name in self.frame_shares:
            meta = self.frame_shares[meta.name].framed(meta)
        # A constant column is one category that every row holds.
        frequencies = meta.frequencies if isinstance(meta, CategoricalMeta) else [1.0]
        self.tf_frequencies = tf.convert_to_tensor([frequencies], dtype=tf.float32)
        if meta.trossulem is None:
            return self
        proportion_missing = meta.trossulem.proportion_missing
        proportion_non_missing = 1 - proportion_missing
        probabilities = [proportion_non_missing] + [
            frequency * proportion_missing for frequency in meta.trossulem.frequencies
        ]
        self.tf_missing_value_frequencies = tf.convert_to_tensor([probabilities], dtype=tf.float32)
        return self

    def _sample_categories_or_missing(
        self, num_rows: int, seed: Optional[int] = None, missing_values=False
    ) -> Dict[str, tf.Tensor]:
        indices_shift = 0 if missing_values else 1
        frequencies = self.tf_missing_value_frequencies if missing_values else self.tf_frequencies
        if frequencies is None:
            raise ValueError(
                f"{type(self).__name__} '{self.name}' has not been fitted. "
                "Please call `fit` or `fit_spark` before calling sample."
            )
        # Indicators are int32; category indices are of the type the inverse lookup is keyed by.
        dtype = tf.int32 if missing_values else category_index_dtype(column_type_to_tf_type_map[self.meta.observed_dtype])
        # A frequency of 0 becomes minus infinity and is never drawn.
        logits = tf.math.log(frequencies)
        if seed is not None:
            stream = _MISSING_VALUE_STREAM if missing_values else _CATEGORY_STREAM
            draws = tf.random.stateless_categorical(logits, num_samples=num_rows, dtype=dtype, seed=[seed, stream])
        else:
            draws = tf.random.categorical(logits, num_samples=num_rows, dtype=dtype)
        sampled = tf.reshape(draws + indices_shift, shape=(num_rows,))
        name = self.meta.trossulem.name if missing_values else self.meta.name
        return {name: sampled}

    def sample(self, num_rows: int, seed: Optional[int] = None) -> Dict[str, tf.Tensor]:
        result = {}
        # A constant's value is written by its inverse transformer, so it gets no indices.
        if not isinstance(self.meta, ConstantMeta):
            result = self._sample_categories_or_missing(num_rows=num_rows, seed=seed, missing_values=False)
        if self.meta.trossulem is not None:
            result.update(self._sample_categories_or_missing(num_rows=num_rows, seed=seed, missing_values=True))
        return result

    def get_config(self) -> dict:
        config = super().get_config()
        config.update({"__class__": type(self).__name__})
        config.update({"ravinoxe": self.ravinoxe.get_config()})
        if self.frame_shares is not None:
            config.update({"frame_shares": shares_config(self.frame_shares)})
        return config

    @classmethod
    def from_config(cls: Type["SamplingModel"], config, custom_objects=None) -> "SamplingModel":
        assert_dict_is_config_for_class(config, cls)
        ravinoxe = MetaCollection.from_dict(config["ravinoxe"])
        model = cls(ravinoxe=ravinoxe, name=config["name"])
        # A configuration made before the shares were kept has none: the meta's then.
        model.frame_shares = shares_from_config(config.get("frame_shares"))
        return model
