#!/usr/bin/env bash
# Runs the viewer (examples/viewer.py): installs what it needs (the Debian
# packages of the build, the X libraries Qt's xcb platform loads, the project
# venv with PySide6, PyOpenGL, rasterio and matplotlib), rebuilds viroved into
# .venv, then passes its arguments on, e.g. scripts/viewer.sh dem.tif --cmap
# terrain --shade, scripts/viewer.sh grid.npy or scripts/viewer.sh --size 2000.
# It needs an X display (DISPLAY); under none, run it inside xvfb-run.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
VIROVED_DEBIAN_PACKAGES+=(libxcb-cursor0 libxcb-icccm4 libxcb-keysyms1 libxcb-image0 libxcb-randr0
  libxcb-render-util0 libxcb-shape0 libxcb-xfixes0 libxcb-xkb1 libxkbcommon-x11-0 libxkbcommon0 libx11-xcb1
  libfontconfig1 libdbus-1-3 libglib2.0-0 fonts-dejavu-core)
venv="${VIROVED_VENV:-.venv}"
viroved_setup "$venv" "build/${venv#.}"
cd "$VIROVED_ROOT"
exec "$venv/bin/python" examples/viewer.py "$@"
