"""The round trip of docs/geotiff.md: a GeoTIFF read with rasterio, placed
with grid, shaded with hillshade, coloured with a matplotlib palette and
saved as a PNG lies on matplotlib's imshow of the same file pixel for pixel."""
from __future__ import annotations

import matplotlib
import matplotlib.image
import numpy as np
import pytest
import rasterio
from matplotlib import cbook, colors
from matplotlib.backends.backend_agg import FigureCanvasAgg
from matplotlib.figure import Figure

import viroved

NODATA = -32768
NORM = colors.Normalize(200, 1100)


@pytest.fixture(scope="module")
def geotiff(tmp_path_factory):
    """matplotlib's sample DEM as a north-up GeoTIFF with a hole of nodata."""
    dem = cbook.get_sample_data("jacksboro_fault_dem.npz")
    z = dem["elevation"].copy()
    z[100:130, 200:260] = NODATA
    transform = rasterio.Affine(float(dem["dx"]), 0, float(dem["xmin"]), 0, -float(dem["dy"]), float(dem["ymin"]))
    path = tmp_path_factory.mktemp("geotiff") / "dem.tif"
    with rasterio.open(
        path, "w", driver="GTiff", width=z.shape[1], height=z.shape[0], count=1, dtype="int16", nodata=NODATA,
        transform=transform, crs="EPSG:4326",
    ) as f:
        f.write(z, 1)
    return path


def render(layer, extent, shape, **kwargs):
    """matplotlib's Agg picture of one imshow layer, one raster cell a pixel."""
    dpi = 100
    fig = Figure(figsize=(shape[1] / dpi, shape[0] / dpi), dpi=dpi)
    FigureCanvasAgg(fig)
    ax = fig.add_axes((0, 0, 1, 1))
    ax.set_axis_off()
    ax.imshow(layer, extent=extent, interpolation="nearest", **kwargs)
    fig.canvas.draw()
    return np.asarray(fig.canvas.buffer_rgba()).copy()


def test_the_png_lies_on_matplotlibs_imshow_of_the_file(geotiff, tmp_path):
    from PIL import Image

    with rasterio.open(geotiff) as f:
        raster, transform, nodata, b = f.read(1), f.transform, f.nodata, f.bounds
    z, ox, oy, dx, dy = viroved.grid(raster, transform)
    extent = (ox, ox + z.shape[0] * dx, oy, oy + z.shape[1] * dy)
    assert extent == pytest.approx((b.left, b.right, b.bottom, b.top))
    files_extent = (b.left, b.right, b.bottom, b.top)
    masked = np.ma.masked_equal(raster, nodata)
    p = viroved.palette("terrain", NORM)
    p["nullvalue"] = nodata

    # Plain colours: the same pixels as matplotlib's colormapping of the file.
    plain = viroved.rgba(z, **p, origin="upper")
    want = render(masked, files_extent, raster.shape, cmap="terrain", norm=NORM)
    np.testing.assert_array_equal(render(plain, extent, raster.shape), want)

    # Shaded, saved and read back: matplotlib's colours times the hillshade
    # (turned back to image order), cells of shade 0 unshaded.
    shade = viroved.hillshade(z, dx, dy, nodata=nodata, z_factor=1 / 111120)
    assert (shade > 0).mean() > 0.9  # shaded but for the border and the hole
    png = tmp_path / "dem.png"
    matplotlib.image.imsave(png, viroved.rgba(z, **p, shade=shade, origin="upper"))
    s = shade.T[::-1].astype(np.float64)[..., None]
    colours = matplotlib.colormaps["terrain"](NORM(masked), bytes=True).astype(np.float64)
    shaded = colours.copy()
    shaded[..., :3] = np.where(s > 0, np.round(colours[..., :3] * s / 255), colours[..., :3])
    want = render(shaded.astype(np.uint8), files_extent, raster.shape)
    got = render(np.asarray(Image.open(png)), extent, raster.shape)
    assert np.abs(got.astype(int) - want).max() <= 1
    assert (got[masked.mask] == 255).all()  # the hole shows the white figure in both
