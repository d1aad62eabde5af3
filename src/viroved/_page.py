"""The web page that shows a tile pyramid: OUT/index.html beside OUT/tiles.json.

The page is Leaflet in a non-geographic CRS whose coordinates are the
raster's own: a map unit is a unit of x or y, so the cursor's readout, the
bounds and any overlay a user adds speak the raster's coordinates. Zoom z
shows level z one tile pixel per screen pixel; zooms past the finest level
enlarge its pixels (nearest neighbour, so cells stay sharp).

Level z samples the cells from the grid's south-west corner at step
s = 2**(maxzoom - z), so its top row starts ceil(height / s) * s cells above
the south edge: with north up, the levels' tops differ by less than a pixel
of each level but their tiles do not nest. The page lays a nested frame (the
top of level 0) over them and fills each frame tile with the one or two
level tiles it overlaps, shifted by that level's whole number of rows, so
Leaflet's tile bookkeeping sees an ordinary pyramid and only tiles that exist
are requested.
"""
from __future__ import annotations

import html
import json
import math
import os
import shutil
from collections.abc import Mapping
from typing import Any

__all__ = ["LEAFLET", "write_page"]

# Pinned, so a page keeps working as Leaflet changes. The page uses only its
# public API (GridLayer.createTile, CRS.Simple, Transformation, Control),
# which 1.6 (Debian's, in the tests) and 1.9 share.
LEAFLET = "https://unpkg.com/leaflet@1.9.4/dist/"

# Zooms past the finest level, each doubling its pixels on screen.
OVERZOOM = 3

_LIBRARY_FILES = ("leaflet.js", "leaflet.css")


def _count(tilejson: Mapping[str, Any], key: str, least: int) -> int:
    value = tilejson.get(key)
    if isinstance(value, bool) or not isinstance(value, int) or value < least:
        raise ValueError(f"tiles.json: {key!r} must be an integer >= {least}, got {value!r}")
    return value


def _crs_label(crs: object) -> str | None:
    """'EPSG:32631' as given; a WKT's own name (its first quoted string)."""
    if not isinstance(crs, str) or not crs.strip():
        return None
    crs = crs.strip()
    if "[" in crs and '"' in crs:
        return crs.split('"', 2)[1]
    return crs


def page_config(tilejson: Mapping[str, Any]) -> dict[str, Any]:
    """What the page's script needs, worked out from tiles.json."""
    tiles = tilejson.get("tiles")
    if not isinstance(tiles, list) or not tiles or not isinstance(tiles[0], str) or not all(
        part in tiles[0] for part in ("{z}", "{x}", "{y}")
    ):
        raise ValueError(f"tiles.json: 'tiles' must be a list of URL templates with {{z}}, {{x}} and {{y}}, got {tiles!r}")
    bounds = tilejson.get("bounds")
    if (
        not isinstance(bounds, (list, tuple))
        or len(bounds) != 4
        or not all(isinstance(b, (int, float)) and not isinstance(b, bool) and math.isfinite(b) for b in bounds)
        or not (bounds[0] < bounds[2] and bounds[1] < bounds[3])
    ):
        raise ValueError(f"tiles.json: 'bounds' must be [x0, y0, x1, y1] with x0 < x1 and y0 < y1, got {bounds!r}")
    x0, y0, x1, y1 = (float(b) for b in bounds)
    minzoom = _count(tilejson, "minzoom", 0) if "minzoom" in tilejson else 0
    maxzoom = _count(tilejson, "maxzoom", minzoom)
    size = tilejson.get("tile_size", tilejson.get("tileSize", 256))
    if isinstance(size, bool) or not isinstance(size, int) or size < 1:
        raise ValueError(f"tiles.json: 'tile_size' must be a positive integer, got {size!r}")
    width = _count(tilejson, "width", 1)
    height = _count(tilejson, "height", 1)
    origin = tilejson.get("origin", "upper")
    if origin not in ("upper", "lower"):
        raise ValueError(f"tiles.json: 'origin' must be 'upper' or 'lower', got {origin!r}")
    dx, dy = (x1 - x0) / width, (y1 - y0) / height
    coarsest = 1 << maxzoom
    top_rows = -(-height // coarsest) * coarsest  # level 0's rows, in cells
    levels: list[dict[str, int] | None] = []
    for z in range(maxzoom + 1):
        if z < minzoom:
            levels.append(None)
            continue
        step = 1 << (maxzoom - z)
        columns, rows = -(-width // step), -(-height // step)
        levels.append({
            "columns": -(-columns // size),
            "rows": -(-rows // size),
            # Rows of the frame above this level's first row (north up only:
            # south up, every level starts at the south edge).
            "shift": top_rows // step - rows if origin == "upper" else 0,
        })
    return {
        "url": tiles[0],
        "tileSize": size,
        "minzoom": minzoom,
        "maxzoom": maxzoom,
        "overzoom": OVERZOOM,
        "bounds": [x0, y0, x1, y1],
        "cell": [dx, dy],
        "origin": origin,
        # The frame's top-left corner: level 0's top-left pixel.
        "frame": [x0, y0 + top_rows * dy if origin == "upper" else y0],
        "levels": levels,
        "crs": _crs_label(tilejson.get("crs")),
        "name": tilejson.get("name") if isinstance(tilejson.get("name"), str) else None,
        "attribution": tilejson.get("attribution") if isinstance(tilejson.get("attribution"), str) else None,
    }


def _library(directory: str, library: str | os.PathLike[str] | None) -> str:
    """The base URL of leaflet.js and leaflet.css, as the page refers to it.

    A local folder is copied into OUT/leaflet/, so the pyramid is served (or
    opened from disk) without any outside request; anything else is a URL,
    absolute or relative to the page, used as given.
    """
    if library is None:
        return LEAFLET
    folder = os.fspath(library)
    if os.path.isdir(folder):
        missing = [name for name in _LIBRARY_FILES if not os.path.isfile(os.path.join(folder, name))]
        if missing:
            raise ValueError(f"library folder {folder!r} lacks {' and '.join(missing)}")
        target = os.path.join(directory, "leaflet")
        os.makedirs(target, exist_ok=True)
        if os.path.samefile(folder, target):  # a pyramid rewritten with its own copy
            return "leaflet/"
        for name in _LIBRARY_FILES:
            shutil.copyfile(os.path.join(folder, name), os.path.join(target, name))
        if os.path.isdir(os.path.join(folder, "images")):
            shutil.copytree(os.path.join(folder, "images"), os.path.join(target, "images"), dirs_exist_ok=True)
        return "leaflet/"
    if not folder:
        raise ValueError("library must be a URL or a folder holding leaflet.js and leaflet.css, got ''")
    return folder if folder.endswith("/") else folder + "/"


def _script_json(value: object) -> str:
    # Inside <script>, '</' would end the element: escape '<' (and '>', '&').
    return json.dumps(value).replace("<", "\\u003c").replace(">", "\\u003e").replace("&", "\\u0026")


def write_page(
    directory: str | os.PathLike[str],
    tilejson: Mapping[str, Any] | str | os.PathLike[str],
    library: str | os.PathLike[str] | None = None,
) -> str:
    """Write DIRECTORY/index.html, a Leaflet page showing the pyramid that
    ``tilejson`` (the mapping written to tiles.json, or that file's path)
    describes; return its path. ``library`` is where leaflet.js and
    leaflet.css come from: None for a pinned public CDN, a URL, or a local
    folder, which is copied beside the page."""
    directory = os.fspath(directory)
    if not isinstance(tilejson, Mapping):
        path = tilejson
        with open(path, encoding="utf-8") as f:
            tilejson = json.load(f)
        if not isinstance(tilejson, Mapping):
            raise TypeError(f"{os.fspath(path)!r} must hold a JSON object")
    config = page_config(tilejson)
    base = html.escape(_library(directory, library), quote=True)
    title = html.escape(config["name"] or "viroved tiles")
    page = _TEMPLATE.format(title=title, base=base, config=_script_json(config), script=_SCRIPT, style=_STYLE)
    path = os.path.join(directory, "index.html")
    with open(path, "w", encoding="utf-8") as f:
        f.write(page)
    return path


_STYLE = """\
html, body { height: 100%; margin: 0; }
#map { position: absolute; inset: 0; background: #dddddd; }
.viroved-tile img { position: absolute; left: 0; image-rendering: pixelated; user-select: none; }
.viroved-readout { background: rgba(255, 255, 255, 0.85); padding: 2px 6px; font: 12px/1.5 monospace; white-space: pre; }
"""

_SCRIPT = """\
(function () {
  'use strict';
  var c = JSON.parse(document.getElementById('pyramid').textContent);
  var full = Math.pow(2, c.maxzoom);
  // A map unit is a unit of the raster's x or y; at zoom z one screen pixel
  // is one pixel of level z, i.e. 2**(maxzoom - z) cells.
  var sx = 1 / (c.cell[0] * full), sy = 1 / (c.cell[1] * full);
  var down = c.origin === 'lower' ? 1 : -1;
  var crs = L.extend({}, L.CRS.Simple, {
    transformation: new L.Transformation(sx, -c.frame[0] * sx, down * sy, -down * c.frame[1] * sy)
  });
  var bounds = L.latLngBounds([c.bounds[1], c.bounds[0]], [c.bounds[3], c.bounds[2]]);
  // A quarter cell in from the edges: a frame tile that only touches the
  // grid is not asked for.
  var inner = L.latLngBounds(
    [c.bounds[1] + c.cell[1] / 4, c.bounds[0] + c.cell[0] / 4],
    [c.bounds[3] - c.cell[1] / 4, c.bounds[2] - c.cell[0] / 4]);
  var map = L.map('map', {
    crs: crs, minZoom: c.minzoom, maxZoom: c.maxzoom + c.overzoom, zoomSnap: 1
  });

  function url(z, x, y) {
    return c.url.replace('{z}', z).replace('{x}', x).replace('{y}', y);
  }

  var Pyramid = L.GridLayer.extend({
    createTile: function (coords, done) {
      var el = L.DomUtil.create('div', 'viroved-tile');
      var size = this.getTileSize(), level = c.levels[coords.z];
      var top = coords.y * size.y - level.shift;  // this frame tile's first row in the level
      var pending = 0, error = null;
      function settle(e) {
        if (e) error = e;
        if (--pending === 0) done(error, el);
      }
      el.setAttribute('data-z', coords.z);
      if (coords.x >= 0 && coords.x < level.columns) {
        var first = Math.max(Math.floor(top / size.y), 0);
        var last = Math.min(Math.floor((top + size.y - 1) / size.y), level.rows - 1);
        for (var y = first; y <= last; y++) {
          var img = L.DomUtil.create('img', '', el);
          img.alt = '';
          img.draggable = false;
          img.style.top = (y * size.y - top) + 'px';
          img.style.width = size.x + 'px';
          img.style.height = size.y + 'px';
          pending++;
          img.onload = function () { settle(null); };
          img.onerror = function (e) { settle(e || new Error('tile failed')); };
          img.src = url(coords.z, coords.x, y);
        }
      }
      if (pending === 0) L.Util.requestAnimFrame(function () { done(null, el); });
      return el;
    }
  });
  var tiles = new Pyramid({
    tileSize: c.tileSize, minZoom: c.minzoom, maxZoom: c.maxzoom + c.overzoom,
    minNativeZoom: c.minzoom, maxNativeZoom: c.maxzoom, bounds: inner, noWrap: true,
    attribution: c.attribution ? c.attribution.replace(/[&<>"']/g, function (ch) {
      return '&#' + ch.charCodeAt(0) + ';';
    }) : null
  }).addTo(map);
  map.fitBounds(bounds);

  var digits = Math.max(0, Math.min(12, Math.ceil(-Math.log10(Math.min(c.cell[0], c.cell[1]))) + 1));
  var Readout = L.Control.extend({
    options: {position: 'bottomleft'},
    onAdd: function () {
      this._div = L.DomUtil.create('div', 'viroved-readout');
      this.clear();
      return this._div;
    },
    clear: function () {
      this._div.textContent = c.crs || '';
      this._div.style.display = c.crs ? '' : 'none';
    },
    show: function (latlng) {
      var x = latlng.lng, y = latlng.lat;
      var text = 'x ' + x.toFixed(digits) + '  y ' + y.toFixed(digits);
      if (bounds.contains(latlng) && x < c.bounds[2] && y > c.bounds[1]) {
        // Column and row as the raster file counts them: row 0 the north row.
        var column = Math.floor((x - c.bounds[0]) / c.cell[0]);
        var row = Math.floor((c.bounds[3] - y) / c.cell[1]);
        text += '  column ' + column + '  row ' + row;
      }
      if (c.crs) text += '  ' + c.crs;
      this._div.textContent = text;
      this._div.style.display = '';
    }
  });
  var readout = new Readout().addTo(map);
  map.on('mousemove', function (e) { readout.show(e.latlng); });
  map.on('mouseout', function () { readout.clear(); });
  window.viroved = {map: map, tiles: tiles, readout: readout, config: c};
})();
"""

_TEMPLATE = """\
<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>{title}</title>
<link rel="stylesheet" href="{base}leaflet.css">
<script src="{base}leaflet.js"></script>
<style>
{style}</style>
</head>
<body>
<div id="map"></div>
<script type="application/json" id="pyramid">{config}</script>
<script>
{script}</script>
</body>
</html>
"""
