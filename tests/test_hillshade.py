"""hillshade: gdaldem hillshade's values on [i, j] grids.

Against gdaldem itself (GDAL 3.6, run once for all cases by the system
interpreter) on synthetic grids and matplotlib's two sample DEMs: identical
bytes on at least 99.9% of the cells, the rest within 1. Against the NumPy
model (support/relief.py), bit for bit, where gdaldem cannot say or a
layout, a type or a thread count is what varies. Then the result's layout,
`out`, the errors, Ctrl-C, and every SIMD target.
"""
from __future__ import annotations

import inspect
import os
import subprocess
import sys
import textwrap

import numpy as np
import pytest
from support import relief

import viroved

MATCH = 0.999  # share of cells whose byte equals gdaldem's; the rest within 1


def terrain(ni: int, nj: int, seed: int, dtype=np.float32) -> np.ndarray:
    """Relief with slopes in every direction, flats and noise, [i, j]."""
    rng = np.random.default_rng(seed)
    x, y = np.meshgrid(np.linspace(0, 6, ni), np.linspace(0, 4, nj), indexing="ij")
    z = 400 * np.sin(x) * np.cos(y) + 90 * np.sin(3 * x + 2 * y) + 1000 + rng.normal(0, 4, (ni, nj))
    z[ni // 3: ni // 3 + 6, nj // 2: nj // 2 + 5] = 1000.0  # a flat
    return z.astype(dtype)


def sample_dem(name: str) -> np.ndarray:
    cbook = pytest.importorskip("matplotlib.cbook")
    data = cbook.get_sample_data(name)
    if name == "jacksboro_fault_dem.npz":
        return data["elevation"][::-1].T  # int16, north-up rows: [i, j] with j north
    return data["topo"].T  # float32, rows from the south (latitude ascending): [i, j] with j north


def holes(grid: np.ndarray, value: float, seed: int, share: float = 0.01) -> np.ndarray:
    grid = grid.copy()
    rng = np.random.default_rng(seed)
    grid[rng.random(grid.shape) < share] = value
    grid[5:9, 7:12] = value  # a block, and its rim of cells next to nodata
    return grid


# name: (grid, dx, dy, hillshade's keywords); nodata=None with NaN cells is
# gdaldem with NaN as the band's nodata.
def gdal_cases() -> dict[str, tuple]:
    t = terrain(160, 130, 1)
    jacksboro = sample_dem("jacksboro_fault_dem.npz")
    topobathy = sample_dem("topobathy.npz")
    cases = {
        "horn": (t, 30.0, 30.0, {}),
        "horn-light-z": (t, 25.0, 40.0, dict(azimuth=100.0, altitude=30.0, z_factor=2.5)),
        "zt": (t, 30.0, 30.0, dict(algorithm="ZevenbergenThorne")),
        "multi": (t, 30.0, 30.0, dict(multidirectional=True)),
        "zt-multi-edges": (t, 30.0, 20.0, dict(algorithm="ZevenbergenThorne", multidirectional=True, edges=True)),
        "edges": (t, 30.0, 30.0, dict(edges=True)),
        "multi-edges": (t, 30.0, 30.0, dict(multidirectional=True, edges=True, altitude=60.0)),
        "dy-negative": (t, 30.0, -30.0, {}),
        "dx-negative-edges": (t, -30.0, 45.0, dict(edges=True, azimuth=200.0)),
        "fortran": (np.asfortranarray(t), 30.0, 30.0, dict(edges=True)),
        "float64": (t.astype(np.float64), 30.0, 30.0, dict(multidirectional=True)),
        "nodata": (holes(t, -9999.0, 2), 30.0, 30.0, dict(nodata=-9999.0)),
        "nodata-edges": (holes(t, -9999.0, 3), 30.0, 30.0, dict(nodata=-9999.0, edges=True)),
        "nan": (holes(t, np.nan, 4), 30.0, 30.0, {}),
        "nan-edges-zt": (holes(t, np.nan, 5), 30.0, 30.0, dict(edges=True, algorithm="ZevenbergenThorne")),
        "tiny-edges": (t[:2, :5], 30.0, 30.0, dict(edges=True)),
        "jacksboro": (jacksboro, 75.0, 92.6, {}),
        "jacksboro-multi-edges": (jacksboro, 75.0, 92.6, dict(multidirectional=True, edges=True, z_factor=3.0)),
        "jacksboro-zt": (jacksboro, 75.0, 92.6, dict(algorithm="ZevenbergenThorne", azimuth=45.0)),
        "topobathy": (topobathy, 1500.0, 1800.0, dict(edges=True)),
        "topobathy-multi": (topobathy, 1500.0, 1800.0, dict(multidirectional=True, z_factor=10.0)),
    }
    return cases


GDAL_OPTIONS = {"azimuth": "azimuth", "altitude": "altitude", "z_factor": "zFactor", "algorithm": "alg",
                "multidirectional": "multiDirectional", "edges": "computeEdges"}


@pytest.fixture(scope="module")
def gdal_results():
    if not relief.gdal_available():
        pytest.skip("gdaldem needs Debian's python3-gdal in /usr/bin/python3 (scripts/test.sh installs it)")
    cases = gdal_cases()
    rasters, runs = {}, {}
    for name, (grid, dx, dy, kw) in cases.items():
        raster, transform = relief.image_order(grid, dx, dy)
        rasters[name] = raster
        nodata = kw.get("nodata", "nan" if np.issubdtype(grid.dtype, np.floating) else None)
        options = {GDAL_OPTIONS[k]: v for k, v in kw.items() if k in GDAL_OPTIONS}
        runs[name] = {"raster": name, "transform": transform, "nodata": nodata, "options": options}
    return cases, relief.gdaldem(rasters, runs)


@pytest.mark.parametrize("name", [
    "horn", "horn-light-z", "zt", "multi", "zt-multi-edges", "edges", "multi-edges", "dy-negative",
    "dx-negative-edges", "fortran", "float64", "nodata", "nodata-edges", "nan", "nan-edges-zt", "tiny-edges",
    "jacksboro", "jacksboro-multi-edges", "jacksboro-zt", "topobathy", "topobathy-multi"])
def test_matches_gdaldem(gdal_results, name):
    cases, results = gdal_results
    grid, dx, dy, kw = cases[name]
    ours = viroved.hillshade(grid, dx, dy, **kw)
    theirs = relief.from_image_order(results[name], dx, dy)
    assert ours.shape == grid.shape and ours.dtype == np.uint8
    difference = ours.astype(int) - theirs
    assert np.abs(difference).max() <= 1
    assert np.count_nonzero(difference) <= (1 - MATCH) * difference.size, np.count_nonzero(difference)
    assert np.array_equal(ours == 0, theirs == 0)  # nodata and the border, exactly
    # The same bits as the model, which states how.
    assert np.array_equal(ours, relief.model(grid, dx, dy, **kw))


# --- against the model --------------------------------------------------------

OPTIONS = {
    "horn": {},
    "zt-multi": dict(algorithm="ZevenbergenThorne", multidirectional=True, azimuth=10.0),
    "edges-nodata": dict(edges=True, nodata=7.0, z_factor=40.0),
    "multi-edges-nodata": dict(multidirectional=True, edges=True, nodata=-3.0, altitude=80.0, z_factor=30.0),
}


@pytest.mark.parametrize("dtype", ["f4", "f8", "i1", "u1", "i2", "i4", "?"])
@pytest.mark.parametrize("options", OPTIONS.values(), ids=OPTIONS.keys())
def test_every_grid_type_as_the_model(dtype, options):
    grid = (terrain(37, 29, 6) / 60).astype(dtype)
    assert np.array_equal(viroved.hillshade(grid, 2.0, -3.0, **options), relief.model(grid, 2.0, -3.0, **options))


LAYOUTS = {
    "C": lambda z: np.ascontiguousarray(z),
    "F": lambda z: np.asfortranarray(z),
    "north-up view": lambda z: np.ascontiguousarray(z.T[::-1])[::-1].T,  # i contiguous, j reversed
    "reversed i": lambda z: np.ascontiguousarray(z[::-1])[::-1],
    "every other cell": lambda z: np.repeat(np.repeat(z, 2, 0), 3, 1)[::2, ::3],
    "both reversed": lambda z: np.ascontiguousarray(z.T[::-1, ::-1])[::-1, ::-1].T,
}


@pytest.mark.parametrize("layout", LAYOUTS.values(), ids=LAYOUTS.keys())
@pytest.mark.parametrize("dtype", [np.uint8, np.float32], ids=["uint8", "float32"])
def test_layouts_give_the_model_and_empty_likes_layout(layout, dtype):
    base = holes(terrain(41, 23, 7), np.nan, 8)
    grid = layout(base)
    options = dict(edges=True, multidirectional=True, dtype=dtype)
    result = viroved.hillshade(grid, 3.0, 3.0, **options)
    assert np.array_equal(result, relief.model(base, 3.0, 3.0, **options))
    like = np.empty_like(grid)
    assert (result.flags.c_contiguous, result.flags.f_contiguous) == (like.flags.c_contiguous, like.flags.f_contiguous)


def test_float32_is_the_shade_before_the_byte_conversion():
    grid = holes(terrain(50, 40, 9), -1.0, 10)
    shade = viroved.hillshade(grid, 5.0, 5.0, nodata=-1.0, dtype=np.float32)
    bytes_ = viroved.hillshade(grid, 5.0, 5.0, nodata=-1.0)
    assert shade.dtype == np.float32 and 0.0 <= shade.min() and shade.max() <= 1.0
    assert np.array_equal(shade == 0, bytes_ == 0)
    # bytes = trunc(255 s + 0.5), to the float32 rounding of s = v / 255
    assert np.abs(np.trunc(shade.astype(np.float64) * 255 + 0.5) - bytes_).max() <= 1


@pytest.mark.parametrize("shape", [(0, 4), (3, 0), (1, 1), (1, 6), (6, 1), (2, 2), (2, 7), (3, 3)])
@pytest.mark.parametrize("edges", [False, True], ids=["no-edges", "edges"])
def test_small_grids(shape, edges):
    grid = terrain(*shape, 11) if 0 not in shape else np.zeros(shape, np.float32)
    result = viroved.hillshade(grid, 1.0, 1.0, edges=edges, z_factor=100.0)
    assert result.shape == shape
    if 0 not in shape:
        assert np.array_equal(result, relief.model(grid, 1.0, 1.0, edges=edges, z_factor=100.0))


def test_numeric_nodata_and_nan_both_count():
    grid = holes(holes(terrain(30, 30, 12), np.nan, 13), 5.0, 14)
    for edges in (False, True):
        result = viroved.hillshade(grid, 1.0, 1.0, nodata=5.0, edges=edges)
        assert np.array_equal(result, relief.model(grid, 1.0, 1.0, nodata=5.0, edges=edges))
        assert not result[np.isnan(grid) | (grid == 5.0)].any()


def test_infinite_cells_give_zero_not_garbage():
    grid = terrain(20, 20, 15)
    grid[10, 10] = np.inf
    result = viroved.hillshade(grid, 1.0, 1.0)
    assert np.array_equal(result, relief.model(grid, 1.0, 1.0))
    around = result[9:12, 9:12].copy()
    around[1, 1] = 0  # Horn's window leaves its centre out: the infinite cell's own shade is finite
    assert not around.any()


def test_threads_give_the_same_bits():
    grid = holes(terrain(700, 300, 16), np.nan, 17)  # several threads' worth of cells
    one = viroved.hillshade(grid, 10.0, 10.0, edges=True, threads=1)
    for threads in (2, 3, None):
        assert np.array_equal(viroved.hillshade(grid, 10.0, 10.0, edges=True, threads=threads), one)
    assert np.array_equal(one, relief.model(grid, 10.0, 10.0, edges=True))


# --- out -------------------------------------------------------------------------


@pytest.mark.parametrize("order", ["C", "F"])
def test_out_is_filled_and_returned(order):
    grid = terrain(30, 20, 18)
    out = np.full(grid.shape, 7, np.float32, order=order)
    assert viroved.hillshade(grid, 1.0, 1.0, dtype="float32", out=out) is out
    assert np.array_equal(out, relief.model(grid, 1.0, 1.0, dtype="float32"))
    strided = np.full((60, 40), 9, np.uint8)
    assert viroved.hillshade(grid, 1.0, 1.0, out=strided[::2, ::2]) is not None
    assert np.array_equal(strided[::2, ::2], relief.model(grid, 1.0, 1.0)) and (strided[1::2] == 9).all()


def out_refusals(grid):
    readonly = np.zeros(grid.shape, np.uint8)
    readonly.flags.writeable = False
    return {
        "shape": (np.zeros((4, 3), np.uint8), "its shape is (4, 3)"),
        "dimensions": (np.zeros((3, 4, 1), np.uint8), "it has 3 dimensions"),
        "dtype": (np.zeros(grid.shape, np.float32), "it holds float32"),
        "read-only": (readonly, "it is read-only"),
        "the grid itself": (grid.view(np.uint8)[:, ::4], "it shares memory with the grid"),
    }


@pytest.mark.parametrize("case", ["shape", "dimensions", "dtype", "read-only", "the grid itself"])
def test_out_refused_before_anything_is_written(case):
    grid = terrain(3, 4, 19)
    out, found = out_refusals(grid)[case]
    before, kept = out.copy(), grid.copy()
    with pytest.raises(ValueError) as e:
        viroved.hillshade(grid, 1.0, 1.0, out=out)
    assert str(e.value) == f"hillshade(): 'out' must be a writable uint8 array of shape (3, 4); {found}"
    assert np.array_equal(out, before) and np.array_equal(grid, kept)


# --- errors ------------------------------------------------------------------------

ERRORS = {
    "dx zero": (dict(dx=0.0), ValueError, "hillshade(): dx must be a finite non-zero number, not 0.0"),
    "dy nan": (dict(dy=float("nan")), ValueError, "hillshade(): dy must be a finite non-zero number, not nan"),
    "azimuth inf": (dict(azimuth=float("inf")), ValueError, "hillshade(): azimuth must be a finite number, not inf"),
    "altitude nan": (dict(altitude=float("nan")), ValueError,
                     "hillshade(): altitude must be a finite number, not nan"),
    "z_factor -inf": (dict(z_factor=-float("inf")), ValueError,
                      "hillshade(): z_factor must be a finite number, not -inf"),
    "algorithm": (dict(algorithm="horn"), ValueError,
                  "hillshade() argument 'algorithm' must be 'Horn' or 'ZevenbergenThorne', not 'horn'"),
    "algorithm type": (dict(algorithm=1), TypeError,
                       "hillshade() argument 'algorithm' must be str, not int"),
    "dtype": (dict(dtype=np.float64), ValueError,
              "hillshade() argument 'dtype' must be numpy.uint8 or numpy.float32, not float64"),
    "threads": (dict(threads=0), ValueError, "hillshade(): threads must be None or at least 1, not 0"),
    "dx type": (dict(dx="1"), TypeError, "must be real number, not str"),
    "grid dimensions": (dict(array=np.zeros((2, 2, 2), np.float32)), ValueError,
                        "Buffer has wrong number of dimensions (expected 2, got 3)"),  # the note names 'array'
    "grid type": (dict(array=np.zeros((3, 3), np.complex64)), TypeError,
                  "hillshade() argument 'array' must be an array of float32, float64, int8, uint8 (or bool), int16 "
                  "or int32, not one of format 'Zf'"),
}


@pytest.mark.parametrize("case", ERRORS.values(), ids=ERRORS.keys())
def test_errors_name_the_parameter(case):
    changes, kind, message = case
    args = dict(array=terrain(4, 4, 20), dx=1.0, dy=1.0) | changes
    with pytest.raises(kind) as e:
        viroved.hillshade(**args)
    assert message in str(e.value)


def test_docstring_and_signature():
    assert str(inspect.signature(viroved.hillshade)) == (
        "(array, dx, dy, *, azimuth=315.0, altitude=45.0, z_factor=1.0, nodata=None, algorithm='Horn', "
        "multidirectional=False, edges=False, dtype='uint8', out=None, threads=None)")
    doc = viroved.hillshade.__doc__
    assert "gdaldem hillshade" in doc and "\n  algorithm: " in doc and "\n  threads: " in doc


# --- Ctrl-C ------------------------------------------------------------------------

INTERRUPTED = textwrap.dedent("""
    import os, signal, threading, time
    import numpy as np
    import viroved
    n = 100_000  # a minute of shading or more; the grid and `out` take no memory (zero strides)
    grid = np.broadcast_to(np.float32(1), (n, n))
    out = np.lib.stride_tricks.as_strided(np.zeros(1, np.uint8), (n, n), (0, 0), writeable=True)
    sent = []
    def interrupt():
        time.sleep(0.5)
        sent.append(time.monotonic())
        os.kill(os.getpid(), signal.SIGINT)
    threading.Thread(target=interrupt).start()
    try:
        viroved.hillshade(grid, 1.0, 1.0, out=out, threads=2, multidirectional=True)
        print("finished")
    except KeyboardInterrupt:
        print("interrupted", time.monotonic() - sent[0])
    print("after", int(viroved.hillshade(np.ones((3, 3), np.float32), 1.0, 1.0)[1, 1]))
""")


def test_ctrl_c_stops_it_soon():
    r = subprocess.run([sys.executable, "-c", INTERRUPTED], capture_output=True, text=True, timeout=120)
    assert r.returncode == 0, r.stderr
    lines = r.stdout.split("\n")
    assert lines[0].startswith("interrupted"), r.stdout
    assert float(lines[0].split()[1]) < 0.5  # polled every 20 ms; the machine's cores may be shared
    assert lines[1] == "after 181"


# --- SIMD targets ------------------------------------------------------------------

TARGET_CHECK = textwrap.dedent("""
    import sys, numpy as np, viroved
    sys.path.insert(0, sys.argv[1])
    from support import relief
    from test_hillshade import OPTIONS, holes, terrain
    grid = holes(terrain(67, 45, 21), np.nan, 22)
    for layout in (grid, np.asfortranarray(grid)):
        for options in OPTIONS.values():
            for dtype in ("uint8", "float32"):
                ours = viroved.hillshade(layout, 3.0, -2.0, dtype=dtype, **options)
                assert np.array_equal(ours, relief.model(grid, 3.0, -2.0, dtype=dtype, **options)), options
    print(viroved.simd_target())
""")


def simd_targets() -> list[str]:
    return viroved.simd_targets() if hasattr(viroved, "simd_targets") else []


@pytest.mark.parametrize("target", simd_targets() or [None])
def test_every_simd_target_gives_the_model(target):
    if target is None:
        pytest.skip("this build has no simd_targets(): the dispatched target is what the other tests run")
    tests = os.path.dirname(os.path.abspath(__file__))
    r = subprocess.run([sys.executable, "-c", TARGET_CHECK, tests], capture_output=True, text=True, timeout=120,
                       env=os.environ | {"VIROVED_SIMD": target}, cwd=tests)
    assert r.returncode == 0, r.stderr
    assert r.stdout.strip() == target
