"""The synthesizer checks what it is given before it builds a batch: the training frame
against the metas, the training arguments and the model overrides, on pandas and Spark."""
import datetime
import warnings

import numpy as np
import pandas as pd
import pyspark.sql.functions as sf
import pytest

from brevanta3 import TableSynthesizer, TrainConfig
from brevanta3.meta import MetaCollection
from brevanta3.quelbarn import ColumnShares, DataInterfaceFactory
from brevanta3.quelbarn.quelbarn import _column_profile


@pytest.fixture(params=["pandas", "spark"])
def frame_of(request):
    """Turns a pandas frame into a frame of the parameter's kind."""
    if request.param == "pandas":
        return lambda df: df
    spark = request.getfixturevalue("spark")
    return spark.createDataFrame


def base_frame():
    return pd.DataFrame({"x": np.arange(50) + 0.5, "c": np.array(["a", "b"] * 25, dtype=object)})


def fit(synthesizer, df, **kwargs):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", UserWarning)
        return synthesizer.fit(df, batch_size=10, epochs=1, steps_per_epoch=1, callbacks=[], **kwargs)


def with_missing_text(df):
    df = df.copy()
    df.loc[3, "c"] = None
    return df


@pytest.mark.parametrize(
    "change, message",
    [
        (lambda df: df.assign(surplus_col=1.5),
         r"it has columns that the synthesizer was not built with: \['surplus_col'\]\. The synthesizer's columns are "
         r"\['x', 'c'\]\.$"),
        (lambda df: df[["x"]], r"it lacks columns that the synthesizer was built with: \['c'\]\."),
        (lambda df: df.assign(surplus_col=1.5)[["x", "surplus_col"]],
         r"with: \['surplus_col'\]; it lacks columns that the synthesizer was built with: \['c'\]\."),
        (with_missing_text,
         "^Column 'c' has missing values in the training frame, but had none when the synthesizer was built"),
        (lambda df: df.assign(x=df["x"].astype(str)),
         "^Column 'x' holds STRING values in the training frame, but held DOUBLE values when the synthesizer was built"),
    ],
)
def test_a_training_frame_unlike_the_building_frame_is_refused_by_name(frame_of, change, message):
    synthesizer = TableSynthesizer.from_df(frame_of(base_frame()))
    with pytest.raises(ValueError, match=message):
        fit(synthesizer, frame_of(change(base_frame())))
    assert (synthesizer.is_fit, synthesizer.quelbarn) == (False, None)


def test_the_same_columns_in_another_order_pass_the_check(frame_of):
    synthesizer = TableSynthesizer.from_df(frame_of(base_frame()))
    reordered = DataInterfaceFactory().get_quelbarn_from_df(df=frame_of(base_frame()[["c", "x"]]))
    # It passes, and gives the shares of the columns by their names.
    assert reordered.check_matches_metas(synthesizer.ravinoxe) == {"x": ColumnShares(), "c": ColumnShares([0.5, 0.5])}


def test_the_same_columns_in_another_order_train_and_sample_on_pandas():
    df = base_frame()
    synthetic = fit(TableSynthesizer.from_df(df), df[["c", "x"]]).sample(30, seed=1)
    assert set(synthetic["c"]) <= {"a", "b"} and synthetic["x"].dtype == np.float64


def test_a_one_row_table_trains_and_samples(frame_of, spark):
    df = pd.DataFrame({"x": [1.5], "c": ["a"]})
    frame = frame_of(df)
    synthesizer = fit(TableSynthesizer.from_df(frame), frame)
    synthetic = synthesizer.sample(3, seed=1, **({} if frame is df else {"spark": spark}))
    if not isinstance(synthetic, pd.DataFrame):
        synthetic = synthetic.toPandas()
    pd.testing.assert_frame_equal(synthetic, pd.DataFrame({"x": [1.5] * 3, "c": ["a"] * 3}))


@pytest.mark.parametrize(
    "override, error, message",
    [
        ({"type": "SamplingModel", "columns": "c"}, TypeError, "not the string 'c'"),
        ({"type": "EnumerationModel", "columns": "c"}, TypeError, "not the string 'c'"),
        ({"type": "SamplingModel", "columns": ["nope"]}, KeyError, "names column 'nope', which the table does not have"),
        ({"type": "EnumerationModel", "columns": ["c"]}, ValueError, "enumeration needs an integer column"),
        ({"type": "DeepTableModel", "columns": ["k"]}, ValueError, r"The columns \['k'\] of a DeepTableModel override are constant"),
    ],
)
def test_overrides_are_checked_when_the_synthesizer_is_built(override, error, message):
    df = base_frame().assign(k="same")
    with pytest.raises(error, match=message):
        TableSynthesizer.from_df(df, TrainConfig(model_overrides=[override]))


@pytest.mark.parametrize(
    "train, message",
    [
        (base_frame().assign(x=np.arange(50.0)), "^Column 'x' holds INTEGER values in the training frame, but held DOUBLE"),
        (base_frame().assign(x=np.arange(50) % 2 == 0), "^Column 'x' holds BOOLEAN values"),
    ],
)
def test_a_column_of_another_type_is_refused_with_a_hint(train, message):
    # Whole numbers in a float column read as integers, and the sampled floats would not fit them.
    synthesizer = TableSynthesizer.from_df(base_frame())
    with pytest.raises(ValueError, match=message + ".*; cast it to that type"):
        fit(synthesizer, train)


def profiled_frame(num_rows=60):
    rng = np.random.default_rng(3)
    return pd.DataFrame(
        {
            "c": np.array(["a", "b", "c"] * (num_rows // 3), dtype=object),
            "x": rng.normal(50.0, 10.0, num_rows),
            "k": np.array(["same"] * num_rows, dtype=object),
            "m": np.tile(np.array([1, 2, 3], dtype=np.int64), num_rows // 3),
            "t": pd.date_range("2024-01-01", periods=num_rows, freq="h"),
        }
    )


def changed(column, rows, value):
    def change(df):
        df = df.copy()
        df.loc[rows, column] = value
        return df

    return change


REMEDY = r" The synthesizer gives back only what it was built from: build one from the frame to be fitted, TableSynthesizer\.from_df\(frame\)"


@pytest.mark.parametrize(
    "change, message",
    [
        (changed("c", slice(0, 4), "zzz"),
         r"^Column 'c' holds values that the synthesizer was not built for \('zzz'; 5 rows in all\), none of the 3 "
         r"values it was built with \('a', 'b', 'c'\)\." + REMEDY),
        (changed("k", [3, 9], "other"), r"^Column 'k' holds values that the synthesizer was not built for \('other'; 2 rows"),
        (changed("m", [0, 1, 2], 7), r"^Column 'm' holds values that the synthesizer was not built for \(7; 3 rows in all\)"),
        (lambda df: df.assign(x=df["x"] + 1000.0),
         r"^Column 'x' holds values outside the range the synthesizer was built for, from [\d.]+ to [\d.]+: 10\d\d\.\d+ "
         r"and 10\d\d\.\d+\." + REMEDY),
        (changed("x", [7], -1e6), r"^Column 'x' holds values outside the range .*: -1000000\.0\."),
        (changed("x", [7], np.inf), r"^Column 'x' holds values outside the range .*: inf\."),
        (lambda df: df.assign(t=df["t"] + pd.Timedelta(days=365)),
         r"^Column 't' holds values outside the range the synthesizer was built for, from \S+\(.?2024.* to "
         r"\S+\(.?2024.*: \S+\(.?2024.* and \S+\(.?2025"),
    ],
)
def test_values_the_synthesizer_was_not_built_for_are_refused_naming_a_few(frame_of, change, message):
    synthesizer = TableSynthesizer.from_df(frame_of(profiled_frame()))
    with pytest.raises(ValueError, match=message):
        fit(synthesizer, frame_of(change(profiled_frame())))
    assert (synthesizer.is_fit, synthesizer.quelbarn) == (False, None)


def frame_with_every_kind_of_profile(num_rows):
    """Point masses beside missing values, infinities, huge integers, times: whatever the profile lists or bounds."""
    rng = np.random.default_rng(4)
    spiky = rng.normal(10.0, 3.0, num_rows)
    spiky[rng.random(num_rows) < 0.3] = 0.0
    spiky[rng.random(num_rows) < 0.2] = 30.0
    spiky[rng.random(num_rows) < 0.1] = np.nan
    infinite = rng.normal(size=num_rows)
    infinite[:3] = [np.inf, -np.inf, np.nan]
    return pd.DataFrame(
        {
            "spiky": spiky,
            "infinite": infinite,
            "huge": 2**60 + rng.integers(0, 2**40, num_rows),
            "small": rng.integers(-5, 5, num_rows),
            "t": pd.Timestamp("2020-02-29") + pd.to_timedelta(rng.integers(0, 10**9, num_rows), unit="s"),
            # Dates: a Spark date column, a pandas column of text.
            "d": [datetime.date(1990, 1, 1) + datetime.timedelta(days=int(day)) for day in rng.integers(0, 9000, num_rows)],
            "c": rng.choice(["p", "q", None], num_rows),
            "k": ["same"] * num_rows,
        }
    )


@pytest.mark.parametrize("num_rows", [50, 20_000])
def test_a_frame_equal_to_the_building_frame_always_passes(frame_of, num_rows):
    # 20,000 rows make Spark's quantile sketch compress: its ends must still be the exact extremes.
    df = frame_of(frame_with_every_kind_of_profile(num_rows))
    ravinoxe = MetaCollection.from_quelbarn(DataInterfaceFactory().get_quelbarn_from_df(df=df))
    assert ravinoxe["infinite"].profiled_max < np.inf
    DataInterfaceFactory().get_quelbarn_from_df(df=df).check_matches_metas(ravinoxe)


def frame_with_every_kind_of_share(num_rows=300):
    """Beside every kind of profile: a boolean, durations of a few values and a constant with missing values."""
    rng = np.random.default_rng(6)
    return frame_with_every_kind_of_profile(num_rows).assign(
        flag=rng.random(num_rows) < 0.3,
        wait=pd.to_timedelta(rng.integers(0, 4, num_rows), unit="h"),
        kk=rng.choice(["same", None], num_rows, p=[0.8, 0.2]),
    )


def own_shares(meta):
    """The shares a frame equal to the building frame must give: the meta's own frequencies."""
    indicator = meta.trossulem
    return ColumnShares(
        None if getattr(meta, "frequencies_", None) is None else list(meta.frequencies),
        None if indicator is None else indicator.proportion_missing,
        None if indicator is None else list(indicator.frequencies),
    )


def test_the_check_gives_the_shares_of_a_frame_equal_to_the_building_frame_to_the_bit(frame_of):
    df = frame_of(frame_with_every_kind_of_share())
    ravinoxe = MetaCollection.from_quelbarn(DataInterfaceFactory().get_quelbarn_from_df(df=df))
    assert ravinoxe["spiky"].trossulem is not None and ravinoxe["wait"].frequencies
    shares = DataInterfaceFactory().get_quelbarn_from_df(df=df).check_matches_metas(ravinoxe)
    assert shares == {name: own_shares(ravinoxe[name]) for name in ravinoxe}


def test_the_check_counts_the_shares_of_a_part_of_the_building_frame_against_its_metas(frame_of):
    full = frame_with_every_kind_of_share()
    part = full[(full["c"] == "p") & full["kk"].notna()].reset_index(drop=True)
    ravinoxe = MetaCollection.from_quelbarn(DataInterfaceFactory().get_quelbarn_from_df(df=frame_of(full)))
    shares = DataInterfaceFactory().get_quelbarn_from_df(df=frame_of(part)).check_matches_metas(ravinoxe)
    # Categories the part lacks have no share, and no row of it is missing.
    assert shares["c"] == ColumnShares([float(category == "p") for category in ravinoxe["c"].categories], 0.0, None)
    assert shares["kk"] == ColumnShares(None, 0.0, None)
    flag = part["flag"].value_counts(normalize=True).reindex(ravinoxe["flag"].categories, fill_value=0)
    np.testing.assert_allclose(shares["flag"].frequencies, flag.to_numpy(), rtol=1e-12)
    assert shares["flag"][1:] == (None, None)
    # The values listed beside the missing ones count as the indicator counts them.
    listed = [value for value in ravinoxe["spiky"].trossulem.possible_missing_values if pd.notna(value)]
    missing = part["spiky"].isna() | part["spiky"].isin(listed)
    assert shares["spiky"].proportion_missing == pytest.approx(missing.mean(), rel=1e-12)
    assert shares["spiky"].frequencies is None and sum(shares["spiky"].missing_frequencies) == pytest.approx(1)


@pytest.mark.parametrize("num_categories, jobs", [(20, 1), (600, 2)])
def test_the_check_reads_a_spark_frame_in_one_job(spark, spark_jobs, num_categories, jobs):
    # One job reads the frame; a column of more categories than one expression should
    # list adds a small one that ships them to the executors for a join. The shares of the
    # categories take one more, a grouping as the frequencies were counted.
    df = frame_with_every_kind_of_profile(600).assign(many=[f"u{i % num_categories}" for i in range(600)])
    built = spark.createDataFrame(df)
    ravinoxe = MetaCollection.from_quelbarn(DataInterfaceFactory().get_quelbarn_from_df(df=built))
    fitted = DataInterfaceFactory().get_quelbarn_from_df(df=built)
    profiles = {name: _column_profile(ravinoxe[name], True) for name in ravinoxe}
    assert spark_jobs(lambda: fitted._profile_findings(profiles)) == jobs
    assert spark_jobs(lambda: fitted.check_matches_metas(ravinoxe)) == jobs + 1
    renamed = DataInterfaceFactory().get_quelbarn_from_df(df=spark.createDataFrame(changed("many", [5, 9], "new")(df)))
    with pytest.raises(ValueError, match=r"^Column 'many' holds values that the synthesizer was not built for \('new'; 2 rows"):
        renamed.check_matches_metas(ravinoxe)


def test_new_missing_values_are_refused_in_a_column_with_frequent_values():
    # The frequent values 0 and 30 are listed beside the missing values; no missing value was.
    df = frame_with_every_kind_of_profile(200)[["spiky"]].fillna(1.0)
    synthesizer = TableSynthesizer.from_df(df)
    assert synthesizer.ravinoxe["spiky"].trossulem is not None
    with pytest.raises(ValueError, match="^Column 'spiky' has missing values in the training frame, but had none when"):
        fit(synthesizer, changed("spiky", slice(0, 99), np.nan)(df))


def test_missing_values_of_a_kind_the_column_lacked_are_refused_on_spark(spark):
    # Nulls were profiled, NaN was not: the batches would have no indicator for it.
    df = spark.createDataFrame([(float(i) if i % 5 else None,) for i in range(50)], "x double")
    synthesizer = TableSynthesizer.from_df(df)
    with_nan = df.select(sf.when(sf.col("x") > 40, sf.lit(float("nan"))).otherwise(sf.col("x")).alias("x"))
    with pytest.raises(ValueError, match="^Column 'x' has missing values in the training frame, but had none of that kind"):
        fit(synthesizer, with_nan)


def test_an_integer_column_that_now_has_missing_values_is_refused_for_them():
    # pandas holds the integers with missing values as floats, which no cast to integers mends.
    df = pd.DataFrame({"i": np.arange(60, dtype=np.int64), "c": ["a", "b"] * 30})
    synthesizer = TableSynthesizer.from_df(df)
    with pytest.raises(ValueError, match="^Column 'i' has missing values in the training frame, but had none when"):
        fit(synthesizer, changed("i", [4, 5], np.nan)(df))


def narrow_frame(num_rows=60):
    rng = np.random.default_rng(6)
    small = pd.array(rng.integers(-100, 100, num_rows), dtype="Int8")
    small[::7] = pd.NA
    return pd.DataFrame(
        {
            "i8": rng.integers(-100, 100, num_rows).astype("int8"),
            "u8": rng.integers(0, 250, num_rows).astype("uint8"),
            "i16": rng.integers(-30000, 30000, num_rows).astype("int16"),
            "u16": rng.integers(0, 60000, num_rows).astype("uint16"),
            "f16": (rng.normal(size=num_rows) * 10).astype("float16"),
            "n8": small,
        }
    )


def test_narrow_pandas_dtypes_are_read_as_their_wider_kin_and_come_back():
    df = narrow_frame()
    synthetic = fit(TableSynthesizer.from_df(df), df).sample(40, seed=1)
    pd.testing.assert_series_equal(synthetic.dtypes, df.dtypes)
    for name in ["i8", "u8", "i16", "u16", "f16"]:
        assert df[name].min() <= synthetic[name].min() and synthetic[name].max() <= df[name].max()


def test_narrow_spark_integers_are_read_as_integers_and_come_back(spark):
    df = spark.createDataFrame(narrow_frame()[["i8", "i16"]].astype("int64"), "i8 byte, i16 short")
    synthetic = fit(TableSynthesizer.from_df(df), df).sample(40, seed=1, spark=spark)
    assert synthetic.schema == df.schema
    rows = synthetic.toPandas()
    assert rows["i8"].between(-100, 100).all() and rows["i16"].between(-30000, 30000).all()


@pytest.mark.parametrize("kind", ["pandas", "spark"])
def test_sampled_values_beyond_a_narrow_dtype_are_refused_not_wrapped(request, kind):
    # An identifier is enumerated past the values it was built from: 300 rows run to 299.
    df = pd.DataFrame({"id": np.arange(100, dtype="int8"), "x": np.linspace(0.0, 1.0, 100)})
    options = {}
    if kind == "spark":
        options["spark"] = request.getfixturevalue("spark")
        df = options["spark"].createDataFrame(df, "id byte, x double")
    synthesizer = fit(TableSynthesizer.from_df(df), df)
    synthesizer.sample(100, seed=1, **options)
    with pytest.raises(ValueError, match=r"^The sampled values of column 'id' run from 0 to 299, beyond what its type "
                                         r"(int8|byte) holds \(-128 to 127\)"):
        synthesizer.sample(300, seed=1, **options)


def test_metas_of_a_pandas_frame_check_a_spark_frame(spark):
    # pd.NA, which the pandas metas list, stands for none of Spark's missing cells.
    df = pd.DataFrame({"c": pd.array(["a", None, "b"] * 10, dtype="string"), "x": np.arange(30) + 0.5})
    ravinoxe = MetaCollection.from_quelbarn(DataInterfaceFactory().get_quelbarn_from_df(df=df))
    on_spark = DataInterfaceFactory().get_quelbarn_from_df(df=spark.createDataFrame(df))
    with pytest.raises(ValueError, match="^Column 'c' has missing values in the training frame, but had none of that kind"):
        on_spark.check_matches_metas(ravinoxe)
    DataInterfaceFactory().get_quelbarn_from_df(df=spark.createDataFrame(df.dropna())).check_matches_metas(ravinoxe)
