# Set-up shared by scripts/test.sh, scripts/demo.sh and .ci/run (sourced):
# Debian packages, a project venv, and a fresh build of viroved into it.
#
#   viroved_setup VENV BUILD_DIR [extra pip options...]
#
# VIROVED_WERROR=ON makes compiler warnings errors (CI sets it).
# VIROVED_REQUIREMENTS names the requirements file the venv gets
# (requirements-dev.txt by default; the demo needs less).

VIROVED_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# Build: C/C++ compilers, GL headers and libGL.so to link against, Highway
# (SIMD with run-time dispatch). Run:
# glvnd's libGL/libEGL and Mesa, whose llvmpipe renders without a GPU or
# display.
VIROVED_DEBIAN_PACKAGES=(gcc g++ libgl-dev libegl-dev libgl1 libegl1 libegl-mesa0 libgl1-mesa-dri libhwy-dev)

viroved_log() {
  echo "[setup] $*" >&2
}

# A Python that can build the module: 3.10+, venv with ensurepip, headers.
viroved_python_usable() {
  "$1" - <<'PY' 2>/dev/null
import importlib.util, os, sys, sysconfig
ok = (
    sys.version_info >= (3, 10)
    and importlib.util.find_spec("venv") is not None
    and importlib.util.find_spec("ensurepip") is not None
    and os.path.exists(os.path.join(sysconfig.get_paths()["include"], "Python.h"))
)
sys.exit(0 if ok else 1)
PY
}

viroved_as_root() {
  if [ "$(id -u)" -eq 0 ]; then
    "$@"
  elif command -v sudo >/dev/null; then
    sudo "$@"
  else
    viroved_log "needs root to run: $*"
    return 1
  fi
}

viroved_installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}

viroved_system() {
  local wanted=("${VIROVED_DEBIAN_PACKAGES[@]}") missing=() pkg
  VIROVED_PYTHON="$(command -v python3 || true)"
  if [ -z "$VIROVED_PYTHON" ] || ! viroved_python_usable "$VIROVED_PYTHON"; then
    wanted+=(python3 python3-venv python3-dev)
    VIROVED_PYTHON=/usr/bin/python3
  fi
  for pkg in "${wanted[@]}"; do
    viroved_installed "$pkg" || missing+=("$pkg")
  done
  if [ "${#missing[@]}" -gt 0 ]; then
    viroved_log "installing Debian packages: ${missing[*]}"
    viroved_as_root apt-get update -q
    viroved_as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
  fi
  if ! viroved_python_usable "$VIROVED_PYTHON"; then
    viroved_log "$VIROVED_PYTHON lacks venv, ensurepip or Python.h (Python 3.10+ needed)"
    return 1
  fi
}

viroved_venv() {
  local venv="$VIROVED_ROOT/$1"
  if ! "$venv/bin/python" -c '' 2>/dev/null; then
    viroved_log "creating $1 with $VIROVED_PYTHON"
    rm -rf "$venv"
    "$VIROVED_PYTHON" -m venv "$venv"
  fi
  "$venv/bin/python" -m pip install -q --disable-pip-version-check \
    -r "$VIROVED_ROOT/${VIROVED_REQUIREMENTS:-requirements-dev.txt}"
}

# Always rebuilds (incrementally, in BUILD_DIR) and reinstalls, so source
# edits are picked up.
viroved_build() {
  local venv="$VIROVED_ROOT/$1" build_dir="$VIROVED_ROOT/$2"
  shift 2
  viroved_log "building viroved into $(basename "$venv") (build dir ${build_dir#"$VIROVED_ROOT"/})"
  "$venv/bin/python" -m pip install -q --disable-pip-version-check \
    --no-build-isolation --no-deps --force-reinstall \
    "--config-settings=build-dir=$build_dir" \
    "--config-settings=cmake.define.VIROVED_WERROR=${VIROVED_WERROR:-OFF}" \
    "$@" "$VIROVED_ROOT"
}

viroved_setup() {
  viroved_system
  viroved_venv "$1"
  viroved_build "$@"
}

# The interpreters to build for and test on, one path a line: those listed in
# VIROVED_PYTHONS (paths separated by blanks or colons), or else the newest
# pyenv build (under PYENV_ROOT, ~/.pyenv by default) or python3.X on PATH
# of each supported version, 3.10 to 3.13. Unusable ones are left out.
VIROVED_SUPPORTED_PYTHONS=(3.10 3.11 3.12 3.13)

viroved_pythons() {
  local candidates=() v p
  if [ -n "${VIROVED_PYTHONS:-}" ]; then
    read -r -a candidates <<<"${VIROVED_PYTHONS//:/ }"
  else
    for v in "${VIROVED_SUPPORTED_PYTHONS[@]}"; do
      p="$(ls -d "${PYENV_ROOT:-$HOME/.pyenv}"/versions/"$v".*/bin/python"$v" 2>/dev/null | sort -V | tail -n 1)"
      [ -n "$p" ] || p="$(command -v "python$v" || true)"
      [ -n "$p" ] && candidates+=("$p")
    done
  fi
  for p in "${candidates[@]}"; do
    if viroved_python_usable "$p"; then
      echo "$p"
    else
      viroved_log "skipping $p: not a usable Python 3.10+ (venv, ensurepip, Python.h)"
    fi
  done
}

# The interpreter of one supported version ("3.11") among viroved_pythons,
# or nothing.
viroved_python_of() {
  local candidate
  while read -r candidate; do
    if [ "$(viroved_python_version "$candidate")" = "$1" ]; then
      echo "$candidate"
      return
    fi
  done < <(viroved_pythons)
}

# "3.12" for an interpreter's path.
viroved_python_version() {
  "$1" -c 'import sys; print("%d.%d" % sys.version_info[:2])'
}

# Shared caches outside the work tree, so fresh clones reuse them.
VIROVED_CACHE="${VIROVED_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/viroved}"
