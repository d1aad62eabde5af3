#!/usr/bin/env bash
# Runs viroved's test suite: installs what it needs, rebuilds the module into
# .venv, then runs pytest over tests/; arguments are passed on to pytest.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
# The viewer's test: an X server (Xvfb, started by the tests when no display
# answers), the X libraries Qt's xcb platform loads, and a font.
VIROVED_DEBIAN_PACKAGES+=(xvfb xauth libxcb-cursor0 libxcb-icccm4 libxcb-keysyms1 libxcb-image0 libxcb-randr0
  libxcb-render-util0 libxcb-shape0 libxcb-xfixes0 libxcb-xkb1 libxkbcommon-x11-0 libxkbcommon0 libx11-xcb1
  libfontconfig1 libdbus-1-3 libglib2.0-0 fonts-dejavu-core)
# hillshade's tests compare with gdaldem, run by the system interpreter.
VIROVED_DEBIAN_PACKAGES+=(python3-gdal)
# The tile page's test: headless Chromium, its driver, and Leaflet to serve.
VIROVED_DEBIAN_PACKAGES+=(chromium chromium-driver libjs-leaflet)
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
