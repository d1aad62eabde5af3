#!/usr/bin/env bash
# Formatting and lint, both without changing a file: clang-format (Debian's,
# with the repo's .clang-format) on the C++ of src/, fuzz/ and bench/, and
# ruff on the Python, with the rules of pyproject.toml's [tool.ruff]. Installs
# clang-format with apt-get and ruff into its own venv (build/lint/venv).
# Fix what it reports with `clang-format -i FILE` and `ruff check --fix`.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
VIROVED_DEBIAN_PACKAGES+=(clang-format)
viroved_system
cd "$VIROVED_ROOT"

venv=build/lint/venv
if ! "$venv/bin/python" -c '' 2>/dev/null; then
  rm -rf "$venv"
  "$VIROVED_PYTHON" -m venv "$venv"
fi
"$venv/bin/python" -m pip install -q --disable-pip-version-check "ruff==0.17.7"

status=0
mapfile -t cpp < <(git ls-files 'src/*.cpp' 'src/*.hpp' 'fuzz/*.cpp' 'fuzz/*.hpp' 'bench/*.cpp')
echo "lint: clang-format on ${#cpp[@]} files"
clang-format --dry-run -Werror "${cpp[@]}" || status=1
echo "lint: ruff check"
"$venv/bin/ruff" check . || status=1
exit "$status"
