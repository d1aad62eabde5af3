"""hillshade's references: a NumPy model of its arithmetic, and gdaldem
hillshade itself run by the system interpreter (Debian's python3-gdal).

Both work on a raster in image order (rows along j) with pixel sizes
(gt1, gt5), as GDAL does: `image_order` turns an [i, j] grid with signed
cell sizes into the north-up raster GDAL is given, and `from_image_order`
turns a raster-shaped result back into [i, j].
"""
from __future__ import annotations

import json
import math
import os
import subprocess
import tempfile
import textwrap
from pathlib import Path

import numpy as np

SYSTEM_PYTHON = "/usr/bin/python3"


def image_order(grid: np.ndarray, dx: float, dy: float) -> tuple[np.ndarray, list[float]]:
    """The raster GDAL reads (row 0 north, column 0 west) and its geotransform."""
    raster = grid[:: 1 if dx > 0 else -1, ::-1 if dy > 0 else 1].T
    return np.ascontiguousarray(raster), [0.0, abs(dx), 0.0, 0.0, 0.0, -abs(dy)]


def from_image_order(raster: np.ndarray, dx: float, dy: float) -> np.ndarray:
    return raster.T[:: 1 if dx > 0 else -1, ::-1 if dy > 0 else 1]


def model(grid: np.ndarray, dx: float, dy: float, *, azimuth=315.0, altitude=45.0, z_factor=1.0, nodata=None,
          algorithm="Horn", multidirectional=False, edges=False, dtype="uint8") -> np.ndarray:
    """hillshade's result, computed the way the module documents it, on the
    [i, j] grid itself (rows of the image are j; GDAL's pixel sizes dx, dy)."""
    r = np.asarray(grid).T.astype(np.float32)  # rows along j, columns along i
    rows, cols = r.shape
    bad = np.isnan(r)
    if nodata is not None:
        bad |= r == np.float32(nodata)
    ri, ci = np.arange(rows)[:, None], np.arange(cols)[None, :]
    edge_row = (ri == 0) | (ri == rows - 1)
    window, window_bad = [], []
    for a in (-1, 0, 1):
        for b in (-1, 0, 1):
            rr, cc = ri + a + 0 * ci, ci + b + 0 * ri
            row_in, col_in = (rr >= 0) & (rr < rows), (cc >= 0) & (cc < cols)
            rc, cc_ = np.clip(rr, 0, rows - 1), np.clip(cc, 0, cols - 1)
            rm, cm = np.clip(2 * rc - rr, 0, rows - 1), np.clip(2 * cc_ - cc, 0, cols - 1)
            v, m = r[rc, cc_], bad[rc, cc_]
            col_x = row_in & ~col_in & ~edge_row  # a missing column of an inner row: extrapolated
            row_x = ~row_in  # a missing row: extrapolated at the clamped column
            with np.errstate(all="ignore"):
                v = np.where(col_x, np.float32(2) * v - r[rc, cm], np.where(row_x, np.float32(2) * v - r[rm, cc_], v))
            window.append(v.astype(np.float32).astype(np.float64))
            window_bad.append(m | (col_x & bad[rc, cm]) | (row_x & bad[rm, cc_]))
    inner = (ri > 0) & (ri < rows - 1) & (ci > 0) & (ci < cols - 1)
    if edges:
        valid = ~bad & (rows >= 2) & (cols >= 2)
        window = [np.where(m, window[4], w) for w, m in zip(window, window_bad, strict=True)]
    else:
        valid = inner & ~np.logical_or.reduce(window_bad)
    w = window
    zt = algorithm == "ZevenbergenThorne"
    rad = math.pi / 180.0
    with np.errstate(all="ignore"):
        if zt:
            x, y = (w[3] - w[5]) * (1.0 / dx), (w[7] - w[1]) * (1.0 / dy)
        else:
            x = (((w[0] + w[3]) + w[3]) + w[6] - (((w[2] + w[5]) + w[5]) + w[8])) * (1.0 / dx)
            y = (((w[6] + w[7]) + w[7]) + w[8] - (((w[0] + w[1]) + w[1]) + w[2])) * (1.0 / dy)
        z = z_factor / (2.0 if zt else 8.0)
        sin_alt, cos_alt_z = math.sin(altitude * rad), math.cos(altitude * rad) * z
        xx = x * x + y * y
        inv = (np.float32(1) / np.sqrt((1.0 + z * z * xx).astype(np.float32))).astype(np.float64)
        if not multidirectional:
            c1 = 254.0 * math.cos(azimuth * rad) * cos_alt_z
            c2 = 254.0 * math.sin(azimuth * rad) * cos_alt_z
            c = (254.0 * sin_alt - (y * c1 - x * c2)) * inv
            shade = np.where(c <= 0, 1.0, 1.0 + c)
        else:
            s127, c127 = 127.0 * sin_alt, 127.0 * cos_alt_z
            cs = c127 * math.sin(225.0 * rad)
            lit = [np.where(t <= 0, 0.0, t) for t in (s127 + (x - y) * cs, s127 - x * c127, s127 + (x + y) * cs,
                                                       s127 - y * c127)]
            w225 = 0.5 * xx - x * y
            total = w225 * lit[0] + (x * x) * lit[1] + (xx - w225) * lit[2] + (y * y) * lit[3]
            shade = np.where(xx == 0, 1.0 + 254.0 * sin_alt, 1.0 + (total / xx) * inv)
        f = np.where(valid, shade, 0.0).astype(np.float32)
        if np.dtype(dtype) == np.float32:
            result = np.where(np.isnan(f), np.float32(0), np.minimum(f / np.float32(255), np.float32(1)))
        else:
            result = np.where(np.isnan(f), 0, np.clip(np.trunc(f + np.float32(0.5)), 0, 255)).astype(np.uint8)
    return result.T


GDAL_SCRIPT = textwrap.dedent("""
    import json, sys
    import numpy as np
    from osgeo import gdal
    gdal.UseExceptions()
    folder = sys.argv[1]
    cases = json.load(open(folder + "/cases.json"))
    rasters = np.load(folder + "/rasters.npz")
    kinds = {"float32": gdal.GDT_Float32, "float64": gdal.GDT_Float64, "int16": gdal.GDT_Int16,
             "int32": gdal.GDT_Int32, "uint8": gdal.GDT_Byte}
    results = {}
    for key, case in cases.items():
        raster = rasters[case["raster"]]
        src = gdal.GetDriverByName("MEM").Create("", raster.shape[1], raster.shape[0], 1, kinds[str(raster.dtype)])
        src.SetGeoTransform(case["transform"])
        band = src.GetRasterBand(1)
        band.WriteArray(raster)
        if case["nodata"] is not None:
            band.SetNoDataValue(float(case["nodata"]))
        out = gdal.DEMProcessing("", src, "hillshade", format="MEM", **case["options"])
        results[key] = out.GetRasterBand(1).ReadAsArray()
    np.savez(folder + "/results.npz", **results)
""")


# The system interpreter runs as it would for a user: not under the sanitizer
# runtime that the sanitizer stage preloads into the tests.
SYSTEM_ENV = {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "PYTHONMALLOC", "PYTHONPATH")}


def gdal_available() -> bool:
    try:
        probe = subprocess.run([SYSTEM_PYTHON, "-c", "import osgeo.gdal"], capture_output=True, env=SYSTEM_ENV)
    except OSError:
        return False
    return probe.returncode == 0


def gdaldem(rasters: dict[str, np.ndarray], cases: dict[str, dict]) -> dict[str, np.ndarray]:
    """gdaldem hillshade of each case, all in one run of the system
    interpreter: case = {"raster": name, "transform": six numbers,
    "nodata": None, a number or "nan", "options": DEMProcessing's keywords}."""
    with tempfile.TemporaryDirectory() as folder:
        np.savez(Path(folder) / "rasters.npz", **rasters)
        (Path(folder) / "cases.json").write_text(json.dumps(cases))
        subprocess.run([SYSTEM_PYTHON, "-c", GDAL_SCRIPT, folder], check=True, timeout=300, env=SYSTEM_ENV)
        with np.load(Path(folder) / "results.npz") as results:
            return {key: results[key] for key in results.files}
