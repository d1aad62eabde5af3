"""viroved's viewer: a grid in a desktop window, panned and zoomed live.

    python examples/viewer.py [FILE] [--cmap NAME] [--limits LO HI] [--palette FILE] [--immediate]
    python examples/viewer.py elev.tif --cmap terrain --shade      # a DEM, shaded
    python examples/viewer.py --size 2000 --measure 20             # frame times of both modes
    python examples/viewer.py --screenshot docs/viewer.png

FILE is a GeoTIFF or any raster GDAL reads (through rasterio, whose wheels
bundle GDAL), or a .npy file. A raster is placed by its transform, north
up; its nodata cells are left out, and the status bar shows its CRS and
cell size. A .npy file holds a 2-D array of numbers indexed [i, j], i along
x and j along y, one unit a cell; it is mapped, not read, so a grid larger
than memory opens at once and costs what the view reads. NaN cells and
cells equal to --null (default: the raster's nodata) are left out. Without
a file the viewer shows a synthetic terrain of --size x --size cells with a
null-valued lake.

Colours: an 8-step hypsometric palette over the grid's finite range by
default, or any matplotlib colormap (--cmap), both over --limits when
given, or a GDAL colour-relief file (--palette, as gdaldem color-relief
reads it).

Drag with the left mouse button to pan, turn the wheel to zoom around the
cursor, from a cell across MAX_CELL_PIXELS pixels to the whole grid in
MIN_GRID_PIXELS. Keys: I switches between the image path (viroved.rgba into a
texture drawn as one quad; the default) and immediate mode (addme_pal and its
typed forms: one quad per visited cell), S between stepped and interpolated
colours, H shades the relief (viroved.hillshade; the image path), Home shows
the whole grid. Each frame draws the block and step that viroved.view_block
picks for the view; the status bar shows the map coordinates and the value
under the cursor, the frame's drawing time, the mode and the step.

The window asks Qt for a compatibility-profile OpenGL context: the drawing
functions use immediate mode, which a core profile does not have.
"""
from __future__ import annotations

import argparse
import math
import os
import sys
import time
from collections.abc import Callable
from pathlib import Path
from typing import Any

import numpy as np
from OpenGL import GL
from PySide6.QtCore import QPointF, Qt, QTimer, Signal
from PySide6.QtGui import QColor, QImage, QPainter, QSurfaceFormat
from PySide6.QtOpenGLWidgets import QOpenGLWidget
from PySide6.QtWidgets import QApplication, QHBoxLayout, QLabel, QMainWindow, QWidget

import viroved

NULL = -9999.0

# A hypsometric palette: colours (red, green, blue, alpha) at 8 positions
# from the lowest to the highest value of the grid.
COLOURS = np.array([
    [0.10, 0.40, 0.20, 1.0],
    [0.30, 0.60, 0.25, 1.0],
    [0.65, 0.75, 0.35, 1.0],
    [0.90, 0.85, 0.45, 1.0],
    [0.80, 0.60, 0.35, 1.0],
    [0.60, 0.40, 0.30, 1.0],
    [0.75, 0.70, 0.70, 1.0],
    [1.00, 1.00, 1.00, 1.0],
])
BACKGROUND = (0.78, 0.80, 0.84, 1.0)  # shows through null cells and around the grid
NOTCHES_PER_DOUBLING = 3  # wheel notches that zoom in twice as far
MAX_CELL_PIXELS = 256  # the closest zoom: a cell this many pixels across
MIN_GRID_PIXELS = 8  # the farthest: the whole grid this many pixels across
METRES_PER_DEGREE = 111_120.0  # of latitude, as gdaldem's -s for degrees

# The element types the drawing functions read, each with its immediate-mode
# palette function; others are converted once, at load.
DRAW = {
    np.dtype(np.float32): "addme_pal",
    np.dtype(np.float64): "addme_double_pal",
    np.dtype(np.int32): "addme_int_pal",
    np.dtype(np.int16): "addme_int16_pal",
    np.dtype(np.int8): "addme_int8_pal",
    np.dtype(np.uint8): "addme_uint8_pal",
}


class Unreadable(Exception):
    """A file or array the viewer cannot show; the message says why, in one line."""


def terrain(n: int, seed: int = 7) -> np.ndarray:
    """An n x n float32 elevation grid in metres, with a lake of null cells;
    i is the contiguous axis, along which both drawing modes read."""
    x, y = np.meshgrid(np.linspace(0, 1, n, dtype=np.float32), np.linspace(0, 1, n, dtype=np.float32),
                       indexing="ij")
    rng = np.random.default_rng(seed)
    z = 250 * y + 200 + 120 * np.sin(9 * x) * np.cos(7 * y)
    for cx, cy, height, width in zip(rng.uniform(0, 1, 6), rng.uniform(0, 1, 6), rng.uniform(200, 900, 6),
                                     rng.uniform(0.01, 0.05, 6)):
        z += height * np.exp(-((x - cx) ** 2 + (y - cy) ** 2) / width)
    z[(x - 0.5) ** 2 / 0.02 + (y - 0.45) ** 2 / 0.01 < 1] = NULL
    return np.asfortranarray(z, np.float32)


def check_grid(shape: tuple[int, ...], dtype: np.dtype) -> None:
    """Unreadable unless a 2-D grid of real numbers."""
    if len(shape) != 2:
        raise Unreadable(f"a {len(shape)}-D array of shape {shape}: the viewer shows 2-D grids")
    if dtype.kind not in "biuf":
        raise Unreadable(f"holds {dtype} values, not real numbers")


def drawable(z: np.ndarray) -> np.ndarray:
    """z in an element type that both drawing modes read: as it is (a view)
    where it has one, else converted to one that holds its values."""
    if z.dtype in DRAW:
        return z
    if z.dtype.kind == "b":
        return z.view(np.uint8)
    native = z.dtype.newbyteorder("=")
    kind, size = native.kind, native.itemsize
    if native in DRAW:  # the other byte order
        target = native
    elif kind == "f":
        target = np.dtype(np.float32 if size < 4 else np.float64)
    elif kind == "u" and size == 2:
        target = np.dtype(np.int32)
    else:  # 32-bit unsigned and 64-bit integers: a double holds them exactly up to 2**53
        target = np.dtype(np.float64)
    return z.astype(target)


def slabs(z: np.ndarray, cells: int = 1 << 16):
    """z in slices of about `cells` cells cut across its outer axis in memory,
    so a pass over a mapped grid needs no temporary of the grid's size."""
    axis = 0 if abs(z.strides[0]) >= abs(z.strides[1]) else 1
    step = max(1, cells // max(1, z.shape[1 - axis]))
    for k in range(0, z.shape[axis], step):
        yield z[k:k + step] if axis == 0 else z[:, k:k + step]


class Palette:
    """rgba's colour keywords (rgb, values, stepped) for a grid, in one of
    two forms of the same colours, stepped or interpolated (the S key).

    `forms(stepped)` returns the keywords of a form; `span` is the range of
    values the legend shows."""

    def __init__(self, forms: Callable[[bool], dict[str, Any]], stepped: bool, span: tuple[float, float],
                 name: str) -> None:
        self._forms, self.span, self.name = forms, span, name
        self.set_stepped(stepped)

    def set_stepped(self, stepped: bool) -> None:
        keywords = self._forms(stepped)
        rgb = np.asarray(keywords["rgb"], np.float64)
        if rgb.shape[1] == 3:  # addme_pal takes alpha from a fourth column
            rgb = np.hstack([rgb, np.ones((len(rgb), 1))])
        self.rgb, self.values = np.ascontiguousarray(rgb), np.ascontiguousarray(keywords["values"], np.float64)
        self.stepped = bool(keywords.get("stepped", False))

    @classmethod
    def classes(cls, values, colours=COLOURS, stepped: bool = False) -> Palette:
        """The colours at the given ascending values (the default palette)."""
        values = np.asarray(values, np.float64)
        return cls(lambda s: {"rgb": colours, "values": values, "stepped": s}, stepped,
                   (float(values[0]), float(values[-1])), "hypsometric")

    @classmethod
    def colormap(cls, name: str, span: tuple[float, float]) -> Palette:
        """A matplotlib colormap over `span`: stepped, its own classes
        exactly; interpolated, its colours mixed between them."""
        from matplotlib.colors import Normalize

        norm = Normalize(*span)
        return cls(lambda s: viroved.palette(name, norm, smooth=not s), True, span, name)

    @classmethod
    def relief_file(cls, path: str, grid: Grid) -> Palette:
        """A GDAL colour-relief file: interpolated, as gdaldem color-relief
        draws it by default; stepped, its -nearest_color_entry."""
        def forms(stepped: bool) -> dict[str, Any]:
            return viroved.palette_file(path, data=grid.z, nodata=grid.nullvalue,
                                        mode="nearest" if stepped else "interpolate")

        values = np.asarray(forms(False)["values"], np.float64)
        finite = values[np.isfinite(values)]
        span = (float(finite.min()), float(finite.max())) if finite.size else grid.span
        return cls(forms, False, span, Path(path).name)


class Grid:
    """A grid [i, j] of numbers, its placement, null value and palette.

    The values are kept as given, without a copy: a memory map stays one.
    `reopen`, if given, returns the same values writable (a copy-on-write
    map), which the drawing functions need; without it a read-only grid is
    copied on the first immediate-mode frame. `crs` names the coordinate
    system of a georeferenced grid; `geographic` says its units are degrees."""

    def __init__(self, z: np.ndarray, origin=(0.0, 0.0), cell=(1.0, 1.0), nullvalue: float | None = NULL,
                 reopen=None, crs: str | None = None, geographic: bool = False) -> None:
        z = np.asarray(z)
        check_grid(z.shape, z.dtype)
        self.z = drawable(z)
        self.origin, self.cell = tuple(map(float, origin)), tuple(map(float, cell))
        self.nullvalue = None if nullvalue is None else float(nullvalue)
        self.crs, self.geographic = crs, geographic
        self._reopen = reopen
        self._writable: np.ndarray | None = None
        self._nan_mask: np.ndarray | None = None
        self._shade: np.ndarray | None = None
        lo, hi, self.has_nan = self._range()
        if hi < lo:
            lo, hi = 0.0, 1.0
        if hi <= lo:
            hi = lo + max(1.0, abs(lo) * 1e-6)
        self.span = (lo, hi)
        self.palette = Palette.classes(np.linspace(lo, hi, len(COLOURS)))

    def _range(self) -> tuple[float, float, bool]:
        """The lowest and highest finite value that is not null, and whether
        any cell is NaN; in slabs, so a mapped grid is read once and never
        copied whole."""
        lo, hi, nan = np.inf, -np.inf, False
        floats = self.z.dtype.kind == "f"
        for slab in slabs(self.z):
            keep = np.ones(slab.shape, bool) if self.nullvalue is None else slab != self.nullvalue
            if floats:
                nan = nan or bool(np.isnan(slab).any())
                keep &= np.isfinite(slab)
            kept = slab[keep]
            if kept.size:
                lo, hi = min(lo, float(kept.min())), max(hi, float(kept.max()))
        return lo, hi, nan

    @property
    def shape(self) -> tuple[int, int]:
        return self.z.shape

    @property
    def empty(self) -> bool:
        return self.z.size == 0

    def extent(self) -> tuple[float, float, float, float]:
        """The world rectangle (x0, y0, x1, y1) that the grid covers."""
        (ox, oy), (dx, dy), (ni, nj) = self.origin, self.cell, self.shape
        xs, ys = sorted((ox, ox + ni * dx)), sorted((oy, oy + nj * dy))
        return xs[0], ys[0], xs[1], ys[1]

    def cell_at(self, x: float, y: float) -> tuple[int, int] | None:
        """The indices [i, j] of the cell holding the world point, or None."""
        (ox, oy), (dx, dy), (ni, nj) = self.origin, self.cell, self.shape
        i, j = math.floor((x - ox) / dx), math.floor((y - oy) / dy)
        return (i, j) if 0 <= i < ni and 0 <= j < nj else None

    def is_null(self, value) -> bool:
        return bool(np.isnan(value) or (self.nullvalue is not None and value == self.nullvalue))

    def nan_mask(self) -> np.ndarray | None:
        """A bool grid marking NaN cells, made on first use, or None when
        there are none: NaN equals no null value, so the drawing functions
        leave NaN cells out only through a mask."""
        if self.has_nan and self._nan_mask is None:
            self._nan_mask = np.isnan(self.z)
        return self._nan_mask

    def writable(self) -> np.ndarray:
        """The values as the drawing functions take them (they refuse
        read-only buffers): the grid itself, or a copy-on-write map or copy
        of it, made once."""
        if self.z.flags.writeable:
            return self.z
        if self._writable is None:
            self._writable = drawable(self._reopen()) if self._reopen else self.z.copy(order="K")
        return self._writable

    def shade(self) -> np.ndarray:
        """The grid's hillshade (gdaldem's defaults and edges), made on first use. Cell
        sizes in degrees become metres, the x one at the grid's middle
        latitude, so the relief is not stretched east-west."""
        if self._shade is None:
            dx, dy = self.cell
            if self.geographic:
                _, y0, _, y1 = self.extent()
                dx, dy = dx * METRES_PER_DEGREE * math.cos(math.radians((y0 + y1) / 2)), dy * METRES_PER_DEGREE
            # edges: the border cells shaded too (gdaldem's -compute_edges), not left flat
            self._shade = viroved.hillshade(self.z, dx, dy, nodata=self.nullvalue, edges=True)
        return self._shade


class GridView(QOpenGLWidget):
    """Draws a Grid with viroved; the view is a centre and a scale (world
    units per pixel), changed by dragging and by the wheel."""

    framed = Signal()  # after each frame; frame_ms, block and image_mode tell about it
    pointed = Signal(float, float)  # the world point under the mouse as it moves; NaNs when it leaves

    def __init__(self, grid: Grid, image_mode: bool = True, parent: QWidget | None = None) -> None:
        super().__init__(parent)
        self.setFormat(surface_format())
        self.grid = grid
        self.image_mode = image_mode
        self.shaded = False
        self.min_quad_pixels = 1.0
        self.frame_ms = 0.0
        self.frames = 0
        self.block = (0, 0, 0, 0, 1)
        self.centre, self.scale = (0.0, 0.0), 1.0
        self._fitted = False
        self._drag: tuple[QPointF, tuple[float, float]] | None = None
        self._texture = 0
        self._max_texture = 1 << 30
        self._texture_size = (0, 0)
        self._image: np.ndarray | None = None
        self.setMinimumSize(200, 150)
        self.setFocusPolicy(Qt.FocusPolicy.StrongFocus)
        self.setMouseTracking(True)

    # The view ---------------------------------------------------------------

    def pixels(self) -> tuple[int, int]:
        ratio = self.devicePixelRatioF()
        return max(1, round(self.width() * ratio)), max(1, round(self.height() * ratio))

    def scale_range(self) -> tuple[float, float]:
        """The closest and the farthest scale: a cell MAX_CELL_PIXELS across,
        the whole grid MIN_GRID_PIXELS across. Between them the view's bounds
        stay apart and finite, so every frame draws."""
        (dx, dy), (x0, y0, x1, y1) = self.grid.cell, self.grid.extent()
        closest = min(abs(dx), abs(dy)) / MAX_CELL_PIXELS
        return closest, max(closest, max(x1 - x0, y1 - y0) / MIN_GRID_PIXELS)

    def set_view(self, centre: tuple[float, float], scale: float) -> None:
        """Moves the view, its scale kept in scale_range() and its centre
        over the grid, so the grid is never lost from sight."""
        closest, farthest = self.scale_range()
        x0, y0, x1, y1 = self.grid.extent()
        self.scale = min(max(scale, closest), farthest)
        self.centre = (min(max(centre[0], x0), x1), min(max(centre[1], y0), y1))
        self.update()

    def fit(self) -> None:
        """Shows the whole grid, centred."""
        x0, y0, x1, y1 = self.grid.extent()
        w, h = self.pixels()
        self._fitted = True
        self.set_view(((x0 + x1) / 2, (y0 + y1) / 2), max((x1 - x0) / w, (y1 - y0) / h))

    def view(self) -> tuple[float, float, float, float]:
        """The visible world rectangle (x0, y0, x1, y1)."""
        w, h = self.pixels()
        (cx, cy), s = self.centre, self.scale
        return cx - w / 2 * s, cy - h / 2 * s, cx + w / 2 * s, cy + h / 2 * s

    def world_at(self, position: QPointF) -> tuple[float, float]:
        """The world point under a widget position (y grows downwards)."""
        ratio = self.devicePixelRatioF()
        x0, _, _, y1 = self.view()
        return x0 + position.x() * ratio * self.scale, y1 - position.y() * ratio * self.scale

    def zoom(self, factor: float, position: QPointF) -> None:
        """Scales the view by `factor` (> 1 zooms in) as far as scale_range()
        lets it, keeping the world point under `position` where it is."""
        closest, farthest = self.scale_range()
        scale = min(max(self.scale / factor, closest), farthest)
        factor = self.scale / scale
        wx, wy = self.world_at(position)
        (cx, cy) = self.centre
        self.set_view((wx + (cx - wx) / factor, wy + (cy - wy) / factor), scale)

    # Events -----------------------------------------------------------------

    def mousePressEvent(self, event) -> None:
        if event.button() == Qt.MouseButton.LeftButton:
            self._drag = (event.position(), self.centre)

    def mouseMoveEvent(self, event) -> None:
        if self._drag is not None and event.buttons() & Qt.MouseButton.LeftButton:
            start, (cx, cy) = self._drag
            moved = event.position() - start
            step = self.scale * self.devicePixelRatioF()
            self.set_view((cx - moved.x() * step, cy + moved.y() * step), self.scale)
        self.pointed.emit(*self.world_at(event.position()))

    def leaveEvent(self, event) -> None:
        self.pointed.emit(math.nan, math.nan)

    def mouseReleaseEvent(self, event) -> None:
        if event.button() == Qt.MouseButton.LeftButton:
            self._drag = None

    def wheelEvent(self, event) -> None:
        notches = event.angleDelta().y() / 120
        if notches:
            self.zoom(2 ** min(max(notches / NOTCHES_PER_DOUBLING, -1000), 1000), event.position())

    def keyPressEvent(self, event) -> None:
        key = event.key()
        if key == Qt.Key.Key_I:
            self.image_mode = not self.image_mode
        elif key == Qt.Key.Key_S:
            self.grid.palette.set_stepped(not self.grid.palette.stepped)
        elif key == Qt.Key.Key_H:
            self.shaded = not self.shaded and not self.grid.empty
        elif key == Qt.Key.Key_Home:
            self.fit()
        else:
            super().keyPressEvent(event)
            return
        self.update()

    # GL ---------------------------------------------------------------------

    def initializeGL(self) -> None:
        profile = self.context().format().profile()
        if profile == QSurfaceFormat.OpenGLContextProfile.CoreProfile:
            raise RuntimeError("got a core-profile OpenGL context: immediate mode needs a compatibility profile")
        self._texture = int(GL.glGenTextures(1))
        self._max_texture = int(GL.glGetIntegerv(GL.GL_MAX_TEXTURE_SIZE))

    def resizeGL(self, w: int, h: int) -> None:
        if not self._fitted:
            self.fit()

    def paintGL(self) -> None:
        started = time.perf_counter()
        w, h = self.pixels()
        grid = self.grid
        if grid.empty:
            self.block = (0, 0, 0, 0, 1)
            self._say(f"empty grid: {grid.shape[0]}x{grid.shape[1]} cells")
        else:
            GL.glViewport(0, 0, w, h)
            GL.glClearColor(*BACKGROUND)
            GL.glClear(GL.GL_COLOR_BUFFER_BIT)
            self._draw(w, h)
        GL.glFinish()
        self.frame_ms = (time.perf_counter() - started) * 1000
        self.frames += 1
        self.framed.emit()

    def _draw(self, w: int, h: int) -> None:
        x0, y0, x1, y1 = view = self.view()
        grid = self.grid
        # GL holds vertices in single precision: drawn relative to the view's
        # centre they keep pixel precision wherever the grid lies (projected
        # coordinates run to millions of metres).
        cx, cy = self.centre
        GL.glMatrixMode(GL.GL_PROJECTION)
        GL.glLoadIdentity()
        GL.glOrtho(x0 - cx, x1 - cx, y0 - cy, y1 - cy, -1.0, 1.0)
        GL.glMatrixMode(GL.GL_MODELVIEW)
        GL.glLoadIdentity()
        # The image path's texture must fit GL's largest: a coarser step where
        # a small min_quad_pixels would ask for more texels.
        fewest = max(w, h) / self._max_texture if self.image_mode else 0.0
        self.block = viroved.view_block(grid.shape, grid.origin, grid.cell, view, (w, h),
                                        min_quad_pixels=max(self.min_quad_pixels, fewest))
        jstart, jend, istart, iend, step = self.block
        if jend <= jstart or iend <= istart:
            return
        (ox, oy), (dx, dy) = grid.origin, grid.cell
        if self.image_mode:
            self._draw_image(ox - cx, oy - cy, jstart, jend, istart, iend, step)
            return
        z, mask, palette = grid.writable(), grid.nan_mask(), grid.palette
        name = DRAW[z.dtype] + ("_mask" if mask is not None else "")
        nullvalue = math.nan if grid.nullvalue is None else grid.nullvalue  # NaN: equal to nothing
        arguments = (z, palette.rgb, palette.values, ox - cx, oy - cy, dx, dy, jstart, jend, istart, iend, step,
                     nullvalue, 1.0, int(palette.stepped))
        if z.dtype == np.float32:
            arguments += (0.0,)  # hillshade: not used
        if mask is not None:
            arguments += (mask,)
        getattr(viroved, name)(*arguments)

    def _draw_image(self, ox: float, oy: float, jstart: int, jend: int, istart: int, iend: int, step: int) -> None:
        """The block as one texel per visited cell (viroved.rgba), drawn as one
        GL_NEAREST textured quad over the cells it stands for; left-out cells
        have alpha 0 and the alpha test drops them."""
        grid = self.grid
        rows, columns = len(range(jstart, jend, step)), len(range(istart, iend, step))
        if self._image is None or self._image.shape != (rows, columns, 4):
            self._image = np.empty((rows, columns, 4), np.uint8)
        # A NaN null value leaves NaN cells out by itself; any other needs the mask.
        nan = grid.nullvalue is not None and math.isnan(grid.nullvalue)
        mask = None if nan else grid.nan_mask()
        palette = grid.palette
        shading = {"shade": grid.shade()} if self.shaded else {}
        viroved.rgba(grid.z, palette.rgb, palette.values, stepped=palette.stepped, nullvalue=grid.nullvalue,
                     mask=mask, block=(jstart, jend, istart, iend), cursize=step, out=self._image, **shading)
        GL.glBindTexture(GL.GL_TEXTURE_2D, self._texture)
        GL.glPixelStorei(GL.GL_UNPACK_ALIGNMENT, 1)
        if self._texture_size != (columns, rows):
            GL.glTexParameteri(GL.GL_TEXTURE_2D, GL.GL_TEXTURE_MIN_FILTER, GL.GL_NEAREST)
            GL.glTexParameteri(GL.GL_TEXTURE_2D, GL.GL_TEXTURE_MAG_FILTER, GL.GL_NEAREST)
            GL.glTexParameteri(GL.GL_TEXTURE_2D, GL.GL_TEXTURE_WRAP_S, GL.GL_CLAMP_TO_EDGE)
            GL.glTexParameteri(GL.GL_TEXTURE_2D, GL.GL_TEXTURE_WRAP_T, GL.GL_CLAMP_TO_EDGE)
            GL.glTexImage2D(GL.GL_TEXTURE_2D, 0, GL.GL_RGBA8, columns, rows, 0, GL.GL_RGBA, GL.GL_UNSIGNED_BYTE, None)
            self._texture_size = (columns, rows)
        GL.glTexSubImage2D(GL.GL_TEXTURE_2D, 0, 0, 0, columns, rows, GL.GL_RGBA, GL.GL_UNSIGNED_BYTE, self._image)
        dx, dy = grid.cell
        x0, y0 = ox + istart * dx, oy + jstart * dy
        x1, y1 = ox + (istart + columns * step) * dx, oy + (jstart + rows * step) * dy
        GL.glTexEnvi(GL.GL_TEXTURE_ENV, GL.GL_TEXTURE_ENV_MODE, GL.GL_REPLACE)
        GL.glEnable(GL.GL_TEXTURE_2D)
        GL.glEnable(GL.GL_ALPHA_TEST)
        GL.glAlphaFunc(GL.GL_GREATER, 0.0)
        GL.glBegin(GL.GL_QUADS)
        for s, t, x, y in ((0, 0, x0, y0), (1, 0, x1, y0), (1, 1, x1, y1), (0, 1, x0, y1)):
            GL.glTexCoord2f(s, t)
            GL.glVertex2d(x, y)
        GL.glEnd()
        GL.glDisable(GL.GL_ALPHA_TEST)
        GL.glDisable(GL.GL_TEXTURE_2D)
        GL.glBindTexture(GL.GL_TEXTURE_2D, 0)

    def _say(self, message: str) -> None:
        """A line of text across the middle of the view."""
        painter = QPainter(self)
        painter.fillRect(self.rect(), QColor.fromRgbF(*BACKGROUND))
        painter.setPen(QColor(30, 30, 30))
        painter.drawText(self.rect(), Qt.AlignmentFlag.AlignCenter, message)
        painter.end()


class Legend(QWidget):
    """The palette as a colour bar over its span, each row looked up with
    viroved.mapColor, and the values at some of its heights."""

    def __init__(self, view: GridView, parent: QWidget | None = None) -> None:
        super().__init__(parent)
        self.view = view
        self.setFixedWidth(120)

    def bar(self, height: int) -> np.ndarray:
        """RGBA bytes, top row = highest value, one mapColor call per row."""
        palette = self.view.grid.palette
        lo, hi = palette.span
        values, rgb, stepped = palette.values, palette.rgb, int(palette.stepped)
        rows = [viroved.mapColor(float(v), values, len(values), rgb, stepped) for v in np.linspace(hi, lo, height)]
        rgba = np.array([[row[c] for c in range(4)] for row in rows])
        return np.round(np.clip(rgba, 0, 1) * 255).astype(np.uint8)

    def labels(self) -> np.ndarray:
        """The palette's own values when they are few, else 8 even steps."""
        palette = self.view.grid.palette
        lo, hi = palette.span
        own = palette.values[(palette.values >= lo) & (palette.values <= hi)]
        return own if 2 <= len(own) <= 12 else np.linspace(lo, hi, 8)

    def paintEvent(self, event) -> None:
        painter = QPainter(self)
        painter.fillRect(self.rect(), QColor.fromRgbF(*BACKGROUND))
        if self.view.grid.empty:  # no values, no palette
            painter.end()
            return
        top, height = 12, max(2, self.height() - 24)
        bar = np.ascontiguousarray(np.repeat(self.bar(height)[:, None, :], 24, axis=1))
        image = QImage(bar.data, 24, height, 24 * 4, QImage.Format.Format_RGBA8888)
        painter.drawImage(10, top, image)
        painter.setPen(QColor(30, 30, 30))
        lo, hi = self.view.grid.palette.span
        for value in self.labels():
            y = top + round((hi - value) / (hi - lo) * (height - 1))
            painter.drawLine(34, y, 40, y)
            painter.drawText(44, y + 4, f"{value:.5g}")
        painter.end()


class Viewer(QMainWindow):
    def __init__(self, grid: Grid, title: str, image_mode: bool = True, shaded: bool = False) -> None:
        super().__init__()
        self.setWindowTitle(f"viroved viewer - {title}")
        self.view = GridView(grid, image_mode)
        self.view.shaded = shaded and not grid.empty
        self.legend = Legend(self.view)
        central = QWidget()
        layout = QHBoxLayout(central)
        layout.setContentsMargins(0, 0, 0, 0)
        layout.setSpacing(0)
        layout.addWidget(self.view, 1)
        layout.addWidget(self.legend)
        self.setCentralWidget(central)
        self.pointer, self.status, self.place = QLabel(), QLabel(), QLabel(placement(grid))
        self.statusBar().addWidget(self.pointer)
        self.statusBar().addWidget(self.status, 1)
        self.statusBar().addPermanentWidget(self.place)
        self.view.framed.connect(self.show_frame)
        self.view.pointed.connect(self.show_point)

    def show_frame(self) -> None:
        view = self.view
        if view.grid.empty:
            ni, nj = view.grid.shape
            self.status.setText(f"empty grid: {ni}x{nj} cells, nothing to draw")
            return
        jstart, jend, istart, iend, step = view.block
        cells = len(range(jstart, jend, step)) * len(range(istart, iend, step))
        mode = "image path (rgba)" if view.image_mode else f"immediate ({DRAW[view.grid.z.dtype]})"
        drawn = "texels" if view.image_mode else "quads"
        palette = view.grid.palette
        colours = f"{palette.name}, {'stepped' if palette.stepped else 'interpolated'}"
        shade = ("shaded" if view.image_mode else "shading: image path only") if view.shaded else ""
        self.status.setText(" | ".join(part for part in (
            f"{view.frame_ms:.1f} ms", mode, f"step {step}, {cells} {drawn}", colours, shade) if part))
        self.status.setToolTip("I: image path / immediate mode, S: stepped / interpolated colours, "
                               "H: hillshade, Home: the whole grid")
        self.legend.update()

    def show_point(self, x: float, y: float) -> None:
        """The map coordinates under the cursor and the value of the cell there."""
        grid = self.view.grid
        if math.isnan(x):
            self.pointer.setText("")
            return
        decimals = coordinate_decimals(grid)
        text = f"x {x:.{decimals}f}, y {y:.{decimals}f}"
        cell = None if grid.empty else grid.cell_at(x, y)
        if cell is not None:
            value = grid.z[cell]
            text += ": no data" if grid.is_null(value) else f": {value:.6g}"
        self.pointer.setText(text)


def placement(grid: Grid) -> str:
    """The CRS and cell size, for the status bar."""
    width, height = (f"{v:.6g}" for v in grid.cell)
    return f"{grid.crs or 'no CRS'} | cell {width}" + (f" x {height}" if height != width else "")


def coordinate_decimals(grid: Grid) -> int:
    """Decimals that tell a tenth of a cell apart."""
    size = min(abs(v) for v in grid.cell)
    return max(0, min(12, 1 - math.floor(math.log10(size)))) if size > 0 else 0


def surface_format() -> QSurfaceFormat:
    """A compatibility-profile context: immediate mode is there."""
    fmt = QSurfaceFormat()
    fmt.setRenderableType(QSurfaceFormat.RenderableType.OpenGL)
    fmt.setVersion(2, 1)
    fmt.setProfile(QSurfaceFormat.OpenGLContextProfile.CompatibilityProfile)
    fmt.setSwapInterval(0)  # frame times measure drawing, not the display's refresh
    return fmt


def open_grid(path: str, nullvalue: float | None = None, band: int = 1) -> Grid:
    """The grid of a .npy file or of a raster's band. Unreadable when the
    file is missing or cannot be read, or holds no 2-D grid of numbers."""
    try:
        with open(path, "rb") as f:
            npy = f.read(len(np.lib.format.MAGIC_PREFIX)) == np.lib.format.MAGIC_PREFIX
    except OSError as e:
        raise Unreadable(e.strerror or str(e)) from None
    if npy:
        return open_npy(path, NULL if nullvalue is None else nullvalue)
    return open_raster(path, nullvalue, band)


def open_raster(path: str, nullvalue: float | None = None, band: int = 1) -> Grid:
    """A band of a raster GDAL reads, placed north up by its transform
    (viroved.grid), its nodata value the null value unless one is given."""
    try:
        import rasterio
    except ImportError:
        raise Unreadable("not a .npy file; other rasters open through rasterio: pip install rasterio") from None
    try:
        with rasterio.open(path) as dataset:
            if not 1 <= band <= dataset.count:
                raise Unreadable(f"has no band {band} (bands 1 to {dataset.count})")
            raster = dataset.read(band)
            transform, crs, nodata = dataset.transform, dataset.crs, dataset.nodatavals[band - 1]
    except (rasterio.errors.RasterioError, OSError) as e:
        raise Unreadable(one_line(e)) from None
    check_grid(raster.shape, raster.dtype)
    try:
        placed = viroved.grid(raster, transform)
    except ValueError as e:
        raise Unreadable(one_line(e)) from None
    return Grid(placed.array, (placed.ox, placed.oy), (placed.dx, placed.dy),
                nodata if nullvalue is None else nullvalue,
                crs=crs.to_string() if crs else None, geographic=bool(crs and crs.is_geographic))


def open_npy(path: str, nullvalue: float = NULL) -> Grid:
    """A .npy file's grid, memory-mapped: read-only for rgba, reopened
    copy-on-write for the drawing functions. Unreadable when the file is
    cut short or holds no 2-D grid of numbers."""
    fmt = np.lib.format
    try:
        with open(path, "rb") as f:
            major, _ = fmt.read_magic(f)
            shape, fortran, dtype = (fmt.read_array_header_1_0 if major == 1 else fmt.read_array_header_2_0)(f)
            offset = f.tell()
            size = os.fstat(f.fileno()).st_size
    except OSError as e:
        raise Unreadable(e.strerror or str(e)) from None
    except (ValueError, EOFError) as e:
        raise Unreadable(f"not a valid .npy file ({one_line(e)})") from None
    check_grid(shape, dtype)
    needed = offset + int(np.prod(shape)) * dtype.itemsize
    if size < needed:
        raise Unreadable(f"cut short: {size} bytes where its header says {needed}")
    if needed == offset:
        return Grid(np.zeros(shape, dtype), nullvalue=nullvalue)
    order = "F" if fortran else "C"

    def mapped(mode: str) -> np.ndarray:
        return np.asarray(np.memmap(path, dtype, mode, offset, shape, order))

    return Grid(mapped("r"), nullvalue=nullvalue, reopen=lambda: mapped("c"))


def one_line(error: BaseException) -> str:
    return " ".join(str(error).split()) or type(error).__name__


def next_frame(view: GridView) -> float:
    """Asks for a frame, waits for it, returns its drawing time in ms."""
    done = view.frames
    view.update()
    while view.frames == done:
        QApplication.processEvents()
    return view.frame_ms


def measure(window: Viewer, frames: int) -> None:
    """Prints the drawing time of `frames` frames of the whole grid in each
    mode, after one frame of each that is not counted."""
    view = window.view
    view.fit()
    w, h = view.pixels()
    next_frame(view)
    x0, y0, x1, y1 = view.view()
    print(f"grid {view.grid.shape[0]}x{view.grid.shape[1]}, drawing area {w}x{h} pixels, "
          f"view ({x0:g}, {y0:g}, {x1:g}, {y1:g}): view_block gives {view.block}")
    for image_mode in (False, True):
        view.image_mode = image_mode
        next_frame(view)
        times = [next_frame(view) for _ in range(frames)]
        name = "image path (rgba + glTexSubImage2D + one quad)" if image_mode else "immediate mode (addme_pal)"
        print(f"{name}: median {np.median(times):.1f} ms per frame (min {min(times):.1f}, max {max(times):.1f}, "
              f"{frames} frames)")


def positive(kind: type):
    """An argparse type: a finite number above 0 (int or float)."""
    def convert(text: str):
        try:
            value = kind(text)
        except ValueError:
            raise argparse.ArgumentTypeError(f"{text!r} is not a number") from None
        if not (math.isfinite(value) and value > 0):
            raise argparse.ArgumentTypeError(f"{text!r}: must be above 0")
        return value
    convert.__name__ = kind.__name__
    return convert


def window_size(text: str) -> tuple[int, int]:
    try:
        width, height = (int(v) for v in text.split("x"))
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r} is not WIDTHxHEIGHT") from None
    if width < 1 or height < 1:
        raise argparse.ArgumentTypeError(f"{text!r}: both sizes must be positive")
    return width, height


def parse(argv: list[str] | None = None) -> argparse.Namespace:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("grid", nargs="?", metavar="FILE",
                        help="a GeoTIFF or other raster GDAL reads, or a .npy file holding a 2-D array [i, j] "
                             "(default: a synthetic terrain)")
    parser.add_argument("--band", type=positive(int), default=1, help="the raster's band to show (default 1)")
    parser.add_argument("--null", type=float,
                        help=f"the null value (default: the raster's nodata; {NULL:g} for a .npy grid)")
    parser.add_argument("--size", type=positive(int), default=1000, help="cells across the synthetic terrain")
    colours = parser.add_mutually_exclusive_group()
    colours.add_argument("--cmap", metavar="NAME", help="a matplotlib colormap, e.g. terrain, viridis, gist_earth_r")
    colours.add_argument("--palette", metavar="FILE", help="a GDAL colour-relief file (gdaldem color-relief)")
    parser.add_argument("--limits", type=float, nargs=2, metavar=("LO", "HI"),
                        help="the values the colours span (default: the grid's finite range)")
    parser.add_argument("--shade", action="store_true", help="start with the relief shaded (H toggles it)")
    parser.add_argument("--immediate", action="store_true",
                        help="start in immediate mode (one quad per cell) instead of the image path")
    parser.add_argument("--window", type=window_size, default=(1000, 800), help="the drawing area's size, WIDTHxHEIGHT")
    parser.add_argument("--min-quad-pixels", type=positive(float), default=1.0,
                        help="pixels across one drawn quad at least (view_block's min_quad_pixels)")
    parser.add_argument("--measure", type=positive(int), metavar="FRAMES", help="print frame times of both modes and quit")
    parser.add_argument("--screenshot", metavar="PNG", help="save a picture of the window and quit")
    args = parser.parse_args(argv)
    if args.limits and not (math.isfinite(args.limits[0]) and math.isfinite(args.limits[1])
                            and args.limits[0] < args.limits[1]):
        parser.error(f"--limits: LO must be below HI, both finite, not {args.limits[0]:g} {args.limits[1]:g}")
    if args.limits and args.palette:
        parser.error("--limits: a colour-relief file gives its own values")
    return args


def load(args: argparse.Namespace) -> tuple[Grid, str]:
    """The grid and palette the arguments ask for, and the window's title.
    Unreadable, naming the file or option, when they cannot be had."""
    if args.grid is None:
        grid, title = Grid(terrain(args.size), nullvalue=NULL), f"synthetic terrain {args.size}x{args.size}"
    else:
        try:
            grid, title = open_grid(args.grid, args.null, args.band), Path(args.grid).name
        except Unreadable as e:
            raise Unreadable(f"{args.grid}: {e}") from None
    span = tuple(args.limits) if args.limits else grid.span
    try:
        if args.cmap:
            grid.palette = Palette.colormap(args.cmap, span)
        elif args.palette:
            grid.palette = Palette.relief_file(args.palette, grid)
        elif args.limits:
            grid.palette = Palette.classes(np.linspace(*span, len(COLOURS)))
    except ImportError as e:
        raise Unreadable(f"--cmap: {one_line(e)}") from None
    except (ValueError, OSError) as e:
        which = f"--cmap {args.cmap}" if args.cmap else args.palette
        reason = e.strerror if isinstance(e, OSError) and e.strerror else one_line(e)
        raise Unreadable(f"{which}: {reason}") from None
    return grid, title


def main(argv: list[str] | None = None) -> int:
    args = parse(argv)
    # The grid first: what cannot be shown is a message, before any window.
    try:
        grid, title = load(args)
    except Unreadable as e:
        print(f"viewer: {e}", file=sys.stderr)
        return 2
    QSurfaceFormat.setDefaultFormat(surface_format())
    app = QApplication.instance() or QApplication(sys.argv[:1])
    window = Viewer(grid, title, not args.immediate, args.shade)
    window.view.min_quad_pixels = args.min_quad_pixels
    window.view.setMinimumSize(*args.window)
    window.show()
    window.view.setMinimumSize(200, 150)
    if args.measure:
        QTimer.singleShot(200, lambda: (measure(window, args.measure), app.quit()))
    elif args.screenshot:
        def shoot() -> None:
            window.view.repaint()
            app.processEvents()
            window.grab().save(args.screenshot)
            print(f"wrote {args.screenshot}")
            app.quit()
        QTimer.singleShot(200, shoot)
    status = app.exec()
    window.close()
    return status


if __name__ == "__main__":
    sys.exit(main())
