"""``python -m viroved tiles INPUT OUT ...``: a raster's tile pyramid.

INPUT is a GeoTIFF or any raster rasterio opens (read window by window), a
``.npy`` file (read through a memory map, a chunk at a time) or a zarr array
store; none is read whole. ``.npy`` and zarr arrays are grids indexed ``[i, j]`` (i along x, j
along y), as viroved's functions take them; a raster file is in image order
(row 0 at the top) and is turned north up. See ``python -m viroved tiles -h``.
"""
from __future__ import annotations

import argparse
import importlib
import os
import sys
from collections.abc import Sequence
from typing import Any

import numpy as np

# viroved's functions, called with keyword dicts that the stub's overloads
# cannot match
_viroved: Any = importlib.import_module("viroved")


def _module(name: str) -> Any:
    """An optional dependency (dask, distributed, rasterio, matplotlib),
    imported when used; through importlib so that type checkers of installs
    without it still accept this module."""
    return importlib.import_module(name)


# Element types rgba does not colour, and the nearest it does (no value lost).
_WIDER = {
    np.dtype(np.uint16): np.dtype(np.int32),
    np.dtype(np.uint32): np.dtype(np.float64),
    np.dtype(np.int64): np.dtype(np.float64),
    np.dtype(np.uint64): np.dtype(np.float64),
    np.dtype(np.float16): np.dtype(np.float32),
}


class _RasterChunks:
    """One band of a raster that rasterio opens, read a window at a time,
    in image order (row 0 at the top)."""

    def __init__(self, path: str, band: int) -> None:
        rasterio = _module("rasterio")
        self.path, self.band = path, band
        with rasterio.open(path) as source:
            if not 1 <= band <= source.count:
                raise SystemExit(f"{path} has {source.count} band(s): no band {band}")
            self.shape = (source.height, source.width)
            self.dtype = _WIDER.get(np.dtype(source.dtypes[band - 1]), np.dtype(source.dtypes[band - 1]))
            self.transform, self.crs, self.nodata = source.transform, source.crs, source.nodata
        self.ndim = 2

    def __getitem__(self, index: tuple[slice, slice]) -> Any:
        rasterio = _module("rasterio")
        window_type = _module("rasterio.windows").Window
        rows, cols = (range(*s.indices(n)) for s, n in zip(index, self.shape))
        window = window_type(cols.start, rows.start, len(cols), len(rows))
        # one dataset per read: rasterio's datasets are not shared between threads
        with rasterio.open(self.path) as source:
            return source.read(self.band, window=window).astype(self.dtype, copy=False)

    def __dask_tokenize__(self) -> Any:
        return (self.path, self.band, os.path.getmtime(self.path))


def _open(args: argparse.Namespace) -> dict[str, Any]:
    """The grid as a dask array ``[i, j]`` and what places it. Chunks along
    j are cut from the top (the largest j), where the tiles start, so each
    finest-level tile is coloured from one chunk."""
    da = _module("dask.array")
    vdask = _module("viroved.dask")
    size = args.chunk
    path = args.input
    found: dict[str, Any] = {"ox": args.ox, "oy": args.oy, "dx": args.dx, "dy": args.dy, "crs": args.crs}
    if path.endswith(".npy"):
        mapped = np.load(path, mmap_mode="r")
        if mapped.ndim != 2:
            raise SystemExit(f"{path}: a 2-D grid is needed, not an array of shape {mapped.shape}")
        ni, nj = mapped.shape
        # read a chunk at a time through the map, never whole
        grid = vdask._as_grid(mapped, "grid", chunks=(vdask._chunks(ni, size), vdask._chunks(nj, size, True)))
    elif os.path.isdir(path) and any(
        os.path.exists(os.path.join(path, name)) for name in (".zarray", "zarr.json")
    ):
        grid = da.from_zarr(path)
        if grid.ndim != 2:
            raise SystemExit(f"{path}: a 2-D grid is needed, not an array of shape {grid.shape}")
        grid = grid.rechunk((vdask._chunks(grid.shape[0], size), vdask._chunks(grid.shape[1], size, True)))
    else:
        raster = _RasterChunks(path, args.band)
        t = raster.transform
        if t.b != 0 or t.d != 0 or t.a <= 0:
            raise SystemExit(f"{path}: only rasters with rows along x and columns along y can be tiled (transform {t})")
        image = da.from_array(raster, chunks=size, asarray=True)
        rows = raster.shape[0]
        if t.e < 0:  # north up: row 0 is the largest y
            grid, oy, dy = image[::-1].T, t.f + rows * t.e, -t.e
        else:
            grid, oy, dy = image.T, t.f, t.e
        found.update(ox=t.c, oy=oy, dx=t.a, dy=dy)
        if raster.crs is not None and args.crs is None:
            epsg = raster.crs.to_epsg()
            found["crs"] = f"EPSG:{epsg}" if epsg else raster.crs.to_wkt()
        if args.nodata is None and raster.nodata is not None:
            args.nodata = raster.nodata
    wider = _WIDER.get(grid.dtype)
    found["grid"] = grid if wider is None else grid.astype(wider)
    return found


def _range(grid: Any, nodata: float | None) -> tuple[float, float]:
    """The finite values' minimum and maximum, nodata left out: a pass over
    the input of its own, made only when --vmin or --vmax is missing."""
    da = _module("dask.array")
    values = grid.astype(np.float64)
    valid = da.isfinite(values) if nodata is None else da.isfinite(values) & (values != nodata)
    low, high = da.compute(da.where(valid, values, np.inf).min(), da.where(valid, values, -np.inf).max())
    if not low <= high:
        raise SystemExit("the input has no finite value to colour")
    return float(low), float(high)


def _palette(args: argparse.Namespace, grid: Any) -> dict[str, Any]:
    if args.palette is not None:
        with open(args.palette, encoding="latin-1") as f:
            percentages = "%" in f.read()
        data = np.array(_range(grid, args.nodata)) if percentages else None
        return dict(_viroved.palette_file(args.palette, data=data, nodata=args.nodata))
    colors = _module("matplotlib.colors")
    vmin, vmax = args.vmin, args.vmax
    if vmin is None or vmax is None:
        low, high = _range(grid, args.nodata)
        vmin = low if vmin is None else vmin
        vmax = high if vmax is None else vmax
    found = dict(_viroved.palette(args.cmap, colors.Normalize(vmin, vmax), smooth=args.smooth))
    if args.nodata is not None and "nullvalue" not in found:
        found["nullvalue"] = args.nodata
    return found


def _client(args: argparse.Namespace) -> Any:
    if args.scheduler is None and args.workers is None:
        return None
    distributed = _module("distributed")
    if args.scheduler is not None:
        client = distributed.Client(args.scheduler)
    else:
        cluster = distributed.LocalCluster(
            n_workers=args.workers, threads_per_worker=1, processes=True, memory_limit=args.memory_limit
        )
        client = distributed.Client(cluster)
    print(f"dask dashboard: {client.dashboard_link}", file=sys.stderr)
    return client


def _tiles(args: argparse.Namespace) -> int:
    try:
        vdask = _module("viroved.dask")
    except ImportError as e:
        raise SystemExit(str(e)) from None
    opened = _open(args)
    grid = opened.pop("grid")
    keywords = _palette(args, grid)
    shade = None
    if args.hillshade:
        shade = vdask.hillshade(
            grid, opened["dx"], opened["dy"], azimuth=args.azimuth, altitude=args.altitude,
            z_factor=args.z_factor, nodata=args.nodata,
        )
    client = _client(args)
    try:
        description = _viroved.tiles(
            grid, directory=args.out, tile=args.tile, shade=shade, client=client, progress=not args.no_progress,
            library=args.library, **opened, **keywords,
        )
    finally:
        if client is not None:
            cluster = client.cluster if args.workers is not None else None
            client.close()
            if cluster is not None:
                cluster.close()
    print(
        f"{args.out}: levels 0 to {description['maxzoom']} of {args.tile}x{args.tile} tiles, tiles.json, index.html",
        file=sys.stderr,
    )
    return 0


def _parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(prog="python -m viroved", description="viroved's commands.")
    commands = parser.add_subparsers(dest="command", required=True)
    tiles = commands.add_parser(
        "tiles",
        help="write a raster's tile pyramid",
        description="Writes the tile pyramid of a raster too large for memory: OUT/{z}/{x}/{y}.png and "
        "OUT/tiles.json. Level z holds the grid at step 2**(maxzoom - z), as viroved's drawing functions "
        "sample it; level 0 fits in one tile.",
    )
    tiles.add_argument("input", help="a GeoTIFF or other raster rasterio reads, a .npy grid [i, j], or a zarr array store")
    tiles.add_argument("out", help="the pyramid's directory")
    colours = tiles.add_mutually_exclusive_group(required=True)
    colours.add_argument("--cmap", help="a matplotlib colormap's name")
    colours.add_argument("--palette", help="a GDAL colour-relief file (value R G B [A] per line)")
    tiles.add_argument("--vmin", type=float, help="--cmap's lowest value (default: the data's minimum, a pass of its own)")
    tiles.add_argument("--vmax", type=float, help="--cmap's highest value (default: the data's maximum)")
    tiles.add_argument("--smooth", action="store_true", help="--cmap's colours interpolated, not in 256 classes")
    tiles.add_argument("--nodata", type=float, help="cells equal to it are transparent (default: the raster's nodata)")
    tiles.add_argument("--hillshade", action="store_true", help="shade the colours with the grid's hill shading")
    tiles.add_argument("--azimuth", type=float, default=315.0, help="--hillshade's light direction (degrees)")
    tiles.add_argument("--altitude", type=float, default=45.0, help="--hillshade's light altitude (degrees)")
    tiles.add_argument("--z-factor", type=float, default=1.0, help="--hillshade's vertical exaggeration")
    tiles.add_argument("--tile", type=int, default=256, help="tile size in pixels (default 256)")
    tiles.add_argument(
        "--chunk", type=int, default=4096,
        help="cells along each side of the chunks read at once (default 4096: a multiple of the tile size "
        "keeps each finest tile in one chunk)",
    )
    tiles.add_argument("--band", type=int, default=1, help="a raster's band (default 1)")
    for name, default in (("ox", 0.0), ("oy", 0.0), ("dx", 1.0), ("dy", 1.0)):
        tiles.add_argument(
            f"--{name}", type=float, default=default,
            help=f"{name} of a .npy or zarr grid (default {default:g}; a raster's come from its transform)",
        )
    tiles.add_argument("--crs", help="the grid's CRS for tiles.json (WKT or EPSG:n; a raster's own by default)")
    where = tiles.add_mutually_exclusive_group()
    where.add_argument("--scheduler", metavar="ADDRESS", help="a dask.distributed scheduler's address (tcp://host:8786)")
    where.add_argument("--workers", type=int, help="run on a local cluster of this many worker processes")
    tiles.add_argument("--memory-limit", default="auto", help="--workers' memory limit per worker (e.g. 1GB)")
    tiles.add_argument(
        "--library", help="where the page loads leaflet.js and leaflet.css from: a URL, or a folder copied beside it"
    )
    tiles.add_argument("--no-progress", action="store_true", help="no progress bar")
    tiles.set_defaults(run=_tiles)
    return parser


def main(argv: Sequence[str] | None = None) -> int:
    args = _parser().parse_args(argv)
    if getattr(args, "chunk", 1) < 1 or getattr(args, "tile", 1) < 1:
        raise SystemExit("--chunk and --tile must be at least 1")
    result: int = args.run(args)
    return result


if __name__ == "__main__":
    sys.exit(main())
