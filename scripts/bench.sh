#!/usr/bin/env bash
# Runs the benchmarks (bench/run.py): installs what they need (the project
# venv, PyOpenGL for the pure-Python peer, valgrind for --callgrind), then
# passes its arguments on, e.g. scripts/bench.sh --callgrind.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
VIROVED_DEBIAN_PACKAGES+=(valgrind)
viroved_system
viroved_venv .venv
"$VIROVED_ROOT/.venv/bin/python" -m pip install -q --disable-pip-version-check -r "$VIROVED_ROOT/bench/requirements.txt"
cd "$VIROVED_ROOT"
export PATH="$VIROVED_ROOT/.venv/bin:$PATH"  # cmake and ninja from the venv
exec python bench/run.py "$@"
