"""viroved's viewer: a grid in a desktop window, panned and zoomed live.

    python examples/viewer.py [grid.npy] [--size N] [--immediate]
    python examples/viewer.py --size 2000 --measure 20    # frame times of both modes
    python examples/viewer.py --screenshot docs/viewer.png

A .npy file holds a 2-D array of numbers indexed [i, j], i along x and j
along y (a north-up [row, col] raster is `z[::-1].T`); its NaN cells and
cells equal to --null are left out. It is mapped, not read: a grid larger
than memory opens at once and costs what the view reads. Without a file the
viewer shows a synthetic terrain of --size x --size cells with a null-valued
lake.

Drag with the left mouse button to pan, turn the wheel to zoom around the
cursor, from a cell across MAX_CELL_PIXELS pixels to the whole grid in
MIN_GRID_PIXELS. Keys: I switches between the image path (viroved.rgba into a
texture drawn as one quad; the default) and immediate mode (addme_pal and its
typed forms: one quad per visited cell), S between interpolated and stepped
colours, Home shows the whole grid.
Each frame draws the block and step that viroved.view_block picks for the
view; the status bar shows the frame's drawing time, the mode and the step.

The window asks Qt for a compatibility-profile OpenGL context: the drawing
functions use immediate mode, which a core profile does not have.
"""
from __future__ import annotations

import argparse
import os
import sys
import time
from pathlib import Path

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
    kind, size = z.dtype.kind, z.dtype.itemsize
    if kind == "f":
        target = np.float32 if size < 4 else np.float64
    elif size < 4 and kind in "iu":
        target = np.int32 if kind == "u" or size > 2 else np.int16
    else:  # 32-bit unsigned and 64-bit integers: a double holds them exactly up to 2**53
        target = np.float64
    return z.astype(target)


def slabs(z: np.ndarray, cells: int = 1 << 16):
    """z in slices of about `cells` cells cut across its outer axis in memory,
    so a pass over a mapped grid needs no temporary of the grid's size."""
    axis = 0 if abs(z.strides[0]) >= abs(z.strides[1]) else 1
    step = max(1, cells // max(1, z.shape[1 - axis]))
    for k in range(0, z.shape[axis], step):
        yield z[k:k + step] if axis == 0 else z[:, k:k + step]


class Grid:
    """A grid [i, j] of numbers, its placement and its palette.

    The values are kept as given, without a copy: a memory map stays one.
    `reopen`, if given, returns the same values writable (a copy-on-write
    map), which the drawing functions need; without it a read-only grid is
    copied on the first immediate-mode frame."""

    def __init__(self, z: np.ndarray, origin=(0.0, 0.0), cell=(1.0, 1.0), nullvalue: float = NULL,
                 reopen=None) -> None:
        z = np.asarray(z)
        check_grid(z.shape, z.dtype)
        self.z = drawable(z)
        self.origin, self.cell, self.nullvalue = tuple(map(float, origin)), tuple(map(float, cell)), float(nullvalue)
        self._reopen = reopen
        self._writable: np.ndarray | None = None
        self._nan_mask: np.ndarray | None = None
        lo, hi, self.has_nan = self._range()
        if hi < lo:
            lo, hi = 0.0, 1.0
        if hi <= lo:
            hi = lo + max(1.0, abs(lo) * 1e-6)
        self.limits = np.linspace(lo, hi, len(COLOURS))
        self.colours = COLOURS.copy()

    def _range(self) -> tuple[float, float, bool]:
        """The lowest and highest finite value that is not null, and whether
        any cell is NaN; in slabs, so a mapped grid is read once and never
        copied whole."""
        lo, hi, nan = np.inf, -np.inf, False
        floats = self.z.dtype.kind == "f"
        for slab in slabs(self.z):
            keep = slab != self.nullvalue
            if floats:
                finite = np.isfinite(slab)
                nan = nan or bool(np.isnan(slab).any())
                keep &= finite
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


class GridView(QOpenGLWidget):
    """Draws a Grid with viroved; the view is a centre and a scale (world
    units per pixel), changed by dragging and by the wheel."""

    framed = Signal()  # after each frame; frame_ms, block and image_mode tell about it

    def __init__(self, grid: Grid, image_mode: bool = True, parent: QWidget | None = None) -> None:
        super().__init__(parent)
        self.setFormat(surface_format())
        self.grid = grid
        self.image_mode = image_mode
        self.stepped = False
        self.min_quad_pixels = 1.0
        self.frame_ms = 0.0
        self.frames = 0
        self.block = (0, 0, 0, 0, 1)
        self.centre, self.scale = (0.0, 0.0), 1.0
        self._fitted = False
        self._drag: tuple[QPointF, tuple[float, float]] | None = None
        self._texture = 0
        self._texture_size = (0, 0)
        self._image: np.ndarray | None = None
        self.setMinimumSize(200, 150)
        self.setFocusPolicy(Qt.FocusPolicy.StrongFocus)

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
        if self._drag is None or not event.buttons() & Qt.MouseButton.LeftButton:
            return
        start, (cx, cy) = self._drag
        moved = event.position() - start
        step = self.scale * self.devicePixelRatioF()
        self.set_view((cx - moved.x() * step, cy + moved.y() * step), self.scale)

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
            self.stepped = not self.stepped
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
        self.block = viroved.view_block(grid.shape, grid.origin, grid.cell, view, (w, h),
                                        min_quad_pixels=self.min_quad_pixels)
        jstart, jend, istart, iend, step = self.block
        if jend <= jstart or iend <= istart:
            return
        (ox, oy), (dx, dy) = grid.origin, grid.cell
        if self.image_mode:
            self._draw_image(ox - cx, oy - cy, jstart, jend, istart, iend, step)
            return
        z, mask = grid.writable(), grid.nan_mask()
        name = DRAW[z.dtype] + ("_mask" if mask is not None else "")
        arguments = (z, grid.colours, grid.limits, ox - cx, oy - cy, dx, dy, jstart, jend, istart, iend, step,
                     grid.nullvalue, 1.0, int(self.stepped))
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
        mask = grid.nan_mask() if not np.isnan(grid.nullvalue) else None
        viroved.rgba(grid.z, grid.colours, grid.limits, stepped=self.stepped, nullvalue=grid.nullvalue, mask=mask,
                     block=(jstart, jend, istart, iend), cursize=step, out=self._image)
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
    """The palette as a colour bar, each row looked up with viroved.mapColor,
    with the class limits beside it."""

    def __init__(self, view: GridView, parent: QWidget | None = None) -> None:
        super().__init__(parent)
        self.view = view
        self.setFixedWidth(120)

    def bar(self, height: int) -> np.ndarray:
        """RGBA bytes, top row = highest value, one mapColor call per row."""
        grid = self.view.grid
        limits, colours = grid.limits, grid.colours
        values = np.linspace(limits[-1], limits[0], height)
        rows = [viroved.mapColor(float(v), limits, len(limits), colours, int(self.view.stepped)) for v in values]
        rgba = np.array([[row[c] for c in range(4)] for row in rows])
        return np.round(np.clip(rgba, 0, 1) * 255).astype(np.uint8)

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
        limits = self.view.grid.limits
        for k, value in enumerate(limits):
            y = top + round((len(limits) - 1 - k) / (len(limits) - 1) * (height - 1))
            painter.drawLine(34, y, 40, y)
            painter.drawText(44, y + 4, f"{value:.5g}")
        painter.end()


class Viewer(QMainWindow):
    def __init__(self, grid: Grid, title: str, image_mode: bool = True) -> None:
        super().__init__()
        self.setWindowTitle(f"viroved viewer - {title}")
        self.view = GridView(grid, image_mode)
        self.legend = Legend(self.view)
        central = QWidget()
        layout = QHBoxLayout(central)
        layout.setContentsMargins(0, 0, 0, 0)
        layout.setSpacing(0)
        layout.addWidget(self.view, 1)
        layout.addWidget(self.legend)
        self.setCentralWidget(central)
        self.status = QLabel()
        self.statusBar().addWidget(self.status, 1)
        self.view.framed.connect(self.show_frame)

    def show_frame(self) -> None:
        view = self.view
        if view.grid.empty:
            ni, nj = view.grid.shape
            self.status.setText(f"empty grid: {ni}x{nj} cells, nothing to draw")
            return
        jstart, jend, istart, iend, step = view.block
        cells = len(range(jstart, jend, step)) * len(range(istart, iend, step))
        mode = "image (rgba + texture)" if view.image_mode else f"immediate ({DRAW[view.grid.z.dtype]})"
        drawn = "texels" if view.image_mode else "quads"
        colours = "stepped" if view.stepped else "interpolated"
        self.status.setText(f"frame {view.frame_ms:.1f} ms | {mode} | step {step}, {cells} {drawn} | "
                            f"{colours} | I: mode, S: colours, Home: whole grid")
        self.legend.update()


def surface_format() -> QSurfaceFormat:
    """A compatibility-profile context: immediate mode is there."""
    fmt = QSurfaceFormat()
    fmt.setRenderableType(QSurfaceFormat.RenderableType.OpenGL)
    fmt.setVersion(2, 1)
    fmt.setProfile(QSurfaceFormat.OpenGLContextProfile.CompatibilityProfile)
    fmt.setSwapInterval(0)  # frame times measure drawing, not the display's refresh
    return fmt


def open_npy(path: str, nullvalue: float = NULL) -> Grid:
    """A .npy file's grid, memory-mapped: read-only for rgba, reopened
    copy-on-write for the drawing functions. Unreadable when the file is
    missing, is no .npy file, is cut short or holds no 2-D grid of numbers."""
    fmt = np.lib.format
    try:
        with open(path, "rb") as f:
            if f.read(len(fmt.MAGIC_PREFIX)) != fmt.MAGIC_PREFIX:
                raise Unreadable("not a .npy file")
            f.seek(0)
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


def window_size(text: str) -> tuple[int, int]:
    try:
        width, height = (int(v) for v in text.split("x"))
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r} is not WIDTHxHEIGHT") from None
    if width < 1 or height < 1:
        raise argparse.ArgumentTypeError(f"{text!r}: both sizes must be positive")
    return width, height


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("grid", nargs="?", help="a .npy file holding a 2-D array [i, j] (default: a synthetic terrain)")
    parser.add_argument("--size", type=int, default=1000, help="cells across the synthetic terrain")
    parser.add_argument("--null", type=float, default=NULL, help="the null value of a .npy grid")
    parser.add_argument("--immediate", action="store_true",
                        help="start in immediate mode (one quad per cell) instead of the image path")
    parser.add_argument("--window", type=window_size, default=(1000, 800), help="the drawing area's size, WIDTHxHEIGHT")
    parser.add_argument("--min-quad-pixels", type=float, default=1.0,
                        help="pixels across one drawn quad at least (view_block's min_quad_pixels)")
    parser.add_argument("--measure", type=int, metavar="FRAMES", help="print frame times of both modes and quit")
    parser.add_argument("--screenshot", metavar="PNG", help="save a picture of the window and quit")
    args = parser.parse_args(argv)

    # The grid first: a file that cannot be shown is a message, before any window.
    if args.grid is None:
        grid, title = Grid(terrain(args.size), nullvalue=NULL), f"synthetic terrain {args.size}x{args.size}"
    else:
        try:
            grid, title = open_npy(args.grid, args.null), Path(args.grid).name
        except Unreadable as e:
            print(f"viewer: {args.grid}: {e}", file=sys.stderr)
            return 2
    QSurfaceFormat.setDefaultFormat(surface_format())
    app = QApplication.instance() or QApplication(sys.argv[:1])
    window = Viewer(grid, title, not args.immediate)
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
