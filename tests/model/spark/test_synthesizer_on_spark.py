"""The synthesizer trained on Spark frames: across workers in a barrier stage, locally, and on a cluster."""
import json
import warnings

import numpy as np
import pandas as pd
import pytest

from brevanta3 import TableSynthesizer
from brevanta3.model import DeepTableModel
from brevanta3.quelbarn import DataInterfaceFactory

from .conftest import spark_deadline

DEADLINE = 300
SHARE_ROWS = 50_000


def source_frame(num_rows=240, seed=0):
    """Columns of every kind the network learns, with a name that needs a safe name and missing values."""
    rng = np.random.default_rng(seed)
    city = rng.choice(["north", "south", "east"], num_rows).astype(object)
    city[rng.random(num_rows) < 0.3] = None
    income = rng.normal(50.0, 10.0, num_rows)
    income[rng.random(num_rows) < 0.3] = np.nan
    return pd.DataFrame(
        {
            "age": rng.integers(18, 90, num_rows),
            "income": income,
            "home city": city,
            "member": rng.random(num_rows) < 0.4,
        }
    )


def deep_model(synthesizer):
    return next(model for model in synthesizer.aldevrine.models if isinstance(model, DeepTableModel))


@pytest.fixture(scope="module")
def source(spark):
    return spark.createDataFrame(source_frame()).repartition(3)


def test_two_workers_train_a_synthesizer_that_samples_a_spark_frame(spark, source):
    synthesizer = TableSynthesizer.from_df(source)
    with spark_deadline(spark, DEADLINE):
        synthesizer.fit(source, batch_size=32, epochs=3, steps_per_epoch=3, num_workers=2, verbose=0)
        sampled = synthesizer.sample(300, spark=spark)
        rows = sampled.toPandas()
    assert sampled.schema == source.schema
    assert len(rows) == 300
    assert set(rows["home city"].dropna()) <= {"north", "south", "east"}
    assert rows["home city"].isna().any() and rows["income"].isna().any()
    assert rows["age"].notna().all() and rows["member"].notna().all()
    history = deep_model(synthesizer).history
    assert history.epoch == [0, 1, 2]
    assert all(len(values) == 3 for values in history.history.values())
    # The driver calibrates the draws on the trained weights: after so short a fit, the
    # missing values and the cities still come back in their shares of the frame.
    with spark_deadline(spark, DEADLINE):
        many = synthesizer.sample(SHARE_ROWS, seed=4, spark=spark).toPandas()
    real = source_frame()
    for column in ["home city", "income"]:
        assert 2 / 3 <= many[column].isna().mean() / real[column].isna().mean() <= 3 / 2, column
    cities = real["home city"].value_counts() / len(real)
    sampled_cities = many["home city"].value_counts().reindex(cities.index, fill_value=0) / SHARE_ROWS
    assert np.abs(sampled_cities - cities).max() <= 0.015
    # The workers train copies of the model; the epochs come back with their history.
    assert synthesizer.n_training_epochs == 3


def test_two_workers_draw_in_the_shares_of_the_frame_given_to_fit(spark):
    # Built from every row, trained on northern rows with an income: the driver calibrates to
    # the training frame's shares, not to those of the frame the synthesizer was built from.
    full = source_frame(num_rows=600)
    part = full[(full["home city"] == "north") & full["income"].notna()].reset_index(drop=True)
    synthesizer = TableSynthesizer.from_df(spark.createDataFrame(full))
    with spark_deadline(spark, DEADLINE):
        synthesizer.fit(spark.createDataFrame(part), batch_size=32, epochs=1, steps_per_epoch=2, num_workers=2, verbose=0)
        rows = synthesizer.sample(3000, seed=2, spark=spark).toPandas()
    assert set(rows["home city"]) == {"north"} and rows["income"].notna().all()


def test_one_spark_worker_and_the_single_machine_fit_reach_comparable_losses(spark):
    sdf = spark.createDataFrame(source_frame(num_rows=640, seed=1))
    quelbarn = DataInterfaceFactory().get_quelbarn_from_df(df=sdf)
    synthesizer = TableSynthesizer.from_quelbarn(quelbarn)
    template = deep_model(synthesizer)
    start = template.get_weights()
    settings = dict(batch_size=64, epochs=4, steps_per_epoch=8)

    on_spark = DeepTableModel.from_config(template.get_config())
    on_spark.set_weights(start)
    with spark_deadline(spark, DEADLINE):
        on_spark.fit_spark(
            quelbarn=quelbarn,
            clovantis=synthesizer.clovantis,
            ravinoxe=synthesizer.ravinoxe,
            num_workers=1,
            **settings,
        )
    local = DeepTableModel.from_config(template.get_config())
    local.set_weights(start)
    # The same rows, streamed into this process.
    data = quelbarn.get_tf_dataset(synthesizer.ravinoxe, settings["batch_size"]).repeat().map(synthesizer.clovantis)
    with spark_deadline(spark, DEADLINE):
        local.fit(data, epochs=settings["epochs"], steps_per_epoch=settings["steps_per_epoch"], verbose=0)

    spark_losses, local_losses = on_spark.history.history["loss"], local.history.history["loss"]
    assert len(spark_losses) == len(local_losses) == 4
    # Both learn, and end at losses of the same size (the draws of the engine differ).
    assert spark_losses[-1] < spark_losses[0] and local_losses[-1] < local_losses[0]
    assert abs(spark_losses[-1] - local_losses[-1]) < 0.5 * max(spark_losses[-1], local_losses[-1])


def test_fewer_rows_than_workers_is_refused_before_training(spark, source):
    synthesizer = TableSynthesizer.from_df(source)
    tiny = source.limit(3)
    with spark_deadline(spark, DEADLINE):
        # Refused as it is, not after a warning that lowers the batch to no row.
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            with pytest.raises(ValueError, match="has 3 rows, fewer than the 4 workers .* use at most num_workers=1 "):
                synthesizer.fit(tiny, batch_size=32, epochs=1, steps_per_epoch=1, num_workers=4, verbose=0)
    assert synthesizer.is_fit is False


def test_a_batch_above_the_rows_of_a_worker_is_capped_to_a_multiple_of_the_workers(spark):
    # 123 rows a worker: a batch of 123 would not split between the two workers.
    source = spark.createDataFrame(source_frame(num_rows=246))
    synthesizer = TableSynthesizer.from_df(source)
    with spark_deadline(spark, DEADLINE):
        with pytest.warns(UserWarning, match="setting batch_size to 122"):
            synthesizer.fit(source, epochs=1, steps_per_epoch=1, num_workers=2, verbose=0)
    assert synthesizer.is_fit and deep_model(synthesizer).history.params["steps"] == 1


CLUSTER_DRIVER = """
import json
import numpy as np
import pandas as pd

from brevanta3 import TableSynthesizer
from brevanta3.model import DeepTableModel

rng = np.random.default_rng(0)
n = 200
city = rng.choice(["north", "south"], n).astype(object)
city[rng.random(n) < 0.3] = None
source = spark.createDataFrame(pd.DataFrame({
    "age": rng.integers(18, 90, n), "home city": city, "member": rng.random(n) < 0.5,
}))
synthesizer = TableSynthesizer.from_df(source)
synthesizer.fit(source, batch_size=32, epochs=2, steps_per_epoch=3, num_workers=2, verbose=0)
sampled = synthesizer.sample(100, spark=spark)
rows = sampled.toPandas()
deep = next(m for m in synthesizer.aldevrine.models if isinstance(m, DeepTableModel))
print(json.dumps({
    "same_schema": sampled.schema == source.schema,
    "rows": len(rows),
    "cities": sorted(rows["home city"].dropna().unique().tolist()),
    "epochs": deep.history.epoch,
}))
spark.stop()
"""


def test_two_workers_of_a_standalone_cluster_train_and_sample(spark_cluster):
    done = spark_cluster.run_driver(CLUSTER_DRIVER, timeout=DEADLINE)
    assert done.returncode == 0, done.stderr[-6000:]
    result = json.loads(done.stdout.strip().splitlines()[-1])
    assert result["same_schema"] and result["rows"] == 100
    assert set(result["cities"]) <= {"north", "south"}
    assert result["epochs"] == [0, 1]
