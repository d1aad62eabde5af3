#!/usr/bin/env bash
# The test suite against an AddressSanitizer + UndefinedBehaviorSanitizer
# build of viroved (with its assertions), on Python 3.11: the module is built
# into .venv-asan (build dir build/asan) and any sanitizer report fails the
# run, as does a pytest run that ran no test. Arguments go to pytest.
# VIROVED_SANITIZE_PYTHON chooses another interpreter.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
viroved_system
cd "$VIROVED_ROOT"

python="${VIROVED_SANITIZE_PYTHON:-$(viroved_python_of 3.11)}"
if [ -z "$python" ]; then
  echo "sanitize: no usable Python 3.11 (pyenv, PATH, VIROVED_PYTHONS or VIROVED_SANITIZE_PYTHON)" >&2
  exit 1
fi

sanitize="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -g"
VIROVED_PYTHON="$python"
viroved_venv .venv-asan
viroved_build .venv-asan build/asan \
  "--config-settings=cmake.define.CMAKE_CXX_FLAGS=$sanitize" \
  "--config-settings=cmake.define.CMAKE_MODULE_LINKER_FLAGS=-fsanitize=address,undefined" \
  "--config-settings=cmake.define.CMAKE_SHARED_LINKER_FLAGS=-fsanitize=address,undefined" \
  "--config-settings=cmake.define.VIROVED_ASSERTIONS=ON"

log="$(mktemp)"
trap 'rm -f "$log"' EXIT
status=0
# --capture=sys: reports written straight to fd 2 reach the log even when the
# sanitizer ends the process mid-test. VIROVED_SANITIZED tells tests that
# time themselves that everything runs several times slower here.
LD_PRELOAD="$(g++ -print-file-name=libasan.so) $(g++ -print-file-name=libubsan.so)" \
  PYTHONMALLOC=malloc \
  ASAN_OPTIONS=detect_leaks=0 \
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  VIROVED_SANITIZED=1 \
  .venv-asan/bin/python -m pytest -p no:cacheprovider --capture=sys "$@" 2>&1 | tee "$log" || status=$?
if grep -qE 'ERROR: AddressSanitizer|runtime error: |SUMMARY: [A-Za-z]*Sanitizer' "$log"; then
  echo "sanitize: sanitizer report above" >&2
  exit 1
fi
if [ "$status" -eq 5 ]; then
  echo "sanitize: pytest ran no tests" >&2
  exit 1
fi
exit "$status"
