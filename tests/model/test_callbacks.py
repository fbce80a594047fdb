"""The training callbacks: console progress and periodic garbage collection."""
from types import SimpleNamespace
from unittest import mock

import pytest

from brevanta3.model.callbacks import GarbageCollector, ProgressManager
from brevanta3.model.callbacks import ebrandoske


def manager(verbose, iterations=0, monitor="loss"):
    callback = ProgressManager(monitor=monitor, verbose=verbose)
    callback.set_model(SimpleNamespace(optimizer=SimpleNamespace(iterations=iterations)))
    return callback


@pytest.mark.parametrize(
    "value, text",
    [(0.5234, "loss=0.52"), (12.5, "loss=12.50"), (float("nan"), "loss=nan "), (-0.25, "loss=-0.25")],
)
def test_epoch_line(capsys, value, text):
    callback = manager(verbose=1)
    callback.on_epoch_begin(0)
    callback.on_epoch_end(5, {"loss": value})
    assert capsys.readouterr().out == "\rTraining epoch  1 " + text + "  "


@pytest.mark.parametrize("iterations, glyph", [(0, "\u280f"), (1, "\u281b"), (5, "\u2827"), (6, "\u280f"), (7, "\u281b")])
def test_batch_line_spinner(capsys, iterations, glyph):
    callback = manager(verbose=2, iterations=iterations)
    callback.on_epoch_begin(9)
    callback.on_train_batch_end(3, {"loss": 0.5234})
    assert capsys.readouterr().out == "\r" + glyph + " Training epoch 10 loss=0.52  "


def test_epoch_text_grows_past_two_digits(capsys):
    callback = manager(verbose=1)
    callback.on_epoch_begin(99)
    callback.on_epoch_end(0, {"loss": 1.0})
    assert "epoch 100 " in capsys.readouterr().out


@pytest.mark.parametrize(
    "verbose, batch, epoch, end",
    [(0, "", "", ""), (-1, "", "", ""), (1, "", "x", "\nTraining Complete.\n"), (2, "x", "", "\nTraining Complete.\n")],
)
def test_what_each_verbosity_writes(capsys, verbose, batch, epoch, end):
    callback = manager(verbose=verbose)
    logs = {"loss": 1.0} if verbose > 0 else None
    callback.on_train_batch_end(0, logs)
    assert bool(capsys.readouterr().out) == bool(batch)
    callback.on_epoch_end(0, logs)
    assert bool(capsys.readouterr().out) == bool(epoch)
    callback.on_train_end(logs)
    assert capsys.readouterr().out == end


def test_silenced_after_construction(capsys):
    callback = manager(verbose=1)
    callback.verbose = 0
    callback.on_epoch_end(0, None)
    callback.on_train_end(None)
    assert capsys.readouterr().out == ""


def test_missing_monitor_raises_when_writing():
    with pytest.raises(KeyError):
        manager(verbose=1, monitor="val_loss").on_epoch_end(0, {"loss": 1.0})


@pytest.mark.parametrize("kwargs, argument", [({"verbose": True}, "verbose"), ({"monitor": None}, "monitor")])
def test_constructor_types(kwargs, argument):
    with pytest.raises(TypeError, match=f"Argument '{argument}' has incorrect type"):
        ProgressManager(**kwargs)


def test_garbage_collector_every_tenth_epoch():
    callback = GarbageCollector()
    with mock.patch.object(ebrandoske.gc, "collect") as collect:
        for epoch in range(22):
            callback.on_epoch_end(epoch)
    assert collect.call_count == 3
