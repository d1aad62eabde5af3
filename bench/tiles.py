"""The tile pyramid's benchmark: viroved's command against GDAL's gdal2tiles.

    python bench/tiles.py [--size N] [--tile 256] [--work DIR] [--no-gdal]

A float32 GeoTIFF of N x N cells (16000 by default: 1 GB) in a projected
CRS (UTM zone 31N, 1 m cells), a synthetic terrain with a nodata lake, is
written once with rasterio and kept under the cache (~/.cache/viroved).
The same palette file (gdaldem's colour-relief format, read by both) colours
it, and both make the whole pyramid, levels 0 to the finest, in tiles of
--tile pixels, on the machine's 2 cores:

  viroved   python -m viroved tiles RASTER OUT --palette FILE --tile N
            --no-progress, run in this process on dask's threaded scheduler.
            Its time splits into reading (rasterio's window reads),
            colouring (viroved.rgba) and PNG encoding (Pillow's save, the
            file's write included): each call is timed on the thread that
            makes it, and each stage's thread-seconds are shown with their
            share of the three stages' sum.
  GDAL      gdaldem color-relief RASTER FILE rgba.tif -alpha (gdal2tiles
            tiles an image, so the colouring comes first, one process: GDAL
            colours on one core), then gdal2tiles.py --processes=2 -r near
            --xyz --profile=raster (the raster's own grid: no reprojection)
            -w none, in the system interpreter (Debian's python3-gdal).

Prints wall times (with the CPU time each side used, and the machine's load
average before and after: wall times on shared cores are only as good as
the load lets them be), tiles written and tiles per second, and the ratios with
their targets (PASS/FAIL): viroved at least 5x faster than GDAL's whole job
(colour relief + gdal2tiles), shown also against gdal2tiles alone; the
colouring under a third of viroved's stage time. The machine's cores may be
shared: rerun when figures look disturbed.
"""
from __future__ import annotations

import argparse
import contextlib
import os
import resource
import runpy
import shutil
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

import numpy as np

CACHE = Path(os.environ.get("VIROVED_CACHE") or Path(os.environ.get("XDG_CACHE_HOME") or Path.home() / ".cache") / "viroved")
NODATA = -9999.0
# Elevations in metres, gdaldem's colour-relief format; 'nv' leaves nodata out.
PALETTE = """\
nv 0 0 0 0
0 40 90 160
50 70 150 90
300 170 200 110
800 200 170 100
1500 140 110 90
2200 250 250 250
"""


def write_raster(path: Path, size: int) -> None:
    """A terrain of ridges and valleys over N x N cells, strip by strip."""
    import rasterio
    from rasterio.transform import from_origin

    strip = 512
    columns = np.arange(size, dtype=np.float32) / size
    profile = {
        "driver": "GTiff", "width": size, "height": size, "count": 1, "dtype": "float32",
        "crs": "EPSG:32631", "transform": from_origin(500000.0, 4100000.0 + size, 1.0, 1.0), "nodata": NODATA,
        "tiled": True, "blockxsize": 512, "blockysize": 512, "BIGTIFF": "IF_SAFER",
    }
    partial = path.with_suffix(".partial.tif")
    with rasterio.open(partial, "w", **profile) as out:
        for top in range(0, size, strip):
            rows = (np.arange(top, min(top + strip, size), dtype=np.float32) / size)[:, None]
            x, y = columns[None, :], rows
            z = (
                1100 + 700 * np.sin(7.0 * x + 2.0 * np.cos(5.0 * y)) * np.cos(6.0 * y)
                + 250 * np.sin(41.0 * x * y + 3.0 * x) + 60 * np.cos(173.0 * x) * np.sin(151.0 * y)
            ).astype(np.float32)
            z[(x - 0.3) ** 2 + (y - 0.6) ** 2 < 0.01] = NODATA  # a lake
            out.write(z, 1, window=((top, top + rows.shape[0]), (0, size)))
    partial.rename(path)


class Stages:
    """Thread-seconds spent in each stage: each call timed on its own thread."""

    def __init__(self) -> None:
        self.seconds = {"reading": 0.0, "colouring": 0.0, "PNG encoding": 0.0}
        self.calls = dict.fromkeys(self.seconds, 0)
        self.lock = threading.Lock()

    def wrap(self, stage: str, function):
        def timed(*args, **kwargs):
            started = time.perf_counter()
            try:
                return function(*args, **kwargs)
            finally:
                took = time.perf_counter() - started
                with self.lock:
                    self.seconds[stage] += took
                    self.calls[stage] += 1

        return timed


@contextlib.contextmanager
def timed_stages():
    import rasterio.io
    from PIL import Image

    import viroved

    stages = Stages()
    saved = {"reading": (rasterio.io.DatasetReader, "read"), "colouring": (viroved, "rgba"),
             "PNG encoding": (Image.Image, "save")}
    originals = {stage: getattr(owner, name) for stage, (owner, name) in saved.items()}
    for stage, (owner, name) in saved.items():
        setattr(owner, name, stages.wrap(stage, originals[stage]))
    try:
        yield stages
    finally:
        for stage, (owner, name) in saved.items():
            setattr(owner, name, originals[stage])


def png_seconds(raster: Path, palette: Path, tile: int, level: int) -> float:
    """Pillow's PNG encoding of one tile of this raster, coloured, at a zlib
    level, in CPU seconds: the best of five passes over eight tiles from
    across the raster."""
    import io

    import rasterio
    from PIL import Image

    import viroved

    with rasterio.open(raster) as source:
        keywords = viroved.palette_file(palette, nodata=source.nodata)
        spots = np.linspace(0, min(source.width, source.height) - tile, 8).astype(int)
        images = [
            Image.fromarray(np.ascontiguousarray(viroved.rgba(
                source.read(1, window=((r, r + tile), (c, c + tile)))[::-1].T, **keywords)[::-1]))
            for r, c in zip(spots, spots[::-1])
        ]
    best = float("inf")
    for _ in range(5):
        started = time.process_time()  # CPU time: this thread alone runs
        for image in images:
            image.save(io.BytesIO(), format="PNG", compress_level=level)
        best = min(best, (time.process_time() - started) / len(images))
    return best


def count_tiles(folder: Path) -> int:
    return sum(1 for _ in folder.glob("*/*/*.png"))


def cpu(who: int) -> float:
    usage = resource.getrusage(who)
    return usage.ru_utime + usage.ru_stime


def run_viroved(raster: Path, palette: Path, out: Path, tile: int) -> tuple[float, float, Stages]:
    argv = sys.argv
    sys.argv = ["viroved", "tiles", str(raster), str(out), "--palette", str(palette), "--tile", str(tile), "--no-progress"]
    try:
        with timed_stages() as stages:
            started, cpu_started = time.perf_counter(), cpu(resource.RUSAGE_SELF)
            try:
                runpy.run_module("viroved", run_name="__main__", alter_sys=True)
            except SystemExit as e:
                if e.code not in (0, None):
                    raise
            wall, used = time.perf_counter() - started, cpu(resource.RUSAGE_SELF) - cpu_started
    finally:
        sys.argv = argv
    return wall, used, stages


def run(command: list[str]) -> tuple[float, float]:
    """Wall time and CPU time (the command's and its workers')."""
    started, cpu_started = time.perf_counter(), cpu(resource.RUSAGE_CHILDREN)
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - started, cpu(resource.RUSAGE_CHILDREN) - cpu_started


def load() -> str:
    return "load average " + " ".join(f"{v:.1f}" for v in os.getloadavg())


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--size", type=int, default=16000, help="cells along each side (default 16000)")
    parser.add_argument("--tile", type=int, default=256, help="tile size in pixels (default 256)")
    parser.add_argument("--work", type=Path, help="folder for the pyramids (default: a temporary one, removed)")
    parser.add_argument("--no-gdal", action="store_true", help="time viroved alone")
    args = parser.parse_args()

    CACHE.mkdir(parents=True, exist_ok=True)
    raster = CACHE / f"tiles-bench-{args.size}.tif"
    if not raster.exists():
        print(f"writing {raster} ({args.size}x{args.size} float32) ...", flush=True)
        write_raster(raster, args.size)
    work = Path(tempfile.mkdtemp(prefix="viroved-tiles-", dir=args.work))
    try:
        palette = work / "palette.txt"
        palette.write_text(PALETTE)
        print(f"raster   {raster} ({args.size}x{args.size} float32, {raster.stat().st_size / 2**30:.2f} GiB)")
        print(f"cores    {os.cpu_count()}, tile {args.tile}, palette of {PALETTE.count(chr(10)) - 1} entries + nv")
        print(f"before   {load()}")

        wall, used, stages = run_viroved(raster, palette, work / "viroved", args.tile)
        tiles = count_tiles(work / "viroved")
        print(f"\nviroved tiles: {wall:8.1f} s  {tiles} tiles  {tiles / wall:8.1f} tiles/s  ({used:.1f} s of CPU)")
        busy = sum(stages.seconds.values())
        for stage, seconds in stages.seconds.items():
            print(f"  {stage:<13} {seconds:8.1f} thread-s  {100 * seconds / busy:5.1f} %  ({stages.calls[stage]} calls)")
        print(f"  (the three stages: {busy:.1f} thread-s of the {os.cpu_count() * wall:.1f} the cores had)")
        colouring = stages.seconds["colouring"] / busy
        for level in (6, 1):
            seconds = png_seconds(raster, palette, args.tile, level)
            print(f"  PNG encoding alone, zlib level {level}{' (Pillow default)' if level == 6 else ''}: "
                  f"{1000 * seconds:.2f} ms a tile, {tiles * seconds:.1f} s of CPU for {tiles} tiles")
        shutil.rmtree(work / "viroved")

        if not args.no_gdal:
            rgba = work / "rgba.tif"
            relief, relief_cpu = run(["gdaldem", "color-relief", "-q", "-alpha", "-co", "TILED=YES", "-co", "BIGTIFF=IF_SAFER",
                          str(raster), str(palette), str(rgba)])
            tiling, tiling_cpu = run(["/usr/bin/python3", shutil.which("gdal2tiles.py") or "/usr/bin/gdal2tiles.py", "-q",
                          "--processes=2", "-r", "near", "--xyz", "--profile=raster", "-w", "none",
                          f"--tilesize={args.tile}", str(rgba), str(work / "gdal")])
            gdal_tiles = count_tiles(work / "gdal")
            total = relief + tiling
            print(f"\ngdaldem color-relief: {relief:8.1f} s  ({relief_cpu:.1f} s of CPU)")
            print(f"gdal2tiles.py:        {tiling:8.1f} s  {gdal_tiles} tiles  {gdal_tiles / tiling:8.1f} tiles/s"
                  f"  ({tiling_cpu:.1f} s of CPU)")
            print(f"GDAL's whole job:     {total:8.1f} s  {gdal_tiles / total:8.1f} tiles/s"
                  f"  ({relief_cpu + tiling_cpu:.1f} s of CPU)")
            print(f"\nviroved vs GDAL's whole job: {total / wall:6.1f}x faster  (target >= 5x: "
                  f"{'PASS' if total / wall >= 5 else 'FAIL'})")
            print(f"viroved vs gdal2tiles alone: {tiling / wall:6.1f}x faster")
            print(f"CPU time, GDAL's whole job / viroved: {(relief_cpu + tiling_cpu) / used:6.1f}x")
        print(f"colouring's share of viroved's stages: {100 * colouring:.1f} %  (target < 33.3 %: "
              f"{'PASS' if colouring < 1 / 3 else 'FAIL'})")
        print(f"after    {load()}")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
