"""The tile pyramid's page, as the README shows it (docs/tiles.png).

    .venv/bin/python examples/tiles_page.py [PNG] [--keep DIR]

Makes the pyramid of a synthetic 3000 x 2000 terrain (2 m cells in UTM zone
31N, the sea left out) with viroved.tiles, its page with Debian's Leaflet
(libjs-leaflet) copied beside it, serves the folder on 127.0.0.1, and takes
a screenshot in headless Chromium (Debian's chromium and chromium-driver,
selenium from PyPI: scripts/test.sh installs them), the whole grid in view, the
cursor over it so the readout shows its coordinates.
"""
from __future__ import annotations

import argparse
import functools
import http.server
import subprocess
import tempfile
import threading
import time
from pathlib import Path

import numpy as np

import viroved
from viroved import _page

LEAFLET = Path("/usr/share/javascript/leaflet")
ROOT = Path(__file__).resolve().parents[1]

# Elevations in metres: coastal greens to rock and snow.
LIMITS = np.array([0.0, 150.0, 400.0, 800.0, 1300.0, 1800.0])
COLOURS = np.array([
    [0.27, 0.55, 0.35, 1], [0.55, 0.72, 0.40, 1], [0.86, 0.82, 0.52, 1],
    [0.70, 0.52, 0.34, 1], [0.55, 0.45, 0.40, 1], [0.97, 0.97, 0.97, 1],
])


def terrain(ni: int = 3000, nj: int = 2000) -> np.ndarray:
    """Fractal hills [i, j] (i east, j north): random phases under a 1/f**2
    spectrum; the cells under sea level are left out (NaN)."""
    rng = np.random.default_rng(5)
    fi = np.fft.fftfreq(ni)[:, None]
    fj = np.fft.rfftfreq(nj)[None, :]
    f = np.hypot(fi, fj)
    f[0, 0] = 1.0
    spectrum = (rng.normal(size=f.shape) + 1j * rng.normal(size=f.shape)) / f**2.1
    spectrum[0, 0] = 0
    z = np.fft.irfft2(spectrum, s=(ni, nj))
    z = (z - np.percentile(z, 18)) / (z.max() - np.percentile(z, 18)) * 2000.0
    z[z < 0] = np.nan
    return z.astype(np.float32)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("png", nargs="?", type=Path, default=ROOT / "docs" / "tiles.png")
    parser.add_argument("--keep", type=Path, help="write the pyramid here and keep it")
    args = parser.parse_args()
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait

    scratch = None if args.keep else tempfile.TemporaryDirectory(prefix="viroved-tiles-")
    out = args.keep or Path(scratch.name)
    tilejson = viroved.tiles(
        terrain(), COLOURS, LIMITS, out, nullvalue=float("nan"), progress=False,
        ox=500000.0, oy=4100000.0, dx=2.0, dy=2.0, crs="EPSG:32631",
    )
    _page.write_page(out, tilejson, library=LEAFLET)

    class Quiet(http.server.SimpleHTTPRequestHandler):
        def log_message(self, format: str, *args: object) -> None:
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Quiet, directory=str(out)))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/lib/chromium/chromium"
    for flag in ("--headless=new", "--no-sandbox", "--force-device-scale-factor=1", "--force-color-profile=srgb",
                 "--hide-scrollbars", "--window-size=900,600"):
        options.add_argument(flag)
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver", log_output=subprocess.DEVNULL), options=options)
    try:
        inner = driver.execute_script("return [window.innerWidth, window.innerHeight]")
        size = driver.get_window_size()
        driver.set_window_size(size["width"] + 900 - inner[0], size["height"] + 600 - inner[1])
        driver.get(f"http://127.0.0.1:{server.server_address[1]}/index.html")
        WebDriverWait(driver, 20).until(lambda d: d.execute_script(
            "return !viroved.tiles.isLoading() && document.querySelectorAll('.viroved-tile img').length > 0"))
        ActionChains(driver).move_to_element_with_offset(driver.find_element(By.ID, "map"), 120, 40).perform()
        time.sleep(0.5)  # the tiles' fade-in
        driver.save_screenshot(str(args.png))
    finally:
        driver.quit()
        server.shutdown()
        server.server_close()
        if scratch is not None:
            scratch.cleanup()
    print(f"wrote {args.png}")


if __name__ == "__main__":
    main()
