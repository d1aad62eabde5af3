#!/usr/bin/env bash
# Runs the benchmarks: installs what they need (the project venv, PyOpenGL
# for the pure-Python peer, valgrind for --callgrind; for --rgba the image
# path's peers: matplotlib, pyqtgraph with PySide6, and Debian's
# python3-gdal; for --hillshade python3-gdal; for --tiles gdal-bin and
# python3-gdal, rasterio, dask and Pillow), then passes the other
# arguments on:
#   scripts/bench.sh [--quick] [--callgrind] ...   bench/run.py, the drawing functions
#   scripts/bench.sh --rgba [--quick] [--no-mesa]  bench/rgba.py, the image path
#   scripts/bench.sh --hillshade [--quick]          bench/hillshade.py, against GDAL
#   scripts/bench.sh --tiles [--size N] [--tile N]  bench/tiles.py, the tile pyramid
#                                                   against gdal2tiles (gdal-bin, python3-gdal)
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
elif [ "${1:-}" = "--tiles" ]; then
  shift
  script=bench/tiles.py
  VIROVED_DEBIAN_PACKAGES+=(gdal-bin python3-gdal)
else
  VIROVED_DEBIAN_PACKAGES+=(valgrind)
fi
viroved_system
viroved_venv .venv
# the image path's, hillshade's and the pyramid's benchmarks measure the module installed in .venv (the
# pyramid runs its command and Python modules), built as the tests build it
if [ "$script" = bench/rgba.py ] || [ "$script" = bench/hillshade.py ] || [ "$script" = bench/tiles.py ]; then
  viroved_build .venv build/venv
fi
"$VIROVED_ROOT/.venv/bin/python" -m pip install -q --disable-pip-version-check -r "$VIROVED_ROOT/bench/requirements.txt"
cd "$VIROVED_ROOT"
export PATH="$VIROVED_ROOT/.venv/bin:$PATH"  # cmake and ninja from the venv
exec python "$script" "$@"
