"""palette(): matplotlib's colormaps and norms, and palette_file(): GDAL's
colour-relief files, as rgba's keywords. Each is compared with the program
users know: cmap(norm(z), bytes=True), and gdaldem color-relief itself."""
from __future__ import annotations

import math
import shutil
import subprocess
import sys

import matplotlib as mpl
import numpy as np
import pytest
import rasterio
from matplotlib import cbook, colors

import viroved


@pytest.fixture(scope="module")
def jacksboro():
    """A real DEM, int16 metres, with many cells on round bounds."""
    return cbook.get_sample_data("jacksboro_fault_dem.npz")["elevation"]


@pytest.fixture(scope="module")
def topobathy():
    """Topography and bathymetry, float32, from -1437 to 2205."""
    return cbook.get_sample_data("topobathy.npz")["topo"]


def matplotlib_bytes(z, cmap, norm):
    with np.errstate(invalid="ignore"):
        return cmap(norm(z), bytes=True)


def drawn(z, p):
    # rgba's rows are j, its columns i: z.T puts z's rows in the image's rows.
    return viroved.rgba(z.T, **p)


LISTED = colors.ListedColormap(["navy", "teal", "green", "olive", "tan", "brown", "white"])
BOUNDS = [300, 400, 500, 600, 700, 800, 900, 1000]
EXTREMES = mpl.colormaps["viridis"].with_extremes(under="red", over="white", bad="blue")

CASES = {
    # id: (grid, cmap, norm or None (autoscaled from the grid), a transform of the grid)
    "terrain-autoscaled": ("jacksboro", "terrain", None, None),
    "viridis_r-registered": ("jacksboro", "viridis_r", colors.Normalize(300, 900), None),
    "viridis-on-float64": ("jacksboro", "viridis", colors.Normalize(300, 900), lambda z: z + 0.25),
    "twoslope-topobathy": ("topobathy", "terrain", colors.TwoSlopeNorm(vcenter=0), None),
    "power": ("jacksboro", "viridis", colors.PowerNorm(0.5, 300, 900), None),
    "log-negatives-bad": ("topobathy", "viridis", colors.LogNorm(1, 2000), None),
    "symlog": ("topobathy", "coolwarm", colors.SymLogNorm(10, vmin=-1500, vmax=1500), None),
    "under-over-opaque-bad": ("topobathy", EXTREMES, colors.Normalize(-500, 1000), "nan-rows"),
    "clipping-norm": ("topobathy", EXTREMES, colors.Normalize(-500, 1000, clip=True), "nan-rows"),
    "boundary-listed-int16": ("jacksboro", LISTED, colors.BoundaryNorm(BOUNDS, LISTED.N), None),
    "boundary-listed-int32": ("jacksboro", LISTED, colors.BoundaryNorm(BOUNDS, LISTED.N), lambda z: z.astype(np.int32)),
    "boundary-extend-both": ("jacksboro", "terrain", colors.BoundaryNorm(BOUNDS, 256, extend="both"), None),
    "boundary-float-bounds": ("topobathy", LISTED, colors.BoundaryNorm(np.linspace(-1000, 2000, 8), 7), None),
}


@pytest.mark.parametrize("case", CASES)
def test_rgba_gives_matplotlibs_bytes(case, request):
    name, cmap, norm, change = CASES[case]
    z = request.getfixturevalue(name)
    if change == "nan-rows":
        z = z.copy()
        z[:5] = np.nan
    elif change is not None:
        z = change(z)
    p = viroved.palette(cmap, norm, data=z)
    cmap = mpl.colormaps[cmap] if isinstance(cmap, str) else cmap
    want = matplotlib_bytes(z, cmap, norm or colors.Normalize(z.min(), z.max()))
    np.testing.assert_array_equal(drawn(z, p), want)


def test_values_on_boundaries_take_matplotlibs_class(jacksboro):
    # The drawing functions' classes are closed above, matplotlib's below: the
    # limits sit just under each bound. The DEM hits every bound.
    assert np.isin(BOUNDS, jacksboro).all()
    norm = colors.BoundaryNorm(BOUNDS, LISTED.N)
    p = viroved.palette(LISTED, norm)
    z = np.array([[299, 300, 399, 400, 999, 1000, 1001]], np.int16)
    np.testing.assert_array_equal(drawn(z, p), matplotlib_bytes(z, LISTED, norm))
    # NaN takes the colour BoundaryNorm gives it (the top one): an opaque row.
    assert p["stepped"] and "nullvalue" not in p


def test_nan_is_left_out_when_the_bad_colour_is_transparent(topobathy):
    z = np.array([[np.nan, 0.0]], np.float32)
    p = viroved.palette("terrain", colors.Normalize(-1, 1))
    assert math.isnan(p["nullvalue"])
    np.testing.assert_array_equal(drawn(z, p)[0, 0], [0, 0, 0, 0])


def test_smooth_mixes_the_table_colours_placed_at_class_middles(topobathy):
    cmap, norm = mpl.colormaps["terrain"], colors.TwoSlopeNorm(vcenter=0, vmin=-1500, vmax=2500)
    p = viroved.palette(cmap, norm, smooth=True)
    assert not p["stepped"]
    table = cmap(np.arange(cmap.N), bytes=True).astype(int)
    middles = norm.inverse((np.arange(cmap.N) + 0.5) / cmap.N).astype(np.float32)[None, :]
    assert np.abs(drawn(middles, p).astype(int) - table).max() <= 1
    # Elsewhere each colour lies between those of its neighbouring classes.
    got = drawn(topobathy, p).astype(int)
    k = np.clip(np.floor(norm(topobathy) * cmap.N - 0.5).astype(int), 0, cmap.N - 1)
    lo, hi = table[k], table[np.minimum(k + 1, cmap.N - 1)]
    assert (got >= np.minimum(lo, hi) - 1).all() and (got <= np.maximum(lo, hi) + 1).all()


def test_autoscaling_leaves_the_callers_norm_alone(topobathy):
    norm = colors.TwoSlopeNorm(vcenter=0)
    viroved.palette("terrain", norm, data=topobathy)
    assert norm.vmin is None and norm.vmax is None


@pytest.mark.parametrize(
    ("args", "kwargs", "error", "text"),
    [
        (("no-such-map",), {}, ValueError, "'no-such-map' is not a registered matplotlib colormap"),
        ((42,), {}, TypeError, "cmap must be a matplotlib Colormap or its name, not int"),
        (("viridis", "linear"), {}, TypeError, "norm must be a matplotlib.colors.Normalize, not str"),
        (("viridis",), {}, ValueError, "the norm has no vmin or vmax"),
        (("viridis", colors.TwoSlopeNorm(0)), {}, ValueError, "TwoSlopeNorm(vmin=..., vmax=...)"),
        (("viridis",), {"data": np.full(3, np.nan)}, ValueError, "data has no finite value"),
        ((LISTED, colors.BoundaryNorm(BOUNDS, 7)), {"smooth": True}, ValueError, "not a BoundaryNorm"),
    ],
    ids=["unknown-name", "not-a-colormap", "not-a-norm", "no-limits", "no-limits-twoslope", "all-nan", "smooth-boundary"],
)
def test_palette_refusals(args, kwargs, error, text):
    with pytest.raises(error, match="^palette\\(\\): ") as info:
        viroved.palette(*args, **kwargs)
    assert text in str(info.value)


def test_without_matplotlib_the_error_says_how_to_install(monkeypatch):
    monkeypatch.setitem(sys.modules, "matplotlib", None)
    with pytest.raises(ImportError, match=r"pip install 'viroved\[maps\]'"):
        viroved.palette("viridis", colors.Normalize(0, 1))


# --- GDAL colour-relief files --------------------------------------------------

RELIEF = """\
# jacksboro, in metres: every separator gdaldem takes; the DEM reaches below 5% and above 1100
nv 0 0 0 0
5% 20,80,20
300:60:120:40:255
25%\t120 160 60
500 yellow
640 90 60 30 128
750 Brown
90% 200 200 200 200
1100 white
"""
NODATA = -32768


@pytest.fixture(scope="module")
def relief_dem(tmp_path_factory, jacksboro):
    """The DEM as a GeoTIFF with nodata cells and cells beyond the table."""
    z = jacksboro.copy()
    z[10:20, 30:60] = NODATA
    z[0, :50] = 100
    z[1, :50] = 1200
    path = tmp_path_factory.mktemp("relief") / "dem.tif"
    with rasterio.open(
        path, "w", driver="GTiff", width=z.shape[1], height=z.shape[0], count=1, dtype="int16", nodata=NODATA,
        transform=rasterio.Affine(1 / 1200, 0, -84.41, 0, -1 / 1200, 36.73),
    ) as f:
        f.write(z, 1)
    colours = path.with_name("colours.txt")
    colours.write_text(RELIEF)
    return path, colours, z


@pytest.mark.parametrize(("mode", "option"), [("interpolate", []), ("nearest", ["-nearest_color_entry"])])
def test_palette_file_gives_gdaldems_colours(relief_dem, mode, option):
    path, colours, z = relief_dem
    out = path.with_name(f"gdaldem-{mode}.tif")
    gdaldem = shutil.which("gdaldem")
    assert gdaldem, "gdaldem (Debian's gdal-bin) is missing: scripts/test.sh installs it"
    subprocess.run([gdaldem, "color-relief", "-q", "-alpha", *option, str(path), str(colours), str(out)], check=True)
    with rasterio.open(out) as f:
        want = np.moveaxis(f.read(), 0, -1)
    p = viroved.palette_file(colours, data=z, nodata=NODATA, mode=mode)
    got = drawn(z, p)
    assert np.abs(got.astype(int) - want).max() <= 1
    assert (got[z == NODATA] == 0).all()


def test_exact_mode_colours_each_entrys_value_alone(relief_dem):
    # Debian's gdaldem (GDAL 3.6) matches only the first entry with
    # -exact_color_entry; this is the rule its documentation states.
    _, colours, z = relief_dem
    p = viroved.palette_file(colours, data=z, nodata=NODATA, mode="exact")
    table = viroved.palette_file(colours, data=z, nodata=NODATA)
    want = np.zeros((*z.shape, 4), np.uint8)
    for value, rgb in reversed(list(zip(table["values"], table["rgb"]))):  # the first of equal values wins
        want[z == value] = np.round(rgb * 255)
    assert (want[..., 3] > 0).sum() > 1000  # the DEM hits the entries
    np.testing.assert_array_equal(drawn(z, p), want)


def write(tmp_path, text):
    path = tmp_path / "colours.txt"
    path.write_text(text)
    return path


@pytest.mark.parametrize(
    ("text", "values", "rgb255", "nullvalue"),
    [
        ("10 1 2 3\n-5 4 5 6 7\n", [-5, 10], [[4, 5, 6, 7], [1, 2, 3, 255]], None),
        ("# c\n/ c\n1\n0,red\n1:Gray\n2\tbrown\n", [0, 1, 2], [[255, 0, 0, 255], [191, 191, 191, 255], [191, 127, 63, 255]], None),
        ("nv 0 0 0 0\n0 1 1 1\n", [0], [[1, 1, 1, 255]], "nan"),
        ("0% 0 0 0\n50% 9 9 9\n100% 255 255 255\n", [-2, 3, 8], [[0, 0, 0, 255], [9, 9, 9, 255], [255] * 4], None),
    ],
    ids=["reordered-alpha", "separators-comments-names", "nv", "percentages"],
)
def test_palette_file_reads(tmp_path, text, values, rgb255, nullvalue):
    data = np.array([np.nan, -2.0, 8.0])
    p = viroved.palette_file(write(tmp_path, text), data=data)
    np.testing.assert_array_equal(p["values"], values)
    np.testing.assert_array_equal(p["rgb"] * 255, rgb255)
    assert p["stepped"] is False
    if nullvalue is None:
        assert "nullvalue" not in p
    else:
        assert math.isnan(p["nullvalue"])


@pytest.mark.parametrize(
    ("text", "kwargs", "error"),
    [
        ("50% 1 2 3\n", {}, "gives percentages: pass data="),
        ("150% 1 2 3\n", {"data": [1, 2]}, "percentage 150% is outside 0-100%"),
        ("0 pink\n", {}, "line 1 of"),
        ("0 0 0 0\n1 300 -5 0\n", {}, "components must be 0-255, not (300, -5, 0, 255)"),
        ("# nothing\n", {}, "holds no colour entry"),
        ("0 1 2 3\n", {"mode": "closest"}, "mode must be 'interpolate', 'nearest' or 'exact'"),
    ],
    ids=["percent-without-data", "percent-out-of-range", "unknown-name", "component-out-of-range", "empty", "unknown-mode"],
)
def test_palette_file_refusals(tmp_path, text, kwargs, error):
    with pytest.raises(ValueError, match="^palette_file\\(\\): ") as info:
        viroved.palette_file(write(tmp_path, text), **kwargs)
    assert error in str(info.value)
