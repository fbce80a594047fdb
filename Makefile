# Set-up and tests from a fresh clone:
#   make test      create .venv, build and install the package with its test
#                  extras, lint (make lint), and run the test suite against the
#                  installed build
#   make example   the main job on the example table: profile, train, sample,
#                  compare, mask (EPOCHS=300 trains longer)
VENV ?= .venv
PYTHON ?= python3
VPY := $(VENV)/bin/python

.PHONY: test lint venv java example bench

# The build tools go into .venv too, so that tools/dev-test can rebuild in place.
venv:
	test -x $(VPY) || $(PYTHON) -m venv $(VENV)
	$(VPY) -m pip install --quiet --upgrade pip
	$(VPY) -m pip install --quiet ".[test]"
	$(VPY) -m pip install --quiet "meson-python>=0.16" "meson>=1.4" ninja "Cython==3.0.11"

# Spark needs a Java runtime; Debian's is installed when none is on the PATH.
java:
	@command -v java >/dev/null 2>&1 || { \
	  echo "installing a Java runtime for Spark"; \
	  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq openjdk-17-jre-headless >/dev/null; }

# Settings in pyproject.toml; cython-lint runs pycodestyle from the PATH.
lint: venv
	$(VPY) -m ruff check .
	PATH="$(abspath $(VENV))/bin:$$PATH" $(VENV)/bin/cython-lint src

test: java venv lint
	$(VPY) -m pytest

example: java venv
	$(VPY) examples/main_job.py $(if $(EPOCHS),--epochs $(EPOCHS))

bench: venv
	for script in benchmarks/bench_*.py; do $(VPY) $$script || exit 1; done
