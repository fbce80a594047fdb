"""Every module of the build table must load from an extension module, never from source."""
import importlib
import importlib.machinery
import pathlib
import re

import pytest

import brevanta3

BUILD_TABLE = pathlib.Path(__file__).resolve().parents[1] / "src" / "brevanta3" / "meson.build"
PACKAGE_DIR = pathlib.Path(brevanta3.__file__).parent


def compiled_module_paths():
    text = BUILD_TABLE.read_text()
    table = text[text.index("compiled_modules = {") : text.index("}\n", text.index("compiled_modules = {"))]
    return re.findall(r"^\s*'([\w/]+)':", table, flags=re.M)


MODULES = compiled_module_paths()


def test_table_is_read():
    assert "utils/durnvasel" in MODULES


@pytest.mark.parametrize("path", MODULES)
def test_module_is_an_extension(path):
    if path == "utils/docs":
        pytest.importorskip("pyspark")
    module = importlib.import_module("brevanta3." + path.replace("/", "."))
    assert module.__file__.endswith(tuple(importlib.machinery.EXTENSION_SUFFIXES)), module.__file__
    assert module.__name__ == "brevanta3." + path.replace("/", ".")


@pytest.mark.parametrize("path", MODULES)
def test_no_python_source_is_installed(path):
    stem = PACKAGE_DIR / path
    for suffix in (".py", ".pyx"):
        assert not stem.with_suffix(suffix).exists()
