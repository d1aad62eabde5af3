"""viroved.tiles: the pyramid's files, its tiles.json, its levels, and each
tile equal to rgba at the level's step; one read of each source chunk."""
from __future__ import annotations

import json
import threading
import warnings

import numpy as np
import pytest

import viroved

da = pytest.importorskip("dask.array")
Image = pytest.importorskip("PIL.Image")

PALETTE = (
    np.array([[0.1, 0.2, 0.7, 1.0], [0.3, 0.8, 0.2, 0.9], [0.9, 0.7, 0.1, 0.6], [1.0, 1.0, 1.0, 1.0]]),
    np.array([-1.0, 0.0, 0.5, 2.0]),
)


def terrain(shape, seed=0):
    rng = np.random.default_rng(seed)
    z = rng.uniform(-1.5, 2.5, shape).astype(np.float32)
    z[rng.random(shape) < 0.1] = -9999.0
    return z


def expected_pyramid(z, tile, origin="upper", palette=None, **keywords):
    """Each level: rgba at the level's step (north up: rows reversed),
    padded with transparency to whole tiles and cut from the top left."""
    top = 0
    while tile << top < max(z.shape):
        top += 1
    pyramid = {}
    for level in range(top + 1):
        colours = {"rgb": PALETTE[0], "values": PALETTE[1]} if palette is None else palette
        image = viroved.rgba(z, cursize=2 ** (top - level), **colours, **keywords)
        if origin == "upper":
            image = image[::-1]
        rows, columns = (-(-n // tile) * tile for n in image.shape[:2])
        padded = np.zeros((rows, columns, 4), np.uint8)
        padded[: image.shape[0], : image.shape[1]] = image
        for x in range(columns // tile):
            for y in range(rows // tile):
                pyramid[level, x, y] = padded[y * tile : (y + 1) * tile, x * tile : (x + 1) * tile]
    return pyramid


def read_pyramid(directory):
    return {
        tuple(int(part) for part in path.relative_to(directory).with_suffix("").parts): np.asarray(Image.open(path))
        for path in directory.rglob("*.png")
    }


def assert_pyramid(directory, expected):
    written = read_pyramid(directory)
    assert sorted(written) == sorted(expected)
    for key, tile in expected.items():
        np.testing.assert_array_equal(written[key], tile, err_msg=f"tile {key}")


CASES = {
    "odd sizes, chunks across tiles": ((70, 45), 16, (13, 9), {"nullvalue": -9999.0}),
    "taller than wide, 1-cell chunks": ((9, 50), 8, (1, 7), {"stepped": True}),
    "smaller than a tile": ((5, 3), 8, (2, 2), {}),
    "chunks aligned with tiles": ((64, 40), 8, (16, 8), {"alpha": 0.5}),
    "several tasks per level": ((70, 45), 4, (13, 9), {}),
}


@pytest.mark.parametrize("shape, tile, chunks, keywords", CASES.values(), ids=CASES.keys())
@pytest.mark.parametrize("origin", ["upper", "lower"])
def test_each_tile_is_rgba_at_its_level_step(tmp_path, shape, tile, chunks, keywords, origin):
    z = terrain(shape)
    description = viroved.tiles(
        da.from_array(z, chunks=chunks), *PALETTE, tmp_path, tile=tile, origin=origin, progress=False, **keywords
    )
    expected = expected_pyramid(z, tile, origin, **keywords)
    assert_pyramid(tmp_path, expected)
    assert description["maxzoom"] == max(level for level, _, _ in expected)
    assert json.loads((tmp_path / "tiles.json").read_text()) == description
    assert (tmp_path / "index.html").is_file()


def test_memory_maps_and_dask_mask_on_a_cluster(tmp_path, cluster):
    z = terrain((40, 27), seed=1)
    np.save(tmp_path / "z.npy", z)
    mask = np.random.default_rng(2).random(z.shape) < 0.2
    np.save(tmp_path / "mask.npy", mask)
    for name, masking in (("dask", da.from_array(mask, chunks=5)), ("map", np.load(tmp_path / "mask.npy", mmap_mode="r"))):
        viroved.tiles(
            np.load(tmp_path / "z.npy", mmap_mode="r"), *PALETTE, tmp_path / name, tile=8, client=cluster,
            progress=False, mask=masking,
        )
        assert_pyramid(tmp_path / name, expected_pyramid(z, 8, mask=mask))


def test_shade_as_dask_array(tmp_path):
    z = terrain((40, 30))
    shade = np.random.default_rng(3).integers(0, 256, z.shape).astype(np.uint8)
    viroved.tiles(
        da.from_array(z, chunks=(16, 9)), *PALETTE, tmp_path, tile=8, shade=da.from_array(shade, chunks=7),
        progress=False,
    )
    assert_pyramid(tmp_path, expected_pyramid(z, 8, shade=shade))


def test_tiles_json_describes_the_grid(tmp_path):
    z = terrain((300, 200))
    description = viroved.tiles(
        z, *PALETTE, tmp_path, tile=64, ox=1000.0, oy=5000.0, dx=2.0, dy=-0.5, crs="EPSG:2154", progress=False
    )
    assert description == {
        "tilejson": "3.0.0",
        "tiles": ["{z}/{x}/{y}.png"],
        "scheme": "xyz",
        "minzoom": 0,
        "maxzoom": 3,
        "bounds": [1000.0, 4900.0, 1600.0, 5000.0],
        "tile_size": 64,
        "tileSize": 64,
        "width": 300,
        "height": 200,
        "origin": "upper",
        "crs": "EPSG:2154",
    }
    assert sorted(p.name for p in (tmp_path / "3").iterdir()) == ["0", "1", "2", "3", "4"]


class CountingSource:
    """An array that dask reads chunk by chunk, counting the reads."""

    def __init__(self, z):
        self.z, self.shape, self.dtype, self.ndim = z, z.shape, z.dtype, z.ndim
        self.reads = {}
        self.lock = threading.Lock()

    def __dask_tokenize__(self):
        return id(self)

    def __getitem__(self, index):
        key = tuple((s.start, s.stop) for s in index)
        if any(start == stop for start, stop in key):  # dask's look at the element type
            return self.z[index]
        with self.lock:
            self.reads[key] = self.reads.get(key, 0) + 1
        return self.z[index]


def test_one_read_of_each_source_chunk(tmp_path):
    z = terrain((100, 60))
    source = CountingSource(z)
    viroved.tiles(da.from_array(source, chunks=(32, 16), asarray=True), *PALETTE, tmp_path, tile=16, progress=False)
    assert len(source.reads) == 4 * 4 and set(source.reads.values()) == {1}
    assert_pyramid(tmp_path, expected_pyramid(z, 16))


def test_progress_bar(tmp_path, capsys):
    z = da.from_array(terrain((40, 30)), chunks=20)
    viroved.tiles(z, *PALETTE, tmp_path / "quiet", tile=16, progress=False)
    assert capsys.readouterr().err == ""
    viroved.tiles(z, *PALETTE, tmp_path / "shown", tile=16)
    # 4 chunks coloured; 6 + 2 + 1 tiles written, a task per level
    assert capsys.readouterr().err.splitlines()[-1].startswith(f"[{'#' * 30}] 7/7 tasks, 9/9 tiles, 0:00:")


@pytest.mark.parametrize(
    "keywords, error, message",
    [
        ({"cursize": 2}, TypeError, "takes no 'cursize'"),
        ({"block": (0, 1, 0, 1)}, TypeError, "takes no 'block'"),
        ({"tile": 0}, ValueError, "tile must be at least 1"),
        ({"origin": "top"}, ValueError, "origin must be 'upper' or 'lower'"),
        ({"mask": np.zeros((2, 2), bool)}, ValueError, "mask has shape"),
        ({"nullvalue": "x"}, TypeError, ""),
    ],
    ids=["cursize", "block", "tile", "origin", "mask shape", "nullvalue"],
)
def test_refuses_before_writing(tmp_path, keywords, error, message):
    with pytest.raises(error, match=message or None):
        viroved.tiles(np.zeros((10, 10), np.float32), *PALETTE, tmp_path / "out", progress=False, **keywords)
    assert not (tmp_path / "out").exists()


PALETTE_FILE = "-1 26 51 179\n0 77 204 51\n0.5 230 179 26 153\n2 255 255 255\n"


def write_input(kind, directory, z):
    """z ([i, j], dy > 0) as the command's input of that kind; returns its
    path and the options that place it."""
    if kind == "npy":
        np.save(directory / "z.npy", z)
        return directory / "z.npy", ["--ox", "1000", "--oy", "4900", "--dx", "2", "--dy", "2", "--crs", "EPSG:32631"]
    if kind == "zarr":
        zarr = pytest.importorskip("zarr")
        stored = zarr.open_array(str(directory / "z.zarr"), mode="w", shape=z.shape, chunks=(16, 16), dtype=z.dtype)
        stored[...] = z
        return directory / "z.zarr", ["--ox", "1000", "--oy", "4900", "--dx", "2", "--dy", "2", "--crs", "EPSG:32631"]
    rasterio = pytest.importorskip("rasterio")
    from rasterio.transform import from_origin

    raster = z.T[::-1]  # image order, north up
    with warnings.catch_warnings():
        # rasterio's own use of affine's deprecated '*' for matrices
        warnings.simplefilter("ignore", PendingDeprecationWarning)
        write_geotiff(rasterio, directory / "z.tif", raster, from_origin(1000, 4900 + 2 * raster.shape[0], 2, 2))
    return directory / "z.tif", []


def write_geotiff(rasterio, path, raster, transform):
    with rasterio.open(
        path, "w", driver="GTiff", width=raster.shape[1], height=raster.shape[0], count=1,
        dtype="float32", crs="EPSG:32631", transform=transform, nodata=-9999.0, tiled=True, blockxsize=16,
        blockysize=16,
    ) as dst:
        dst.write(raster, 1)


@pytest.mark.parametrize("kind", ["geotiff", "npy", "zarr"])
def test_command(tmp_path, kind):
    from viroved import __main__ as command

    z = terrain((70, 50))
    source, placing = write_input(kind, tmp_path, z)
    (tmp_path / "relief.txt").write_text(PALETTE_FILE)
    nodata = [] if kind == "geotiff" else ["--nodata", "-9999"]
    assert command.main(
        ["tiles", str(source), str(tmp_path / "out"), "--palette", str(tmp_path / "relief.txt"), "--tile", "16",
         "--chunk", "32", "--no-progress", *placing, *nodata]
    ) == 0
    palette = viroved.palette_file(tmp_path / "relief.txt", nodata=-9999.0)
    assert_pyramid(tmp_path / "out", expected_pyramid(z, 16, palette=palette))
    description = json.loads((tmp_path / "out" / "tiles.json").read_text())
    assert description["bounds"] == [1000.0, 4900.0, 1140.0, 5000.0]
    assert description["crs"] == "EPSG:32631"
    assert (description["width"], description["height"], description["maxzoom"]) == (70, 50, 3)


def test_command_hillshade(tmp_path):
    from viroved import __main__ as command

    z = terrain((70, 50))
    source, placing = write_input("npy", tmp_path, z)
    (tmp_path / "relief.txt").write_text(PALETTE_FILE)
    assert command.main(
        ["tiles", str(source), str(tmp_path / "out"), "--palette", str(tmp_path / "relief.txt"), "--tile", "16",
         "--chunk", "32", "--no-progress", "--hillshade", "--nodata", "-9999", *placing]
    ) == 0
    palette = viroved.palette_file(tmp_path / "relief.txt", nodata=-9999.0)
    shade = viroved.hillshade(z, 2.0, 2.0, nodata=-9999.0)
    assert_pyramid(tmp_path / "out", expected_pyramid(z, 16, palette=palette, shade=shade))
