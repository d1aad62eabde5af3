"""The desktop viewer (examples/viewer.py), for real: a Qt window on an X
display (a private Xvfb when none answers), its OpenGL framebuffer read back
and compared with the palette rules computed in numpy, panned and zoomed by
synthetic mouse and wheel events, in both drawing modes.

Immediate mode's colours reach the framebuffer through llvmpipe's float to
byte conversion, which after a context's first frame may differ by 1 from
round(c * 255): pixels may differ from the model by that one level and no
more. The image path's pixels are exactly the bytes that rgba gives.
"""
from __future__ import annotations

import sys
from pathlib import Path

import numpy as np
import pytest

pytest.importorskip("pytestqt")
pytest.importorskip("OpenGL")
pytest.importorskip("PySide6.QtOpenGLWidgets")
from PySide6.QtCore import QEvent, QPoint, QPointF, Qt  # noqa: E402
from PySide6.QtGui import QImage, QMouseEvent, QSurfaceFormat, QWheelEvent  # noqa: E402
from PySide6.QtTest import QTest  # noqa: E402
from PySide6.QtWidgets import QApplication  # noqa: E402

import viroved  # noqa: E402

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "examples"))
import viewer  # noqa: E402

NI, NJ = 60, 40
SIZE = (256, 192)  # the drawing area in pixels
LIMITS = np.array([100.0, 180.0, 250.0, 400.0, 520.0, 700.0, 800.0, 900.0])


@pytest.fixture(scope="session")
def qapp_args(x_display):
    """The QApplication comes after the display (pytest-qt makes it from these)."""
    return ["viroved-viewer-test"]


def palette_colour(z: np.float32, colours: np.ndarray, stepped: bool) -> list[float]:
    """The palette colour of z by the documented rules: clamped at the end
    limits, a class (lo, hi] takes lo's row when stepped, else the rows mixed
    by t = (z - lo) / (hi - lo) in single precision."""
    limits = [float(v) for v in LIMITS]
    v = float(z)
    if limits[0] >= v:
        return list(colours[0])
    if v >= limits[-1]:
        return list(colours[-1])
    k = next(k for k in range(len(limits) - 1) if limits[k] < v <= limits[k + 1])
    if stepped:
        return list(colours[k])
    lo, hi = np.float32(limits[k]), np.float32(limits[k + 1])
    t = float((z - lo) / (hi - lo))
    return [float(np.float32((1.0 - t) * colours[k][c] + t * colours[k + 1][c])) for c in range(4)]


def palette_bytes(view: viewer.GridView) -> np.ndarray:
    """Each cell's colour [i, j] by the palette rules, as round(c * 255)."""
    grid = view.grid
    table = np.array([[palette_colour(grid.z[a, b], grid.colours, view.stepped) for b in range(NJ)]
                      for a in range(NI)])
    return np.round(np.clip(table, 0, 1) * 255).astype(int)


def rgba_bytes(view: viewer.GridView) -> np.ndarray:
    """Each cell's colour [i, j] as viroved.rgba gives it to the texture."""
    grid = view.grid
    image = viroved.rgba(grid.z, grid.colours, grid.limits, stepped=view.stepped, nullvalue=grid.nullvalue)
    return image.transpose(1, 0, 2).astype(int)


def expected_picture(view: viewer.GridView, rgb: np.ndarray) -> np.ndarray:
    """What the view must show: per pixel centre, the colour in `rgb` [i, j]
    of the visited cell whose quad it falls in (the block and step from
    view_block), else the background."""
    grid = view.grid
    w, h = view.pixels()
    x0, _, _, y1 = view.view()
    jstart, jend, istart, iend, step = view.block
    (ox, oy), (dx, dy) = grid.origin, grid.cell
    cell_i = (x0 + (np.arange(w) + 0.5) * view.scale - ox) / dx
    cell_j = (y1 - (np.arange(h) + 0.5) * view.scale - oy) / dy
    # a quad edge through a pixel centre would leave the expected pixel open
    assert (cell_i / step % 1 != 0).all() and (cell_j / step % 1 != 0).all()
    i = istart + np.floor((cell_i - istart) / step).astype(int) * step
    j = jstart + np.floor((cell_j - jstart) / step).astype(int) * step
    picture = np.empty((h, w, 4), int)
    picture[:] = np.round(np.array(viewer.BACKGROUND) * 255).astype(int)
    inside_i = (i >= istart) & (i < iend)
    inside_j = (j >= jstart) & (j < jend)
    for row in np.flatnonzero(inside_j):
        cols = np.flatnonzero(inside_i)
        drawn = grid.z[i[cols], j[row]] != grid.nullvalue
        picture[row, cols[drawn]] = rgb[i[cols[drawn]], j[row]]
    return picture


def grab(view: viewer.GridView) -> np.ndarray:
    image = view.grabFramebuffer().convertToFormat(QImage.Format.Format_RGBA8888)
    assert (image.width(), image.height()) == view.pixels()
    data = np.frombuffer(image.constBits(), np.uint8, image.sizeInBytes())
    return data.reshape(image.height(), image.bytesPerLine() // 4, 4)[:, : image.width()].astype(int)


def assert_within_one_level(actual: np.ndarray, expected: np.ndarray) -> None:
    difference = np.abs(actual - expected)
    bad = np.argwhere(difference.max(axis=-1) > 1)
    assert len(bad) == 0, (f"{len(bad)} pixels differ by more than 1, first at (row, column) {tuple(bad[0])}: "
                           f"{actual[tuple(bad[0])]} instead of {expected[tuple(bad[0])]}")


@pytest.fixture
def window(qtbot):
    rng = np.random.default_rng(5)
    z = rng.uniform(0.0, 1000.0, (NI, NJ)).astype(np.float32)
    z[rng.random((NI, NJ)) < 0.1] = viewer.NULL
    z[3, 4] = np.nan  # left out as a null cell
    grid = viewer.Grid(z)
    grid.limits = LIMITS
    win = viewer.Viewer(grid, "test")
    qtbot.addWidget(win)
    win.view.setFixedSize(*SIZE)
    win.show()
    qtbot.waitExposed(win)
    # 4 pixels a cell, cell [0, 0] at the bottom-left pixel
    win.view.scale = 0.25
    win.view.centre = (SIZE[0] / 2 * 0.25, SIZE[1] / 2 * 0.25)
    return win


def both_modes(view: viewer.GridView) -> np.ndarray:
    """The picture in each mode, each checked against the palette rules; the
    image path's also exactly against the bytes rgba gives. Returns the
    immediate-mode one."""
    pictures = []
    for image_mode in (False, True):
        if view.image_mode != image_mode:
            QTest.keyClick(view, Qt.Key.Key_I)
        assert view.image_mode == image_mode
        picture = grab(view)
        assert_within_one_level(picture, expected_picture(view, palette_bytes(view)))
        if image_mode:
            np.testing.assert_array_equal(picture, expected_picture(view, rgba_bytes(view)))
        pictures.append(picture)
    assert_within_one_level(pictures[0], pictures[1])
    QTest.keyClick(view, Qt.Key.Key_I)
    return pictures[0]


def send_mouse(view, kind: QEvent.Type, position: QPoint, buttons: Qt.MouseButton) -> None:
    local = QPointF(position)
    event = QMouseEvent(kind, local, QPointF(view.mapToGlobal(position)), Qt.MouseButton.LeftButton, buttons,
                        Qt.KeyboardModifier.NoModifier)
    QApplication.sendEvent(view, event)


def send_wheel(view, position: QPoint, angle: int) -> None:
    event = QWheelEvent(QPointF(position), QPointF(view.mapToGlobal(position)), QPoint(0, 0), QPoint(0, angle),
                        Qt.MouseButton.NoButton, Qt.KeyboardModifier.NoModifier, Qt.ScrollPhase.NoScrollPhase, False)
    QApplication.sendEvent(view, event)


def test_the_window_shows_the_grid_in_palette_colours(window):
    view = window.view
    assert view.context().format().profile() == QSurfaceFormat.OpenGLContextProfile.CompatibilityProfile
    picture = both_modes(view)
    assert view.block == (0, NJ, 0, NI, 1)
    assert (picture[: SIZE[1] - NJ * 4, :] == picture[0, -1]).all()  # background above the grid
    QTest.keyClick(view, Qt.Key.Key_S)
    assert view.stepped
    both_modes(view)
    assert "ms" in window.status.text() and "step 1" in window.status.text()


def test_legend_rows_are_the_palette_lookup(window):
    bar = window.legend.bar(50)
    assert bar.shape == (50, 4)
    expected = [palette_colour(np.float32(v), window.view.grid.colours, False)
                for v in np.linspace(LIMITS[-1], LIMITS[0], 50)]
    assert_within_one_level(bar.astype(int), np.round(np.array(expected) * 255).astype(int))


def test_drag_pans_and_the_wheel_zooms_around_the_cursor(window):
    view = window.view
    before = both_modes(view)

    # drag 40 pixels left and 20 down: the picture follows the mouse
    centre = view.centre
    send_mouse(view, QEvent.Type.MouseButtonPress, QPoint(100, 80), Qt.MouseButton.LeftButton)
    send_mouse(view, QEvent.Type.MouseMove, QPoint(80, 90), Qt.MouseButton.LeftButton)
    send_mouse(view, QEvent.Type.MouseMove, QPoint(60, 100), Qt.MouseButton.LeftButton)
    send_mouse(view, QEvent.Type.MouseButtonRelease, QPoint(60, 100), Qt.MouseButton.NoButton)
    assert view.centre == (centre[0] + 40 * 0.25, centre[1] + 20 * 0.25)
    panned = both_modes(view)
    assert_within_one_level(panned[20:, :-40], before[:-20, 40:])

    # three notches in at a cursor: twice the scale, the point under the cursor kept
    at = QPoint(100, 80)
    world = view.world_at(QPointF(at))
    send_wheel(view, at, 360)
    assert view.scale == 0.125 and view.world_at(QPointF(at)) == world
    both_modes(view)
    assert view.block[4] == 1

    # far out: half a pixel a cell, so quads of 2 cells
    send_wheel(view, QPoint(129, 97), -4 * 360)
    assert view.scale == 2.0
    both_modes(view)
    assert view.block[4] == 2
    assert "step 2" in window.status.text()
