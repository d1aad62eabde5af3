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

import math
import sys
from pathlib import Path

import numpy as np
import pytest

pytest.importorskip("pytestqt")
pytest.importorskip("OpenGL")
pytest.importorskip("PySide6.QtOpenGLWidgets")
from PySide6.QtCore import QEvent, QPoint, QPointF, Qt
from PySide6.QtGui import QImage, QMouseEvent, QSurfaceFormat, QWheelEvent
from PySide6.QtTest import QTest
from PySide6.QtWidgets import QApplication

import viroved

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "examples"))
import viewer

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
    by t = (z - lo) / (hi - lo) in single precision. NaN (left out) gets
    none: NaNs."""
    limits = [float(v) for v in LIMITS]
    v = float(z)
    if np.isnan(v):
        return [np.nan] * 4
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
    palette = grid.palette
    table = np.array([[palette_colour(grid.z[a, b], palette.rgb, palette.stepped) for b in range(NJ)]
                      for a in range(NI)])
    return np.round(np.clip(np.nan_to_num(table), 0, 1) * 255).astype(int)  # NaN cells: not drawn


def rgba_bytes(view: viewer.GridView) -> np.ndarray:
    """Each cell's colour [i, j] as viroved.rgba gives it to the texture."""
    grid = view.grid
    palette = grid.palette
    image = viroved.rgba(grid.z, palette.rgb, palette.values, stepped=palette.stepped, nullvalue=grid.nullvalue)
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
        values = grid.z[i[cols], j[row]]
        drawn = (values != grid.nullvalue) & ~np.isnan(values)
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


def values() -> np.ndarray:
    """NI x NJ values in [0, 1000), a tenth of them null, one NaN and one
    of each infinity (drawn in the end colours)."""
    rng = np.random.default_rng(5)
    z = rng.uniform(0.0, 1000.0, (NI, NJ)).astype(np.float32)
    z[rng.random((NI, NJ)) < 0.1] = viewer.NULL
    z[3, 4] = np.nan  # left out as a null cell
    z[5, 6], z[7, 8] = np.inf, -np.inf
    return z


def show(qtbot, grid: viewer.Grid) -> viewer.Viewer:
    win = viewer.Viewer(grid, "test")
    qtbot.addWidget(win)
    win.view.setFixedSize(*SIZE)
    win.show()
    qtbot.waitExposed(win)
    return win


@pytest.fixture
def window(qtbot):
    grid = viewer.Grid(values())
    grid.palette = viewer.Palette.classes(LIMITS)
    win = show(qtbot, grid)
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
    assert view.image_mode  # the fast path first
    assert view.context().format().profile() == QSurfaceFormat.OpenGLContextProfile.CompatibilityProfile
    picture = both_modes(view)
    assert view.block == (0, NJ, 0, NI, 1)
    assert (picture[: SIZE[1] - NJ * 4, :] == picture[0, -1]).all()  # background above the grid
    QTest.keyClick(view, Qt.Key.Key_S)
    assert view.grid.palette.stepped
    both_modes(view)
    assert "ms" in window.status.text() and "step 1" in window.status.text()


def test_legend_rows_are_the_palette_lookup(window):
    bar = window.legend.bar(50)
    assert bar.shape == (50, 4)
    expected = [palette_colour(np.float32(v), viewer.COLOURS, False)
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


def colour_under(view: viewer.GridView, at: QPoint) -> np.ndarray:
    """The palette colour of the cell under a widget position."""
    grid = view.grid
    x, y = view.world_at(QPointF(at) + QPointF(0.5, 0.5))
    (ox, oy), (dx, dy) = grid.origin, grid.cell
    i, j = int((x - ox) // dx), int((y - oy) // dy)
    palette = grid.palette
    return np.round(np.array(palette_colour(grid.z[i, j], palette.rgb, palette.stepped)) * 255).astype(int)


def test_zoom_stops_where_frames_still_draw_and_comes_back(window):
    view = window.view
    at = QPoint(101, 83)
    send_wheel(view, at, 200 * 120)  # far past the closest zoom
    assert view.scale == pytest.approx(1 / viewer.MAX_CELL_PIXELS)
    for _ in range(2):  # both modes: the cell under the cursor fills its pixel
        assert_within_one_level(grab(view)[at.y(), at.x()], colour_under(view, at))
        QTest.keyClick(view, Qt.Key.Key_I)

    send_wheel(view, at, -5000 * 120)  # far past the whole grid in a few pixels
    assert view.scale == pytest.approx(max(NI, NJ) / viewer.MIN_GRID_PIXELS)
    picture = grab(view)
    drawn = np.argwhere((picture != picture[0, 0]).any(axis=-1))
    assert 0 < len(drawn) and (np.ptp(drawn, axis=0) <= viewer.MIN_GRID_PIXELS).all()

    send_wheel(view, at, 3 * 120)
    assert view.scale == pytest.approx(max(NI, NJ) / viewer.MIN_GRID_PIXELS / 2)


def test_far_from_the_origin_cells_land_on_their_pixels(qtbot):
    """World coordinates of a projected grid (metres in the millions) keep
    pixel precision at close zoom: single precision alone would not."""
    ox, oy = 500000.0, 5000000.0
    grid = viewer.Grid(values(), origin=(ox, oy))
    grid.palette = viewer.Palette.classes(LIMITS)
    win = show(qtbot, grid)
    view = win.view
    view.scale = 1 / 16
    view.centre = (ox + 20, oy + 15)  # pixel centres off the cell edges
    view.update()
    both_modes(view)


@pytest.mark.parametrize("shape", [(0, 0), (0, 7), (7, 0)], ids=["0x0", "0x7", "7x0"])
def test_an_empty_grid_shows_an_empty_view(qtbot, shape):
    win = show(qtbot, viewer.Grid(np.zeros(shape, np.float32)))
    view = win.view
    for _ in range(2):
        send_wheel(view, QPoint(50, 50), 120)
        QTest.keyClick(view, Qt.Key.Key_Home)
        picture = grab(view)
        background = np.round(np.array(viewer.BACKGROUND) * 255).astype(int)
        assert 0.9 < (picture == background).all(axis=-1).mean() < 1  # the rest is the message
        QTest.keyClick(view, Qt.Key.Key_I)
    assert "empty grid" in win.status.text()


@pytest.mark.parametrize("dtype", ["float64", "int16", "uint8", "uint16", "int64", ">f4", "bool"])
def test_each_element_type_draws_in_both_modes(qtbot, dtype):
    """Types the drawing functions read are drawn as they are (typed palette
    forms in immediate mode); others, converted once, draw the same."""
    z = np.random.default_rng(9).integers(0, 1000, (NI, NJ))
    if dtype in ("uint8", "bool"):
        z = z % 256 if dtype == "uint8" else z % 2
    elif np.dtype(dtype).kind != "u":
        z[::7, ::3] = viewer.NULL
    grid = viewer.Grid(z.astype(dtype))
    grid.palette = viewer.Palette.classes(LIMITS)
    win = show(qtbot, grid)
    win.view.scale, win.view.centre = 0.25, (SIZE[0] / 8, SIZE[1] / 8)
    both_modes(win.view)


def test_limits_come_from_the_finite_values():
    z = values()
    finite = z[np.isfinite(z) & (z != viewer.NULL)]
    grid = viewer.Grid(z)
    assert grid.span == (finite.min(), finite.max())
    np.testing.assert_array_equal(grid.palette.values, np.linspace(float(finite.min()), float(finite.max()), 8))


def save_bytes(data: bytes):
    return lambda path: path.write_bytes(data)


def save_array(array: np.ndarray):
    return lambda path: np.save(path, array, allow_pickle=True)


def valid_npy() -> bytes:
    import io

    buffer = io.BytesIO()
    np.save(buffer, np.zeros((40, 30), np.float32))
    return buffer.getvalue()


def save_tiff(transform=(1, 0, 0, 0, -1, 200), cut: bool = False):
    def write(path):
        import rasterio
        from affine import Affine

        with rasterio.open(path, "w", driver="GTiff", width=200, height=200, count=1, dtype="float32",
                           transform=Affine(*transform)) as f:
            f.write(np.ones((200, 200), np.float32), 1)
        if cut:
            path.write_bytes(path.read_bytes()[:80000])
    return write


def with_options(write, *options: str):
    """Writes a grid, then returns the options to run the viewer with;
    OPTION_FILE stands for a file beside the grid."""
    def run(path):
        write(path)
        return [o.replace("OPTION_FILE", str(path.parent / "option.txt")) for o in options]
    return run


def save_text(text: str):
    return lambda path: (path.parent / "option.txt").write_text(text)


@pytest.mark.parametrize("write", [
    pytest.param(save_array(np.zeros(5, np.float32)), id="1-D"),
    pytest.param(save_array(np.zeros((2, 3, 4), np.float32)), id="3-D"),
    pytest.param(save_array(np.array([[1, "a"], [None, 2.0]], object)), id="object"),
    pytest.param(save_array(np.array([["ab", "c"]])), id="string"),
    pytest.param(save_array(np.zeros((3, 3), [("a", "f4"), ("b", "i2")])), id="structured"),
    pytest.param(save_array(np.zeros((3, 3), complex)), id="complex"),
    pytest.param(save_bytes(b"\x93NUMPY\x01\x00garbage"), id="corrupt-header"),
    pytest.param(save_bytes(bytes(range(256)) * 4), id="not-a-grid"),
    pytest.param(save_bytes(valid_npy()[:-100]), id="truncated"),
    pytest.param(save_bytes(valid_npy()[:60]), id="truncated-header"),
    pytest.param(None, id="missing"),
    pytest.param(lambda path: path.mkdir(), id="directory"),
    pytest.param(save_tiff(cut=True), id="truncated-tiff"),
    pytest.param(save_tiff(transform=(1, 0.5, 0, 0.5, -1, 200)), id="rotated-tiff"),
    pytest.param(with_options(save_tiff(), "--band", "2"), id="no-such-band"),
    pytest.param(with_options(save_bytes(valid_npy()), "--cmap", "no_such_map"), id="unknown-cmap"),
    pytest.param(with_options(save_bytes(valid_npy()), "--palette", "OPTION_FILE"), id="missing-colour-file"),
    pytest.param(with_options(lambda path: (save_bytes(valid_npy())(path), save_text("# none\n")(path)),
                              "--palette", "OPTION_FILE"), id="empty-colour-file"),
])
def test_what_it_cannot_show_is_a_one_line_message(tmp_path, capsys, write):
    path = tmp_path / "grid.tif"
    options = write(path) if write is not None else None
    options = options if isinstance(options, list) else []
    assert viewer.main([str(path), *options]) == 2
    out, err = capsys.readouterr()
    named = str(path) in err or (options and options[-1] in err)  # the file or option at fault
    assert out == "" and err.count("\n") == 1 and err.startswith("viewer: ") and named and "Traceback" not in err, err


def test_a_large_npy_is_mapped_not_copied(tmp_path):
    """A 16 MB grid costs the viewer no copy in either mode: it is mapped
    read-only for rgba and copy-on-write for the drawing functions."""
    import tracemalloc

    path = tmp_path / "big.npy"
    z = np.lib.format.open_memmap(path, "w+", np.float32, (2048, 2048))
    z[:] = np.linspace(0, 100, 2048, dtype=np.float32)
    z[:100, :100] = viewer.NULL
    del z
    tracemalloc.start()
    try:
        for mode in ([], ["--immediate"]):
            assert viewer.main([str(path), *mode, "--window", "320x240", "--screenshot", str(tmp_path / "shot.png")]) == 0
        peak = tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()
    assert peak < 4 << 20  # a copy would be 16 MB


# Rasters: a GeoTIFF that R's terra package ships, and one written here from
# matplotlib's sample DEM.

@pytest.fixture(scope="session")
def elev_tif() -> Path:
    from support import samples

    try:
        return samples.terra_elev()
    except samples.Unavailable as e:
        pytest.fail(str(e), pytrace=False)


@pytest.fixture(scope="session")
def jacksboro_tif(tmp_path_factory) -> Path:
    """matplotlib's DEM of the Jacksboro fault as float32 metres with NaN for
    nodata (a corner of cells), north up in WGS 84."""
    from support import samples

    path = tmp_path_factory.mktemp("rasters") / "jacksboro.tif"
    samples.write_jacksboro(path)
    return path


@pytest.fixture
def colour_file(tmp_path) -> Path:
    """gdaldem's colour-relief format: values, a percentage, a name, nodata."""
    path = tmp_path / "relief.txt"
    path.write_text("# elevation colours\n200 0 90 40\n50% 240 220 120\n100% white\nnv 0 0 0 0\n")
    return path


def open_window(qtbot, argv: list[str]) -> viewer.Viewer:
    args = viewer.parse(argv)
    grid, title = viewer.load(args)
    win = viewer.Viewer(grid, title, shaded=args.shade)
    qtbot.addWidget(win)
    win.view.setFixedSize(*SIZE)
    win.show()
    qtbot.waitExposed(win)
    return win


def raster_pixels(view: viewer.GridView, transform) -> tuple[np.ndarray, np.ndarray, np.ndarray]:
    """For each raster cell [row, col], the pixel (row, column) holding its
    centre under the view, and whether that pixel is in the view."""
    rows, cols = np.meshgrid(np.arange(view.grid.shape[1]), np.arange(view.grid.shape[0]), indexing="ij")
    x = transform.c + (cols + 0.5) * transform.a
    y = transform.f + (rows + 0.5) * transform.e
    x0, _, _, y1 = view.view()
    w, h = view.pixels()
    px, py = np.floor((x - x0) / view.scale).astype(int), np.floor((y1 - y) / view.scale).astype(int)
    return py, px, (px >= 0) & (px < w) & (py >= 0) & (py < h)


def expected_keywords(options: list[str], raster: np.ndarray, nodata) -> dict:
    """rgba's colour keywords for the viewer's options, from viroved directly."""
    from matplotlib.colors import Normalize

    valid = raster[np.isfinite(raster) & (raster != nodata)]
    span = (float(valid.min()), float(valid.max()))
    if "--limits" in options:
        k = options.index("--limits")
        span = (float(options[k + 1]), float(options[k + 2]))
    if "--cmap" in options:
        keywords = viroved.palette(options[options.index("--cmap") + 1], Normalize(*span))
    elif "--palette" in options:
        keywords = viroved.palette_file(options[options.index("--palette") + 1], data=raster, nodata=nodata)
    else:
        keywords = {"rgb": viewer.COLOURS, "values": np.linspace(*span, 8), "stepped": False}
    keywords.pop("nullvalue", None)
    return keywords


@pytest.mark.parametrize("name, options", [
    ("elev", []),
    ("jacksboro", ["--cmap", "terrain", "--limits", "250", "600"]),
    ("elev", ["--palette", "COLOUR_FILE"]),
    ("jacksboro", ["--cmap", "gist_earth", "--shade"]),
], ids=["elev-default", "jacksboro-cmap-limits", "elev-colour-file", "jacksboro-shaded"])
def test_a_raster_is_drawn_north_up_in_its_colours(qtbot, request, colour_file, name, options):
    """Each cell lands where its transform puts it, north up, in the colour
    viroved gives its value; nodata cells (a value or NaN) are left out."""
    import rasterio

    path = request.getfixturevalue(f"{name}_tif")
    options = [str(colour_file) if o == "COLOUR_FILE" else o for o in options]
    with rasterio.open(path) as f:
        raster, transform, nodata, crs = f.read(1), f.transform, f.nodata, f.crs
    win = open_window(qtbot, [str(path), *options])
    view, grid = win.view, win.view.grid
    assert (grid.nullvalue == nodata or np.isnan(nodata) and np.isnan(grid.nullvalue)) and view.image_mode
    assert win.place.text() == f"{crs.to_string()} | cell {transform.a:.6g}"  # square to 6 digits
    # three pixels a cell, the middle of the grid in the middle of the view
    x0, y0, x1, y1 = grid.extent()
    view.set_view(((x0 + x1) / 2, (y0 + y1) / 2), min(grid.cell) / 3)

    keywords = expected_keywords(options, raster, nodata)
    if "--shade" in options:
        # gdaldem's shade of the grid north up, in metres (x ones at the middle latitude), put back in
        # the raster's row order
        lat = math.radians((y0 + y1) / 2)
        shade = viroved.hillshade(raster[::-1].T, transform.a * 111120 * math.cos(lat), -transform.e * 111120,
                                  nodata=nodata, edges=True)
        keywords["shade"] = shade[:, ::-1]
    colours = viroved.rgba(raster.T, nullvalue=nodata, **keywords)
    rows, cols, inside = raster_pixels(view, transform)
    assert inside.sum() > 5000
    picture = grab(view)
    background = np.round(np.array(viewer.BACKGROUND) * 255).astype(int)
    expected = np.where(colours[..., 3:] > 0, colours, background)
    np.testing.assert_array_equal(picture[rows[inside], cols[inside]], expected[inside])
    if "--shade" in options:
        QTest.keyClick(view, Qt.Key.Key_H)  # H: back to flat colours
        assert not view.shaded and (grab(view)[rows[inside], cols[inside]] != expected[inside]).any()
    else:  # immediate mode draws the raster's view (rows reversed) in the same place
        QTest.keyClick(view, Qt.Key.Key_I)
        assert_within_one_level(grab(view)[rows[inside], cols[inside]], expected[inside])


def test_the_status_bar_tells_the_value_and_place_under_the_cursor(qtbot, elev_tif):
    import rasterio

    with rasterio.open(elev_tif) as f:
        raster, transform = f.read(1), f.transform
    win = open_window(qtbot, [str(elev_tif)])
    view = win.view
    x0, y0, x1, y1 = view.grid.extent()
    view.set_view(((x0 + x1) / 2, (y0 + y1) / 2), min(view.grid.cell) / 2.5)
    rows, cols, inside = raster_pixels(view, transform)
    valid = inside & (raster != -32768)
    for row, col in (np.argwhere(valid)[0], np.argwhere(inside & ~valid)[0]):
        send_mouse(view, QEvent.Type.MouseMove, QPoint(int(cols[row, col]), int(rows[row, col])),
                   Qt.MouseButton.NoButton)
        x, y = transform.c + (col + 0.5) * transform.a, transform.f + (row + 0.5) * transform.e
        text = win.pointer.text()
        place, value = text.split(": ")
        px, py = (float(v.split()[1]) for v in place.split(", "))
        assert abs(px - x) < 0.6 * transform.a and abs(py - y) < 0.6 * -transform.e, text
        assert value == (f"{raster[row, col]}" if valid[row, col] else "no data")
    send_mouse(view, QEvent.Type.MouseMove, QPoint(2, 2), Qt.MouseButton.NoButton)  # off the grid: no value
    assert ":" not in win.pointer.text()
