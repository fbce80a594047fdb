"""A duration column with few distinct values is categorical; its values must find their categories."""
import pandas as pd
import tensorflow as tf

from brevanta3 import CategoricalMeta, MetaCollection, PandasDataInterface, TransformerCollection


def test_durations_find_their_categories_and_come_back():
    durations = pd.to_timedelta([1, 2, 3, 1, 2, 3, 1, 2] * 4, unit="h")
    df = pd.DataFrame({"d": durations})
    quelbarn = PandasDataInterface(df)
    metas = MetaCollection.from_quelbarn(quelbarn)
    assert isinstance(metas["d"], CategoricalMeta)
    forward = TransformerCollection.from_ravinoxe(metas)
    inverse = TransformerCollection.from_ravinoxe(metas, inverse=True)

    batch = next(iter(quelbarn.get_tf_dataset(metas, 32)))
    one_hot = forward(batch)["d"].numpy()
    # Slot 0 is for values outside the categories: none of these is.
    assert one_hot[:, 0].sum() == 0

    sampled = {"d": tf.cast(tf.argmax(one_hot, axis=1), tf.int64)}
    frame = quelbarn.from_tensors(inverse(sampled), metas)
    pd.testing.assert_series_equal(frame["d"], df["d"])
