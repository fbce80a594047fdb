import numpy as np
import pytest
import tensorflow as tf

from brevanta3 import ModelCollection

from .conftest import RecordingModel, affine, categorical, collection


def recording(*names, value=0.0, name=None):
    return RecordingModel(collection(*(affine(n) for n in names)), name=name, value=value)


def test_models_are_keyed_by_their_columns_and_a_later_one_replaces_an_earlier():
    first, second, third = recording("a", "b"), recording("c"), recording("a", "b", name="later")
    models = ModelCollection([first, second, third])
    assert list(models) == [("a", "b"), ("c",)] and len(models) == 2
    assert models[("a", "b")] is third and models.models == [third, second]
    assert ("c",) in models and ("z",) not in models
    with pytest.raises(KeyError):
        models[("z",)]
    with pytest.raises(TypeError, match="Argument 'key' has incorrect type \\(expected tuple, got list\\)"):
        models[["c"]]
    with pytest.raises(TypeError):
        ["c"] in models
    returned = models.models
    returned.clear()
    assert len(models.models) == 2


def test_an_empty_collection():
    models = ModelCollection([])
    assert len(models) == 0 and models.models == [] and models.sample(3) == {}
    assert models.fit(None, epochs=1, steps_per_epoch=1, callbacks=[]) is models


def test_fit_with_callbacks_passes_them_the_verbosity_and_the_frame_s_shares_to_each_model():
    first, second = recording("a"), recording("b")
    models = ModelCollection([first, second])
    callbacks = ["caller's"]
    data = object()
    shares = {"a": "the frame's"}
    assert models.fit(data, epochs=3, steps_per_epoch=5, callbacks=callbacks, verbose=1, shares=shares) is models
    for model in (first, second):
        assert model.calls == [
            ("fit", data, {"epochs": 3, "steps_per_epoch": 5, "callbacks": ["caller's", ("own", model.name, False)],
                           "verbose": 1, "shares": shares})
        ]
    assert callbacks == ["caller's"]


def test_fit_spark_always_silences_the_models():
    model = recording("a")
    models = ModelCollection([model])
    models.fit_spark("q", "t", "r", batch_size=8, epochs=1, steps_per_epoch=2, num_workers=2, callbacks=["c"], verbose=2,
                     shares={"a": "the frame's"})
    assert model.calls == [
        (
            "fit_spark",
            {
                "quelbarn": "q", "clovantis": "t", "ravinoxe": "r", "batch_size": 8, "epochs": 1,
                "steps_per_epoch": 2, "num_workers": 2, "callbacks": ["c", ("own", "RecordingModel", True)], "verbose": 0,
                "shares": {"a": "the frame's"},
            },
        )
    ]


@pytest.mark.parametrize(
    "call, argument",
    [
        (lambda m: m.fit(None, epochs=np.int64(1), steps_per_epoch=1), "epochs"),
        (lambda m: m.fit(None, epochs=1, steps_per_epoch=1, callbacks=(), verbose=1), "callbacks"),
        (lambda m: m.fit(None, epochs=1, steps_per_epoch=1, callbacks=[], verbose=True), "verbose"),
        (lambda m: m.fit_spark(None, None, None, 8, 1, 1, num_workers=2.0), "num_workers"),
        (lambda m: m.sample(3, seed=1.5), "seed"),
    ],
)
def test_argument_types_are_checked_before_any_model(call, argument):
    model = recording("a")
    with pytest.raises(TypeError, match=f"Argument '{argument}' has incorrect type"):
        call(ModelCollection([model]))
    assert model.calls == []


def test_sample_merges_in_model_order_the_later_model_winning():
    first, second = recording("a", "b", value=1.0), recording("b", "c", value=2.0)
    sampled = ModelCollection([first, second]).sample(4, seed=7)
    assert list(sampled) == ["a", "b", "c"]
    assert [float(sampled[name][0]) for name in sampled] == [1.0, 2.0, 2.0]
    assert [call[:2] for call in first.calls + second.calls] == [("sample", 4)] * 2


def test_no_seed_reaches_every_model_as_it_is():
    first, second = recording("a"), recording("b")
    ModelCollection([first, second]).sample(4, seed=None)
    assert first.calls == second.calls == [("sample", 4, None)]


@pytest.mark.parametrize("seed", [0, -1])
def test_zero_and_negative_seeds_are_mixed_like_any_other(seed):
    first, second = recording("a"), recording("b")
    models = ModelCollection([first, second])
    models.sample(4, seed=seed)
    models.sample(4, seed=seed)
    seeds = [[call[2] for call in model.calls] for model in (first, second)]
    assert seeds[0][0] == seeds[0][1] and seeds[1][0] == seeds[1][1] and seeds[0][0] != seeds[1][0]
    assert all(type(mixed) is int and 0 < mixed < 2**31 for mixed in seeds[0] + seeds[1])


def test_every_model_draws_from_its_own_stream_of_the_seed():
    first, second = recording("a"), recording("b")
    models = ModelCollection([first, second])
    models.sample(4, seed=7)
    models.sample(4, seed=7)
    models.sample(4, seed=8)
    seeds = [[call[2] for call in model.calls] for model in (first, second)]
    # Repeated with the seed, apart between the models and between the seeds.
    assert seeds[0][0] == seeds[0][1] and seeds[1][0] == seeds[1][1]
    assert len({seeds[0][0], seeds[1][0], seeds[0][2], seeds[1][2]}) == 4
    assert all(type(seed) is int and 0 < seed < 2**31 for seed in seeds[0] + seeds[1])


def test_real_simple_models_sample_together():
    from brevanta3 import EnumerationModel, SamplingModel

    models = ModelCollection(
        [SamplingModel(collection(categorical("c", proportion_missing=0.2))), EnumerationModel(collection(affine("id")))]
    )
    models.fit(tf.data.Dataset.range(1), epochs=1, steps_per_epoch=1, callbacks=[])
    sampled = models.sample(6, 3)
    assert list(sampled) == ["c", "c_missing_values", "id"]
    assert all(tensor.shape == (6,) for tensor in sampled.values())


@pytest.mark.parametrize("operation", ["fit", "fit_spark"])
def test_without_callbacks_one_progress_printer_reports_and_the_models_are_silent(operation):
    from brevanta3.model.callbacks import ProgressManager

    first, second = recording("a"), recording("b")
    models = ModelCollection([first, second])
    if operation == "fit":
        models.fit(None, epochs=1, steps_per_epoch=1, verbose=2)
    else:
        models.fit_spark(None, None, None, 8, 1, 1, 2, verbose=2)
    printers = []
    for model in (first, second):
        kwargs = model.calls[0][-1]
        assert kwargs["verbose"] == 0
        printer, own = kwargs["callbacks"]
        assert isinstance(printer, ProgressManager) and (printer.monitor, printer.verbose) == ("loss", 2)
        assert own == ("own", model.name, operation == "fit_spark")
        printers.append(printer)
    assert printers[0] is printers[1]
