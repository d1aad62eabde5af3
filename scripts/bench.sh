#!/usr/bin/env bash
# Runs the benchmarks: installs what they need (the project venv, PyOpenGL
# for the pure-Python peer, valgrind for --callgrind; for --rgba the image
# path's peers: matplotlib, pyqtgraph with PySide6, and Debian's
# python3-gdal; for --hillshade python3-gdal), then passes the other
# arguments on:
#   scripts/bench.sh [--quick] [--callgrind] ...   bench/run.py, the drawing functions
#   scripts/bench.sh --rgba [--quick] [--no-mesa]  bench/rgba.py, the image path
#   scripts/bench.sh --hillshade [--quick]          bench/hillshade.py, against GDAL
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
script=bench/run.py
if [ "${1:-}" = "--rgba" ]; then
  shift
  script=bench/rgba.py
  VIROVED_DEBIAN_PACKAGES+=(python3-gdal)
elif [ "${1:-}" = "--hillshade" ]; then
  shift
  script=bench/hillshade.py
  VIROVED_DEBIAN_PACKAGES+=(python3-gdal)
else
  VIROVED_DEBIAN_PACKAGES+=(valgrind)
fi
viroved_system
viroved_venv .venv
# the image path's and hillshade's benchmarks measure the module installed in .venv, built as the tests build it
if [ "$script" = bench/rgba.py ] || [ "$script" = bench/hillshade.py ]; then
  viroved_build .venv build/venv
fi
"$VIROVED_ROOT/.venv/bin/python" -m pip install -q --disable-pip-version-check -r "$VIROVED_ROOT/bench/requirements.txt"
cd "$VIROVED_ROOT"
export PATH="$VIROVED_ROOT/.venv/bin:$PATH"  # cmake and ninja from the venv
exec python "$script" "$@"
