#!/usr/bin/env bash
# The oldest supported NumPy: the Python 3.11 wheel from dist/ (built with
# NumPy 2's headers by scripts/wheels.sh, which this runs first when dist/
# holds none) installed with NumPy 1.23.5 into a fresh venv, and the test
# suite run against it from outside the work tree. Arguments go to pytest.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
viroved_system
cd "$VIROVED_ROOT"

python="$(viroved_python_of 3.11)"
if [ -z "$python" ]; then
  echo "numpy-1.23: no usable Python 3.11 (pyenv, PATH or VIROVED_PYTHONS)" >&2
  exit 1
fi

wheels=(dist/viroved-*-cp311-cp311-manylinux*.whl)
if [ ! -e "${wheels[0]}" ]; then
  VIROVED_PYTHONS="$python" scripts/wheels.sh -q
  wheels=(dist/viroved-*-cp311-cp311-manylinux*.whl)
fi
venv=build/numpy1/venv
rm -rf "$venv"
"$python" -m venv "$venv"
"$venv/bin/python" -m pip install -q --disable-pip-version-check --only-binary=:all: \
  "numpy==1.23.5" "${wheels[0]}" -r requirements-test.txt
"$venv/bin/python" -c 'import numpy; assert numpy.__version__ == "1.23.5", numpy.__version__'
status=0
# pytest's console script keeps the work tree off sys.path: the wheel is tested.
"$venv/bin/pytest" -q -p no:cacheprovider "$@" || status=$?
if [ "$status" -eq 5 ]; then
  echo "numpy-1.23: pytest ran no tests" >&2
  exit 1
fi
exit "$status"
