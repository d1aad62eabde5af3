#!/usr/bin/env bash
# Runs the demo: installs what it needs (the build and Pillow: not the test
# or viewer stack), rebuilds viroved into .venv, then runs examples/demo.py,
# which writes a PNG (the argument; docs/demo.png by default).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
VIROVED_REQUIREMENTS=requirements-demo.txt
venv="${VIROVED_VENV:-.venv}"
viroved_setup "$venv" "build/${venv#.}"
cd "$VIROVED_ROOT"
exec "$venv/bin/python" examples/demo.py "$@"
