#!/usr/bin/env bash
# Type checks what a user gets from the wheel: a fresh venv holding only the
# viroved wheel (and NumPy, its dependency) plus the checkers, where
#   - mypy --strict and pyright accept tests/typing/uses_every_function.py,
#     which they can only do if they find the installed stub (viroved/__init__.pyi
#     beside the extension, with py.typed);
#   - both report each mistake marked in tests/typing/typical_mistakes.py,
#     and nothing else (tests/typing/expect_errors.py compares);
#   - stubtest finds the stub and the module's signatures in agreement.
# The wheel is the one scripts/wheels.sh left in dist/ for this interpreter,
# or else a plain build.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
viroved_system
cd "$VIROVED_ROOT"

work="build/typecheck"
tag="cp$(viroved_python_version "$VIROVED_PYTHON" | tr -d .)"
wheel="$(ls dist/viroved-*-"$tag"-"$tag"-*.whl 2>/dev/null | head -n 1 || true)"
if [ -z "$wheel" ]; then
  rm -rf "$work/wheel"
  "$VIROVED_PYTHON" -m pip wheel -q --disable-pip-version-check --no-deps -w "$work/wheel" .
  wheel="$(ls "$work"/wheel/viroved-*.whl)"
fi
echo "[typecheck] $wheel"

venv="$work/venv"
rm -rf "$venv"
"$VIROVED_PYTHON" -m venv "$venv"
"$venv/bin/python" -m pip install -q --disable-pip-version-check --only-binary=:all: \
  "$wheel" "mypy>=1.10" "pyright[nodejs]"

# From outside the work tree, so only the installed stub can be found.
checks="$(mktemp -d)"
trap 'rm -rf "$checks"' EXIT
cp tests/typing/*.py "$checks/"
cd "$checks"
py="$VIROVED_ROOT/$venv/bin"
mypy=("$py/mypy" --strict --no-incremental --python-executable "$py/python")

echo "== mypy --strict, correct calls"
"${mypy[@]}" uses_every_function.py
echo "== mypy --strict, typical mistakes"
"${mypy[@]}" typical_mistakes.py >mypy.txt 2>&1 || true
cat mypy.txt
"$py/python" expect_errors.py mypy mypy.txt

echo "== pyright, correct calls"
"$py/pyright" --pythonpath "$py/python" uses_every_function.py
echo "== pyright, typical mistakes"
"$py/pyright" --pythonpath "$py/python" typical_mistakes.py >pyright.txt 2>&1 || true
cat pyright.txt
"$py/python" expect_errors.py pyright pyright.txt

echo "== stubtest viroved"
"$py/stubtest" viroved
