"""viroved's viewer: a grid in a desktop window, panned and zoomed live.

    python examples/viewer.py [grid.npy] [--size N] [--image]
    python examples/viewer.py --size 2000 --measure 20    # frame times of both modes
    python examples/viewer.py --screenshot docs/viewer.png

A .npy file holds a 2-D array indexed [i, j], i along x and j along y (a
north-up [row, col] raster is `z[::-1].T`); its NaN cells and cells equal to
--null are left out. Without a file the viewer shows a synthetic terrain of
--size x --size cells with a null-valued lake.

Drag with the left mouse button to pan, turn the wheel to zoom around the
cursor. Keys: I switches between immediate mode (addme_pal: one quad per
visited cell) and the image path (viroved.rgba into a texture drawn as one
quad), S between interpolated and stepped colours, Home shows the whole grid.
Each frame draws the block and step that viroved.view_block picks for the
view; the status bar shows the frame's drawing time, the mode and the step.

The window asks Qt for a compatibility-profile OpenGL context: the drawing
functions use immediate mode, which a core profile does not have.
"""
from __future__ import annotations

import argparse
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


def terrain(n: int, seed: int = 7) -> np.ndarray:
    """An n x n float32 elevation grid in metres, with a lake of null cells."""
    x, y = np.meshgrid(np.linspace(0, 1, n, dtype=np.float32), np.linspace(0, 1, n, dtype=np.float32),
                       indexing="ij")
    rng = np.random.default_rng(seed)
    z = 250 * y + 200 + 120 * np.sin(9 * x) * np.cos(7 * y)
    for cx, cy, height, width in zip(rng.uniform(0, 1, 6), rng.uniform(0, 1, 6), rng.uniform(200, 900, 6),
                                     rng.uniform(0.01, 0.05, 6)):
        z += height * np.exp(-((x - cx) ** 2 + (y - cy) ** 2) / width)
    z[(x - 0.5) ** 2 / 0.02 + (y - 0.45) ** 2 / 0.01 < 1] = NULL
    return z.astype(np.float32)


class Grid:
    """A float32 grid [i, j], its placement and its palette."""

    def __init__(self, z: np.ndarray, origin=(0.0, 0.0), cell=(1.0, 1.0), nullvalue: float = NULL) -> None:
        z = np.asarray(z)
        if z.ndim != 2:
            raise ValueError(f"the grid must be 2-D, not of shape {z.shape}")
        # A writable float32 copy (what addme_pal draws), NaN made null, with i
        # the contiguous axis: both modes walk i within each visited j, so
        # their reads then run along memory.
        z = np.array(z, np.float32, order="F")
        z[np.isnan(z)] = nullvalue
        self.z, self.origin, self.cell, self.nullvalue = z, tuple(origin), tuple(cell), float(nullvalue)
        valid = z[z != nullvalue]
        lo, hi = (float(valid.min()), float(valid.max())) if valid.size else (0.0, 1.0)
        if hi <= lo:
            hi = lo + 1.0
        self.limits = np.linspace(lo, hi, len(COLOURS))
        self.colours = COLOURS.copy()

    @property
    def shape(self) -> tuple[int, int]:
        return self.z.shape

    def extent(self) -> tuple[float, float, float, float]:
        """The world rectangle (x0, y0, x1, y1) that the grid covers."""
        (ox, oy), (dx, dy), (ni, nj) = self.origin, self.cell, self.shape
        xs, ys = sorted((ox, ox + ni * dx)), sorted((oy, oy + nj * dy))
        return xs[0], ys[0], xs[1], ys[1]


class GridView(QOpenGLWidget):
    """Draws a Grid with viroved; the view is a centre and a scale (world
    units per pixel), changed by dragging and by the wheel."""

    framed = Signal()  # after each frame; frame_ms, block and image_mode tell about it

    def __init__(self, grid: Grid, image_mode: bool = False, parent: QWidget | None = None) -> None:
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

    def fit(self) -> None:
        """Shows the whole grid, centred."""
        x0, y0, x1, y1 = self.grid.extent()
        w, h = self.pixels()
        self.centre = ((x0 + x1) / 2, (y0 + y1) / 2)
        self.scale = max((x1 - x0) / w, (y1 - y0) / h)
        self._fitted = True
        self.update()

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
        """Scales the view by `factor` (> 1 zooms in), keeping the world point
        under `position` where it is."""
        wx, wy = self.world_at(position)
        (cx, cy), s = self.centre, self.scale / factor
        self.centre, self.scale = (wx + (cx - wx) / factor, wy + (cy - wy) / factor), s
        self.update()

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
        self.centre = (cx - moved.x() * step, cy + moved.y() * step)
        self.update()

    def mouseReleaseEvent(self, event) -> None:
        if event.button() == Qt.MouseButton.LeftButton:
            self._drag = None

    def wheelEvent(self, event) -> None:
        notches = event.angleDelta().y() / 120
        if notches:
            self.zoom(2 ** (notches / NOTCHES_PER_DOUBLING), event.position())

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
        x0, y0, x1, y1 = view = self.view()
        grid = self.grid
        GL.glViewport(0, 0, w, h)
        GL.glMatrixMode(GL.GL_PROJECTION)
        GL.glLoadIdentity()
        GL.glOrtho(x0, x1, y0, y1, -1.0, 1.0)
        GL.glMatrixMode(GL.GL_MODELVIEW)
        GL.glLoadIdentity()
        GL.glClearColor(*BACKGROUND)
        GL.glClear(GL.GL_COLOR_BUFFER_BIT)
        self.block = viroved.view_block(grid.shape, grid.origin, grid.cell, view, (w, h),
                                        min_quad_pixels=self.min_quad_pixels)
        jstart, jend, istart, iend, step = self.block
        if jend > jstart and iend > istart:
            if self.image_mode:
                self._draw_image(jstart, jend, istart, iend, step)
            else:
                (ox, oy), (dx, dy) = grid.origin, grid.cell
                viroved.addme_pal(grid.z, grid.colours, grid.limits, ox, oy, dx, dy, jstart, jend, istart, iend,
                                  step, grid.nullvalue, 1.0, int(self.stepped), 0.0)
        GL.glFinish()
        self.frame_ms = (time.perf_counter() - started) * 1000
        self.frames += 1
        self.framed.emit()

    def _draw_image(self, jstart: int, jend: int, istart: int, iend: int, step: int) -> None:
        """The block as one texel per visited cell (viroved.rgba), drawn as one
        GL_NEAREST textured quad over the cells it stands for; left-out cells
        have alpha 0 and the alpha test drops them."""
        grid = self.grid
        rows, columns = len(range(jstart, jend, step)), len(range(istart, iend, step))
        if self._image is None or self._image.shape != (rows, columns, 4):
            self._image = np.empty((rows, columns, 4), np.uint8)
        viroved.rgba(grid.z, grid.colours, grid.limits, stepped=self.stepped, nullvalue=grid.nullvalue,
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
        (ox, oy), (dx, dy) = grid.origin, grid.cell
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
    def __init__(self, grid: Grid, title: str, image_mode: bool = False) -> None:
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
        jstart, jend, istart, iend, step = view.block
        cells = len(range(jstart, jend, step)) * len(range(istart, iend, step))
        mode = "image (rgba + texture)" if view.image_mode else "immediate (addme_pal)"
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


def load(path: str | None, size: int, nullvalue: float) -> tuple[Grid, str]:
    if path is None:
        return Grid(terrain(size), nullvalue=NULL), f"synthetic terrain {size}x{size}"
    return Grid(np.load(path, mmap_mode="r"), nullvalue=nullvalue), Path(path).name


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


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("grid", nargs="?", help="a .npy file holding a 2-D array [i, j] (default: a synthetic terrain)")
    parser.add_argument("--size", type=int, default=1000, help="cells across the synthetic terrain")
    parser.add_argument("--null", type=float, default=NULL, help="the null value of a .npy grid")
    parser.add_argument("--image", action="store_true", help="start in the image path")
    parser.add_argument("--window", default="1000x800", help="the drawing area's size, WIDTHxHEIGHT")
    parser.add_argument("--min-quad-pixels", type=float, default=1.0,
                        help="pixels across one drawn quad at least (view_block's min_quad_pixels)")
    parser.add_argument("--measure", type=int, metavar="FRAMES", help="print frame times of both modes and quit")
    parser.add_argument("--screenshot", metavar="PNG", help="save a picture of the window and quit")
    args = parser.parse_args(argv)

    QSurfaceFormat.setDefaultFormat(surface_format())
    app = QApplication.instance() or QApplication(sys.argv[:1])
    grid, title = load(args.grid, args.size, args.null)
    window = Viewer(grid, title, args.image)
    window.view.min_quad_pixels = args.min_quad_pixels
    width, height = (int(v) for v in args.window.split("x"))
    window.view.setMinimumSize(width, height)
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
    return app.exec()


if __name__ == "__main__":
    sys.exit(main())
