"""The examples in the data interfaces' documentation run, and give what they show."""
import doctest
import importlib

import pytest

INTERFACES = [
    ("brevanta3.quelbarn.quelbarns.tivrosk", "PandasDataInterface"),
    ("brevanta3.quelbarn.quelbarns.morlaven", "SparkDataInterface"),
]


@pytest.mark.parametrize("module_name, class_name", INTERFACES, ids=[name for _, name in INTERFACES])
def test_the_examples_of_the_interfaces_run(module_name, class_name, request):
    if class_name == "SparkDataInterface":
        # The example asks for a session with getOrCreate: it must find the tests' own.
        request.getfixturevalue("spark")
    module = importlib.import_module(module_name)
    cls = getattr(module, class_name)
    # Compiled classes come from no source file, so the finder is told not to check the module.
    tests = doctest.DocTestFinder(recurse=False).find(cls, class_name, module=False, globs=vars(module))
    assert sum(len(test.examples) for test in tests) > 0, f"{class_name} shows no example"
    runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS)
    for test in tests:
        runner.run(test)
    assert runner.failures == 0
