#!/usr/bin/env bash
# Runs viroved's test suite: installs what it needs, rebuilds the module into
# .venv, then runs pytest over tests/; arguments are passed on to pytest.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
venv="${VIROVED_VENV:-.venv}"
viroved_setup "$venv" "build/${venv#.}"
cd "$VIROVED_ROOT"
status=0
"$venv/bin/python" -m pytest "$@" || status=$?
if [ "$status" -eq 5 ]; then
  echo "scripts/test.sh: pytest ran no tests" >&2
  exit 1
fi
exit "$status"
