"""The tile pyramid's web page (OUT/index.html), in a real browser: headless
Chromium driven through chromedriver, the page, Leaflet and the tiles served
from a local HTTP server on the loopback address. The map is panned with
the mouse, zoomed with the keyboard, the wheel and the map's own API, and
every screenshot is compared, pixel for pixel, with the tiles on disk laid
where the raster's coordinates put them.

Leaflet is Debian's libjs-leaflet (scripts/test.sh installs it with Chromium
and chromedriver); the page is written with that folder as its library, so
it is copied beside the tiles and the browser asks nothing of the outside.
"""
from __future__ import annotations

import functools
import http.server
import io
import json
import os
import re
import subprocess
import threading
from pathlib import Path

import numpy as np
import pytest

import viroved
from viroved import _page

LEAFLET_DIR = Path("/usr/share/javascript/leaflet")
CHROMIUM = "/usr/lib/chromium/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"

# North up: a grid whose height is not a multiple of any level's step, so
# the levels' top rows differ (shifts of 7, 3, 1, 0 and 0 rows). South up, a
# small one. Both with non-square cells and a null lake, of random values,
# so a pixel out of place shows.
NORTH_UP = {"origin": "upper", "ni": 1500, "nj": 1001, "tile": 128}
SOUTH_UP = {"origin": "lower", "ni": 300, "nj": 201, "tile": 64}
OX, OY, DX, DY = 500000.0, 4100000.0, 2.0, 3.0
LIMITS = np.array([0.0, 25.0, 50.0, 75.0, 100.0])
COLOURS = np.array([[0.1, 0.2, 0.6, 1], [0.2, 0.7, 0.3, 1], [0.9, 0.9, 0.3, 1], [0.6, 0.3, 0.1, 1], [1.0, 1.0, 1.0, 1]])
BACKGROUND = (0xDD, 0xDD, 0xDD)  # the page's map background, seen through left-out cells
VIEW = (800, 600)


def make_grid(ni: int, nj: int) -> np.ndarray:
    rng = np.random.default_rng(20)
    z = (rng.random((ni, nj)) * 100).astype(np.float32)
    i, j = np.ogrid[:ni, :nj]
    z[(i - ni * 0.7) ** 2 + (j - nj * 0.3) ** 2 < (nj * 0.15) ** 2] = np.nan
    return z


class Pyramid:
    def __init__(self, root: Path, name: str, origin: str, ni: int, nj: int, tile: int) -> None:
        self.out, self.page = root / name, f"{name}/index.html"
        self.out.mkdir()
        self.z = make_grid(ni, nj)
        self.ni, self.nj, self.origin, self.tile = ni, nj, origin, tile
        tilejson = viroved.tiles(self.z, COLOURS, LIMITS, self.out, tile=tile, origin=origin, progress=False,
                                 ox=OX, oy=OY, dx=DX, dy=DY, crs="EPSG:32631", nullvalue=float("nan"),
                                 library=LEAFLET_DIR)
        self.maxzoom = tilejson["maxzoom"]
        self._levels: dict[int, np.ndarray] = {}

    def level(self, k: int) -> np.ndarray:
        """Level k's image, assembled from its tiles on disk."""
        from PIL import Image

        if k in self._levels:
            return self._levels[k]

        base, size = self.out / str(k), self.tile
        columns = len(list(base.iterdir()))
        rows = len(list((base / "0").iterdir()))
        image = np.zeros((rows * size, columns * size, 4), np.uint8)
        for x in range(columns):
            for y in range(rows):
                with Image.open(base / str(x) / f"{y}.png") as tile:
                    image[y * size : (y + 1) * size, x * size : (x + 1) * size] = np.asarray(tile.convert("RGBA"))
        self._levels[k] = image
        return image

    def top(self, k: int) -> float:
        """y of level k's top edge: its rows stand for cells from the south
        edge up, so north up the top is above the grid's when the step does
        not divide the height; south up it is the south edge."""
        step = 2 ** (self.maxzoom - k)
        return OY + -(-self.nj // step) * step * DY if self.origin == "upper" else OY


@pytest.fixture(scope="module")
def pyramids(tmp_path_factory) -> dict[str, Pyramid]:
    pytest.importorskip("PIL")
    if not (LEAFLET_DIR / "leaflet.js").is_file():
        pytest.fail(f"no Leaflet in {LEAFLET_DIR} (Debian's libjs-leaflet)", pytrace=False)
    root = tmp_path_factory.mktemp("pyramids")
    return {name: Pyramid(root, name, **layout) for name, layout in (("north-up", NORTH_UP), ("south-up", SOUTH_UP))}


class Server(http.server.ThreadingHTTPServer):
    """Serves one folder on 127.0.0.1, noting each request's path and status."""

    def __init__(self, folder: Path) -> None:
        self.requests: list[tuple[str, int]] = []
        super().__init__(("127.0.0.1", 0), functools.partial(_Handler, directory=str(folder)))

    @property
    def url(self) -> str:
        return f"http://127.0.0.1:{self.server_address[1]}/"


class _Handler(http.server.SimpleHTTPRequestHandler):
    def log_request(self, code: int | str = "-", size: int | str = "-") -> None:
        self.server.requests.append((self.path, int(code)))  # type: ignore[attr-defined]

    def log_message(self, format: str, *args: object) -> None:
        pass


@pytest.fixture(scope="module")
def server(pyramids):
    server = Server(next(iter(pyramids.values())).out.parent)
    thread = threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.05}, daemon=True)
    thread.start()
    yield server
    server.shutdown()
    server.server_close()
    thread.join(5)


@pytest.fixture(scope="module")
def browser(server):
    webdriver = pytest.importorskip("selenium.webdriver")
    from selenium.webdriver.chrome.service import Service

    if not (os.path.exists(CHROMIUM) and os.path.exists(CHROMEDRIVER)):
        pytest.fail("no headless Chromium (Debian's chromium and chromium-driver)", pytrace=False)
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for flag in (
        "--headless=new", "--no-sandbox", "--disable-dev-shm-usage", "--force-device-scale-factor=1",
        "--force-color-profile=srgb", f"--window-size={VIEW[0]},{VIEW[1]}", "--hide-scrollbars",
        "--disable-background-networking", "--disable-component-update", "--disable-extensions",
        "--no-first-run", "--no-default-browser-check",
    ):
        options.add_argument(flag)
    # The browser is not under test: keep a sanitizer run's preloads out of it.
    env = {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "ASAN_OPTIONS", "UBSAN_OPTIONS")}
    service = Service(CHROMEDRIVER, env=env, log_output=subprocess.DEVNULL)
    driver = webdriver.Chrome(service=service, options=options)
    try:
        driver.set_script_timeout(20)
        # The window holds the browser's own bars too: size it so the page gets VIEW.
        inner = driver.execute_script("return [window.innerWidth, window.innerHeight]")
        size = driver.get_window_size()
        driver.set_window_size(size["width"] + VIEW[0] - inner[0], size["height"] + VIEW[1] - inner[1])
        yield driver
    finally:
        driver.quit()


IDLE = """
var v = window.viroved, z = Math.min(v.map.getZoom(), v.config.maxzoom);
if (v.tiles.isLoading()) return false;
var tiles = document.querySelectorAll('.viroved-tile');
for (var k = 0; k < tiles.length; k++) {
  var t = tiles[k];
  if (+t.getAttribute('data-z') !== z || (t.style.opacity !== '' && +t.style.opacity < 1)) return false;
  var images = t.getElementsByTagName('img');
  for (var m = 0; m < images.length; m++) if (!images[m].complete) return false;
}
return tiles.length > 0;
"""


def open_page(driver, server: Server, pyramid: Pyramid) -> None:
    driver.get(server.url + pyramid.page)
    driver.execute_script("window.moves = 0; viroved.map.on('moveend', function () { window.moves++; });")
    assert driver.execute_script("return [window.innerWidth, window.innerHeight]") == list(VIEW)
    settle(driver)


def settle(driver, moves_before: int | None = None) -> None:
    """Waits for the move to end, every tile of the current level to be in
    and opaque and the others gone, then for two frames to be painted."""
    from selenium.webdriver.support.ui import WebDriverWait

    wait = WebDriverWait(driver, 20, poll_frequency=0.05)
    if moves_before is not None:
        wait.until(lambda d: d.execute_script("return window.moves") > moves_before)
    wait.until(lambda d: d.execute_script(IDLE))
    driver.execute_async_script(
        "var done = arguments[0]; requestAnimationFrame(function () { requestAnimationFrame(done); });"
    )


def container_points(driver, points: list[tuple[float, float]]) -> list[list[float]]:
    """Where the map shows the points (x, y), unrounded (latLngToContainerPoint
    rounds to whole pixels)."""
    return driver.execute_script(
        "var m = viroved.map; return arguments[0].map(function (q) {"
        " var p = m.layerPointToContainerPoint(m.project(L.latLng(q[1], q[0])).subtract(m.getPixelOrigin()));"
        " return [p.x, p.y]; });", points)


def screen_and_expected(driver, pyramid: Pyramid) -> tuple[np.ndarray, np.ndarray, np.ndarray, int]:
    """The screenshot, the same view made from the tiles on disk, the mask of
    pixels not under a control (zoom buttons, readout, attribution), and the zoom."""
    from PIL import Image

    zoom = driver.execute_script("return viroved.map.getZoom()")
    k = min(zoom, pyramid.maxzoom)
    enlarge = 2 ** (zoom - k)
    level = pyramid.level(k)
    if enlarge > 1:
        level = level.repeat(enlarge, axis=0).repeat(enlarge, axis=1)
    # Where the map puts level k's top-left corner, asked in the raster's coordinates.
    (corner,) = container_points(driver, [(OX, pyramid.top(k))])
    assert all(abs(c - round(c)) < 1e-6 for c in corner), corner
    left, top = (round(c) for c in corner)
    shot = np.asarray(Image.open(io.BytesIO(driver.get_screenshot_as_png())).convert("RGB"))
    height, width = shot.shape[:2]
    expected = np.empty_like(shot)
    expected[:] = BACKGROUND
    # The part of the level on screen.
    y0, x0 = max(top, 0), max(left, 0)
    y1, x1 = min(top + level.shape[0], height), min(left + level.shape[1], width)
    if y0 < y1 and x0 < x1:
        part = level[y0 - top : y1 - top, x0 - left : x1 - left]
        opaque = part[..., 3] == 255
        assert np.all(opaque | (part[..., 3] == 0)), "the test's tiles are opaque or left out"
        expected[y0:y1, x0:x1][opaque] = part[..., :3][opaque]
    free = np.ones((height, width), bool)
    for x, y, w, h in driver.execute_script(
        "return Array.from(document.querySelectorAll('.leaflet-control')).map(function (e) {"
        " var r = e.getBoundingClientRect(); return [r.left, r.top, r.width, r.height]; });"
    ):
        free[max(int(y) - 1, 0) : int(y + h) + 2, max(int(x) - 1, 0) : int(x + w) + 2] = False
    return shot, expected, free, zoom


def assert_view_matches(driver, pyramid: Pyramid, rng: np.random.Generator) -> int:
    """The screenshot equals the tiles laid out; cells found by their
    coordinates show their own colour; the readout under the mouse names
    the point's coordinates and the cell's column and row."""
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.by import By

    shot, expected, free, zoom = screen_and_expected(driver, pyramid)
    difference = np.abs(shot.astype(int) - expected.astype(int)).max(axis=2)
    wrong = (difference > 0) & free
    assert not wrong.any(), (
        f"zoom {zoom}: {wrong.sum()} of {free.sum()} pixels differ (by up to {difference[wrong].max()}), "
        f"first at (x, y) = {tuple(np.argwhere(wrong)[0][::-1])}"
    )
    # Not a vacuous match: the view shows a good part of the grid.
    assert (np.any(expected != BACKGROUND, axis=2) & free).mean() > 0.02

    # Cells in view, away from the controls.
    x0, y1 = driver.execute_script(
        "var p = viroved.map.containerPointToLatLng([60, 60]); return [p.lng, p.lat];")
    x1, y0 = driver.execute_script(
        "var s = viroved.map.getSize(), p = viroved.map.containerPointToLatLng([s.x - 60, s.y - 60]);"
        " return [p.lng, p.lat];")
    if y0 > y1:  # south up
        y0, y1 = y1, y0
    i0, i1 = max(int((x0 - OX) // DX) + 1, 0), min(int((x1 - OX) // DX), pyramid.ni)
    j0, j1 = max(int((y0 - OY) // DY) + 1, 0), min(int((y1 - OY) // DY), pyramid.nj)
    assert i0 < i1 and j0 < j1, "the view misses the grid"
    cells = list(zip(rng.integers(i0, i1, 8).tolist(), rng.integers(j0, j1, 8).tolist()))
    points = container_points(driver, [(OX + (i + 0.5) * DX, OY + (j + 0.5) * DY) for i, j in cells])
    for (i, j), (px, py) in zip(cells, points):
        assert tuple(shot[int(py), int(px)]) == cell_colour(pyramid, zoom, i, j), (zoom, i, j)
    ActionChains(driver, duration=0).move_to_element_with_offset(
        driver.find_element(By.ID, "map"), round(px) - VIEW[0] // 2, round(py) - VIEW[1] // 2).perform()
    text = driver.execute_script("return document.querySelector('.viroved-readout').textContent")
    match = re.fullmatch(r"x (\S+)  y (\S+)  column (\d+)  row (\d+)  EPSG:32631", text)
    assert match, text
    x, y = float(match[1]), float(match[2])
    pixel = DX * 2.0 ** (pyramid.maxzoom - zoom), DY * 2.0 ** (pyramid.maxzoom - zoom)
    assert abs(x - (OX + (i + 0.5) * DX)) <= pixel[0] and abs(y - (OY + (j + 0.5) * DY)) <= pixel[1]
    assert (int(match[3]), int(match[4])) == (int((x - OX) // DX), int((OY + pyramid.nj * DY - y) // DY))
    return zoom


def cell_colour(pyramid: Pyramid, zoom: int, i: int, j: int) -> tuple[int, ...]:
    """The colour the level drawn at `zoom` gives cell (i, j): that of the cell
    its step samples, by rgba on the grid itself."""
    step = 2 ** (pyramid.maxzoom - min(zoom, pyramid.maxzoom))
    si, sj = i // step * step, j // step * step
    pixel = viroved.rgba(pyramid.z, COLOURS, LIMITS, nullvalue=float("nan"), block=(sj, sj + 1, si, si + 1))[0, 0]
    return tuple(int(c) for c in pixel[:3]) if pixel[3] else BACKGROUND


def test_page_shows_the_pyramid_where_its_coordinates_say(browser, server, pyramids):
    """Loaded, zoomed with the keyboard, the wheel and the API down to the
    finest level and past it, panned with the mouse: each view equals the
    tiles, and shows the raster's coordinates; no tile outside the grid is
    asked for."""
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.actions.wheel_input import ScrollOrigin
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys

    pyramid = pyramids["north-up"]
    open_page(browser, server, pyramid)
    map_element = browser.find_element(By.ID, "map")
    rng = np.random.default_rng(7)
    zooms = [assert_view_matches(browser, pyramid, rng)]  # fitted: the whole grid in view

    def act(action) -> None:
        before = browser.execute_script("return window.moves")
        action()
        settle(browser, before)
        zooms.append(assert_view_matches(browser, pyramid, rng))

    act(lambda: ActionChains(browser, duration=0).click(map_element).send_keys(Keys.SUBTRACT).perform())
    act(lambda: ActionChains(browser, duration=0).scroll_from_origin(ScrollOrigin.from_element(map_element, 100, 50), 0, -40).perform())
    act(lambda: ActionChains(browser, duration=0).send_keys(Keys.ADD).perform())
    # A drag needs the pointer's moves spread over frames.
    act(lambda: ActionChains(browser, duration=100).click_and_hold(map_element).move_by_offset(-60, -40)
        .move_by_offset(-120, -80).release().perform())
    # The south-east corner at the finest level, then enlarged past it.
    act(lambda: browser.execute_script(
        "viroved.map.setView([arguments[0], arguments[1]], arguments[2], {animate: false});",
        OY + 40 * DY, OX + (pyramid.ni - 60) * DX, pyramid.maxzoom))
    act(lambda: browser.execute_script("viroved.map.setZoom(arguments[0]);", pyramid.maxzoom + 2))
    assert zooms[1] == zooms[0] - 1 and zooms[2] > zooms[1] and zooms[3] == zooms[2] + 1
    assert zooms[-2:] == [pyramid.maxzoom, pyramid.maxzoom + 2]

    assert_only_tiles_there_asked(server, pyramid)


def test_page_shows_a_south_up_pyramid(browser, server, pyramids):
    """A pyramid whose levels have j = 0 at the top shows south up, in the
    same coordinates."""
    pyramid = pyramids["south-up"]
    open_page(browser, server, pyramid)
    rng = np.random.default_rng(8)
    zooms = [assert_view_matches(browser, pyramid, rng)]
    for zoom in (zooms[0] + 1, pyramid.maxzoom + 1):
        before = browser.execute_script("return window.moves")
        browser.execute_script(
            "viroved.map.setView([arguments[0], arguments[1]], arguments[2], {animate: false});",
            OY + 50 * DY, OX + 90 * DX, zoom)
        settle(browser, before)
        zooms.append(assert_view_matches(browser, pyramid, rng))
    assert zooms[1:] == [zooms[0] + 1, pyramid.maxzoom + 1]
    assert_only_tiles_there_asked(server, pyramid)


def assert_only_tiles_there_asked(server: Server, pyramid: Pyramid) -> None:
    """Every tile asked for exists: none outside the grid (the browser's own
    request for /favicon.ico aside)."""
    prefix = "/" + pyramid.page.split("/")[0] + "/"
    asked = [path for path, _ in server.requests if path.startswith(prefix) and path.endswith(".png")]
    asked = [path for path in asked if "/leaflet/" not in path]
    assert asked and [r for r in server.requests if r[1] != 200 and r[0] != "/favicon.ico"] == []
    assert all((pyramid.out.parent / path.lstrip("/")).is_file() for path in asked)


# The page without a browser: what it is built from.

TILEJSON = {
    "tilejson": "3.0.0", "tiles": ["{z}/{x}/{y}.png"], "minzoom": 0, "maxzoom": 2,
    "bounds": [0.0, 0.0, 1000.0, 600.0], "tile_size": 256, "width": 1000, "height": 600,
}


@pytest.mark.parametrize(
    "change, message",
    [
        pytest.param({"tiles": []}, "'tiles' must be a list of URL templates", id="no-tiles"),
        pytest.param({"tiles": ["{z}/{x}.png"]}, "'tiles' must be a list of URL templates", id="template-without-y"),
        pytest.param({"bounds": [0, 0, 1000]}, "'bounds' must be [x0, y0, x1, y1]", id="bounds-of-3"),
        pytest.param({"bounds": [1000, 0, 0, 600]}, "'bounds' must be [x0, y0, x1, y1]", id="bounds-reversed"),
        pytest.param({"bounds": [0, 0, float("nan"), 600]}, "'bounds' must be [x0, y0, x1, y1]", id="bounds-nan"),
        pytest.param({"maxzoom": -1}, "'maxzoom' must be an integer >= 0", id="maxzoom-negative"),
        pytest.param({"maxzoom": 1.5}, "'maxzoom' must be an integer >= 0", id="maxzoom-float"),
        pytest.param({"minzoom": 3}, "'maxzoom' must be an integer >= 3", id="minzoom-above-maxzoom"),
        pytest.param({"width": 0}, "'width' must be an integer >= 1", id="width-0"),
        pytest.param({"height": None}, "'height' must be an integer >= 1", id="height-missing"),
        pytest.param({"tile_size": 0}, "'tile_size' must be a positive integer", id="tile-size-0"),
        pytest.param({"origin": "left"}, "'origin' must be 'upper' or 'lower'", id="origin-unknown"),
    ],
)
def test_page_refuses_a_malformed_tilejson(tmp_path, change, message):
    with pytest.raises(ValueError, match=re.escape(message)):
        _page.write_page(tmp_path, {**TILEJSON, **change})
    assert not (tmp_path / "index.html").exists()


@pytest.mark.parametrize(
    "library, base",
    [
        (None, _page.LEAFLET),
        ("https://example.org/leaflet", "https://example.org/leaflet/"),
        ("../leaflet/", "../leaflet/"),
        (LEAFLET_DIR, "leaflet/"),
    ],
    ids=["default-cdn", "url", "relative-url", "local-folder"],
)
def test_page_loads_leaflet_from_the_library(tmp_path, library, base):
    if library == LEAFLET_DIR and not LEAFLET_DIR.is_dir():
        pytest.fail(f"no Leaflet in {LEAFLET_DIR}", pytrace=False)
    path = _page.write_page(tmp_path, TILEJSON, library=library)
    page = Path(path).read_text()
    assert path == str(tmp_path / "index.html")
    assert f'<script src="{base}leaflet.js"></script>' in page
    assert f'<link rel="stylesheet" href="{base}leaflet.css">' in page
    copied = sorted(p.name for p in (tmp_path / "leaflet").iterdir()) if base == "leaflet/" else []
    assert copied == (["images", "leaflet.css", "leaflet.js"] if base == "leaflet/" else [])


def test_page_library_folder_may_be_the_pages_own_copy(tmp_path):
    _page.write_page(tmp_path, TILEJSON, library=LEAFLET_DIR)
    page = Path(_page.write_page(tmp_path, TILEJSON, library=tmp_path / "leaflet")).read_text()
    assert '<script src="leaflet/leaflet.js"></script>' in page
    assert (tmp_path / "leaflet" / "leaflet.js").read_bytes() == (LEAFLET_DIR / "leaflet.js").read_bytes()


def test_page_library_folder_without_leaflet_is_refused(tmp_path):
    (tmp_path / "lib").mkdir()
    (tmp_path / "lib" / "leaflet.js").write_text("")
    with pytest.raises(ValueError, match=r"library folder .* lacks leaflet\.css"):
        _page.write_page(tmp_path, TILEJSON, library=tmp_path / "lib")


def test_page_escapes_what_tilejson_names(tmp_path):
    """A name or attribution holding markup stays text: the title is escaped,
    and the embedded JSON cannot end its script element."""
    hostile = "</script><script>alert(1)</script>&"
    page = Path(_page.write_page(tmp_path, {**TILEJSON, "name": hostile, "attribution": hostile})).read_text()
    assert page.count("<script") == 3  # Leaflet, the JSON, the page's own
    assert "<title>&lt;/script&gt;&lt;script&gt;alert(1)&lt;/script&gt;&amp;</title>" in page
    config = re.search(r'<script type="application/json" id="pyramid">(.*?)</script>', page, re.DOTALL)[1]
    assert json.loads(config)["name"] == hostile


def test_page_reads_tilejson_from_its_file(tmp_path):
    (tmp_path / "tiles.json").write_text(json.dumps({**TILEJSON, "crs": 'PROJCS["WGS 84 / UTM zone 31N",GEOGCS[]]'}))
    page = Path(_page.write_page(tmp_path, tmp_path / "tiles.json")).read_text()
    config = re.search(r'id="pyramid">(.*?)</script>', page, re.DOTALL)[1]
    assert json.loads(config)["crs"] == "WGS 84 / UTM zone 31N"
