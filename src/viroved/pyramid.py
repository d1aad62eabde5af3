"""A tile pyramid of a grid too large for memory, coloured on a dask scheduler.

Level ``z`` (0 to ``maxzoom``) holds the grid at step ``2**(maxzoom - z)``,
sampled as the drawing functions sample it (cells ``j`` in
``range(0, nj, step)``, ``i`` likewise), so each level shows what a viewer
draws at that step. Each level's image is cut into ``tile`` x ``tile`` PNGs
from its top-left corner: ``OUT/{z}/{x}/{y}.png``, ``x`` to the east, ``y``
downwards from the top row. Every level is coloured from the source chunks
directly: each chunk is read once, and all the levels' pixels that fall in
it are coloured from it in the same task.

dask and Pillow are imported by ``tiles`` itself, never at import.
"""
from __future__ import annotations

import functools
import importlib
import json
import operator
import os
import sys
import time
from collections.abc import Callable, Sequence
from typing import Any, TextIO

import numpy as np

import viroved

__all__ = ["tiles"]

# viroved's functions, called with keyword dicts that the stub's overloads
# cannot match
_viroved: Any = viroved


def _module(name: str) -> Any:
    """An optional dependency (dask, distributed, Pillow), imported when
    used; through importlib so that type checkers of installs without it
    still accept this module."""
    return importlib.import_module(name)

# Cells along each side of the chunks a grid given as a NumPy array (or a
# memory map, a zarr array) is read in: 64 MB of float32.
_CHUNK = 4096

# Tiles along each side of the square of tiles that one task writes.
_GROUP = 8

# Keywords of rgba that the pyramid sets itself.
_OWN = ("block", "cursize", "dtype", "out", "threads")


def _levels(ni: int, nj: int, tile: int) -> int:
    """The finest level's number: the coarsest level, 0, fits in one tile."""
    top = 0
    while tile << top < max(ni, nj):
        top += 1
    return top


def _covered(edges: Sequence[int], step: int) -> list[tuple[int, int, int]]:
    """Per chunk (number, first, end): the level's pixels along one axis that
    the chunk's cells make, at that step (pixel k is cell k * step)."""
    spans = []
    for number in range(len(edges) - 1):
        first, end = -(-edges[number] // step), -(-edges[number + 1] // step)
        if end > first:
            spans.append((number, first, end))
    return spans


def _colour_chunk(
    chunk: Any, mask: Any, shade: Any, *, corner: tuple[int, int], steps: Sequence[int], rgb: Any, values: Any,
    keywords: dict[str, Any],
) -> list[Any]:
    """One chunk at every level: its visited cells' colours, rows along j
    upwards (rgba's lower origin), or None where the chunk holds none."""
    if mask is not None:
        keywords = {**keywords, "mask": mask}
    if shade is not None:
        keywords = {**keywords, "shade": shade}
    ni, nj = chunk.shape
    pieces: list[Any] = []
    for step in steps:
        # the first cell on the global step, in the chunk's numbering
        i0, j0 = -corner[0] % step, -corner[1] % step
        if i0 >= ni or j0 >= nj:
            pieces.append(None)
            continue
        pieces.append(_viroved.rgba(chunk, rgb, values, block=(j0, nj, i0, ni), cursize=step, threads=1, **keywords))
    return pieces


def _rows_shown(ys: range, tile: int, height: int, upper: bool) -> range:
    """The level rows (counted from j = 0 upwards) that tile rows ``ys``
    show, top tile first."""
    if upper:
        return range(max(height - ys.stop * tile, 0), height - ys.start * tile)
    return range(ys.start * tile, min(ys.stop * tile, height))


def _write_tiles(
    *pieces: Any, directory: str, z: int, tile: int, height: int, corners: Sequence[tuple[int, int]],
    xs: range, ys: range, upper: bool,
) -> int:
    """Assembles the tiles ``xs`` x ``ys`` of level ``z`` from the pieces of
    the chunks they overlap, ``corners`` giving each piece's first column
    and row in the level, and writes them as PNGs; pixels that no visited
    cell fills stay transparent. Returns the number of tiles written."""
    image_type = _module("PIL.Image")
    for x in xs:
        left = x * tile
        os.makedirs(os.path.join(directory, str(z), str(x)), exist_ok=True)
        for y in ys:
            rows = _rows_shown(range(y, y + 1), tile, height, upper)
            image = np.zeros((tile, tile, 4), np.uint8)
            for piece, (column, row) in zip(pieces, corners):
                c0, c1 = max(column, left), min(column + piece.shape[1], left + tile)
                r0, r1 = max(row, rows.start), min(row + piece.shape[0], rows.stop)
                if c0 >= c1 or r0 >= r1:
                    continue
                part = piece[r0 - row : r1 - row, c0 - column : c1 - column]
                if upper:
                    # the tile's top row is the highest of its level rows
                    image[rows.stop - r1 : rows.stop - r0, c0 - left : c1 - left] = part[::-1]
                else:
                    image[r0 - rows.start : r1 - rows.start, c0 - left : c1 - left] = part
            image_type.fromarray(image).save(os.path.join(directory, str(z), str(x), f"{y}.png"), format="PNG")
    return len(xs) * len(ys)


class _Bar:
    """The terminal's progress bar: tasks done of total, tiles written,
    elapsed time and an estimate of the time left. On a terminal it redraws
    one line; elsewhere it prints a line every ten seconds."""

    def __init__(self, tasks: int, tiles: int, stream: TextIO | None) -> None:
        self.tasks, self.tiles = tasks, tiles
        self.done = self.written = 0
        self.stream = stream
        self.tty = stream is not None and stream.isatty()
        self.started = self.drawn = time.monotonic()

    def add(self, tiles: int) -> None:
        self.done += 1
        self.written += tiles
        now = time.monotonic()
        if self.stream is not None and now - self.drawn >= (0.2 if self.tty else 10.0):
            self.draw(now)

    @staticmethod
    def _clock(seconds: float) -> str:
        seconds = int(seconds)
        return f"{seconds // 3600}:{seconds // 60 % 60:02d}:{seconds % 60:02d}"

    def draw(self, now: float, last: bool = False) -> None:
        if self.stream is None:
            return
        self.drawn = now
        elapsed = now - self.started
        share = self.done / self.tasks if self.tasks else 1.0
        filled = int(30 * share)
        eta = self._clock(elapsed * (self.tasks - self.done) / self.done) if self.done else "?"
        line = (
            f"[{'#' * filled}{'.' * (30 - filled)}] {self.done}/{self.tasks} tasks, "
            f"{self.written}/{self.tiles} tiles, {self._clock(elapsed)} elapsed, ETA {eta}"
        )
        if self.tty:
            self.stream.write("\r" + line + ("\n" if last else ""))
        else:
            self.stream.write(line + "\n")
        self.stream.flush()

    def close(self) -> None:
        self.draw(time.monotonic(), last=True)


def _run_threads(graph: Any, keys: list[Any], counted: Callable[[Any], int | None], bar: _Bar) -> None:
    threaded, callbacks = _module("dask.threaded"), _module("dask.callbacks")

    def posttask(key: Any, result: Any, dsk: Any, state: Any, worker: Any) -> None:
        tiles = counted(key)
        if tiles is not None:
            bar.add(tiles)

    # only the tiles are asked for: every chunk's colours are dropped once
    # the tiles that show them are written
    threaded.get(graph, keys, callbacks=[callbacks.Callback(posttask=posttask)._callback])


def _run_client(client: Any, graph: Any, keys: list[Any], counted: Callable[[Any], int | None], bar: _Bar) -> None:
    as_completed = _module("distributed").as_completed

    # a future for each chunk's colouring too, to count it: each future is
    # dropped as soon as it is done, so the cluster keeps a chunk's colours
    # only while tiles still need them
    done = as_completed(client.get(graph, keys, sync=False), loop=client.loop)
    for future in done:
        if future.status == "error":
            future.result()
        bar.add(counted(future.key) or 0)
        del future


def tiles(
    grid: Any, rgb: Any, values: Any, directory: str | os.PathLike[str], *, tile: int = 256, shade: Any = None,
    origin: str = "upper", client: Any = None, progress: bool = True, ox: float = 0.0, oy: float = 0.0,
    dx: float = 1.0, dy: float = 1.0, crs: str | None = None, library: str | os.PathLike[str] | None = None,
    **keywords: Any,
) -> dict[str, Any]:
    """Writes the tile pyramid of ``grid`` (indexed ``[i, j]``) coloured by
    the palette ``rgb``, ``values`` into ``directory``, and returns its
    TileJSON description, also written as ``directory/tiles.json``, beside
    ``index.html``, a Leaflet page showing the pyramid (``library``: where
    leaflet.js and leaflet.css are loaded from, a URL or a folder copied
    beside the page; None for a public copy).

    ``grid`` is a dask array or anything ``dask.array.asarray`` takes (a NumPy
    memory map, read a chunk at a time; a zarr array), then read in chunks of
    4096 x 4096 cells at most, a multiple of the tile; ``shade`` and a
    ``mask`` keyword may be dask arrays too. The other keywords are ``viroved.rgba``'s (``stepped``,
    ``nullvalue``, ``mask``, ``alpha``); the pyramid chooses the block, the
    step and the type. ``origin="upper"`` puts the largest ``j`` at each
    level's top (north up when ``dy`` > 0), ``"lower"`` puts ``j = 0`` there.

    Level ``z`` holds ``rgba(grid, ..., cursize=2**(maxzoom - z),
    origin=origin)``, cut into ``tile`` x ``tile`` PNGs at
    ``directory/{z}/{x}/{y}.png`` from the top-left corner; tiles at the
    right and bottom edges are padded with transparent pixels to the full
    size. Level 0 fits in one tile, ``maxzoom`` is the first level at step 1.

    ``ox``, ``oy``, ``dx``, ``dy`` place the grid (cell ``[i, j]`` has its
    corner at ``(ox + i*dx, oy + j*dy)``) for the bounds in tiles.json, and
    ``crs`` (WKT or ``"EPSG:n"``) is written there when given.

    The tasks run on ``client`` (a ``dask.distributed.Client``), else on the
    default client if one exists, else on dask's threaded scheduler; the
    directory must be reachable by the workers at the same path. A progress
    bar goes to standard error unless ``progress=False``.
    """
    try:
        da = _module("dask.array")
        tokenize = _module("dask.base").tokenize
        HighLevelGraph = _module("dask.highlevelgraph").HighLevelGraph
        cull = _module("dask.optimization").cull
        _module("PIL.Image")  # the tasks need it: fail here rather than in one
    except ImportError as e:
        raise ImportError(f"viroved.tiles needs dask and Pillow ({e}); install them with: pip install 'viroved[dask]'") from e
    from viroved import dask as vdask

    for name in _OWN:
        if name in keywords:
            raise TypeError(f"tiles() takes no '{name}': each level's block and step are the pyramid's")
    tile = operator.index(tile)
    if tile < 1:
        raise ValueError(f"tile must be at least 1 pixel, not {tile}")
    if origin not in ("upper", "lower"):
        raise ValueError(f"origin must be 'upper' or 'lower', not {origin!r}")
    if not isinstance(grid, da.Array) and len(np.shape(grid)) == 2:
        # chunks of a multiple of the tile, cut from the top where the tiles
        # start: each finest tile is then coloured from one chunk
        size = tile * max(1, _CHUNK // tile)
        ni, nj = np.shape(grid)
        grid = vdask._as_grid(grid, "grid", chunks=(vdask._chunks(ni, size), vdask._chunks(nj, size, True)))
    grid = vdask._as_grid(grid, "grid")
    mask = keywords.pop("mask", None)
    extras = {name: vdask._aligned(a, grid, name) for name, a in (("mask", mask), ("shade", shade)) if a is not None}
    # the palette, the keywords and the element types, checked on one cell
    _viroved.rgba(
        vdask._sample(grid), rgb, values, block=(0, 0, 0, 0), **{n: vdask._sample(a) for n, a in extras.items()},
        **keywords,
    )
    if grid.ndim != 2 or 0 in grid.shape:
        raise ValueError(f"grid must be 2-D and not empty, not of shape {grid.shape}")
    ni, nj = grid.shape
    top = _levels(ni, nj, tile)
    steps = [1 << (top - z) for z in range(top + 1)]
    directory = os.path.abspath(os.fspath(directory))

    token = tokenize(grid, rgb, values, tile, origin, extras, keywords, directory)
    colour, level, written = (f"viroved-{kind}-{token}" for kind in ("colour", "level", "tile"))
    edges_i, edges_j = vdask._edges(grid.chunks[0]), vdask._edges(grid.chunks[1])
    extra_names = [extras[n].name if n in extras else None for n in ("mask", "shade")]
    layer: dict[Any, Any] = {}
    for bi in range(len(grid.chunks[0])):
        for bj in range(len(grid.chunks[1])):
            colouring = functools.partial(
                _colour_chunk, corner=(edges_i[bi], edges_j[bj]), steps=steps, rgb=rgb, values=values,
                keywords=keywords,
            )
            layer[(colour, bi, bj)] = (colouring, (grid.name, bi, bj), *((n, bi, bj) if n else None for n in extra_names))
    tile_keys: list[Any] = []
    tile_counts: dict[Any, int] = {}
    for z, step in enumerate(steps):
        columns, rows = _covered(edges_i, step), _covered(edges_j, step)
        for bi, _, _ in columns:
            for bj, _, _ in rows:
                layer[(level, z, bi, bj)] = (operator.getitem, (colour, bi, bj), z)
        width, height = -(-ni // step), -(-nj // step)
        across, down = -(-width // tile), -(-height // tile)
        # a task writes a square of tiles: fewer, larger tasks for the scheduler
        for gx in range(0, across, _GROUP):
            xs = range(gx, min(gx + _GROUP, across))
            for gy in range(0, down, _GROUP):
                ys = range(gy, min(gy + _GROUP, down))
                shown = _rows_shown(ys, tile, height, origin == "upper")
                parts = [
                    ((level, z, bi, bj), (c0, r0))
                    for bi, c0, c1 in columns
                    if c0 < xs.stop * tile and c1 > xs.start * tile
                    for bj, r0, r1 in rows
                    if r0 < shown.stop and r1 > shown.start
                ]
                writing = functools.partial(
                    _write_tiles, directory=directory, z=z, tile=tile, height=height,
                    corners=[corner for _, corner in parts], xs=xs, ys=ys, upper=origin == "upper",
                )
                key = (written, z, gx, gy)
                layer[key] = (writing, *(part for part, _ in parts))
                tile_keys.append(key)
                tile_counts[key] = len(xs) * len(ys)

    graph = HighLevelGraph.from_collections(written, layer, dependencies=[grid, *extras.values()])
    colour_keys = [key for key in layer if key[0] == colour]
    graph, _ = cull(dict(graph), colour_keys + tile_keys)

    def counted(key: Any) -> int | None:
        """The tiles a task writes (0 for a chunk's colouring); None for the
        tasks the bar does not count."""
        name = key[0] if isinstance(key, tuple) else None
        return tile_counts[key] if name == written else 0 if name == colour else None

    if client is None and "distributed" in sys.modules:
        try:
            client = sys.modules["distributed"].default_client()
        except ValueError:
            client = None
    os.makedirs(directory, exist_ok=True)
    bar = _Bar(len(colour_keys) + len(tile_keys), sum(tile_counts.values()), sys.stderr if progress else None)
    if client is None:
        _run_threads(graph, tile_keys, counted, bar)
    else:
        _run_client(client, graph, colour_keys + tile_keys, counted, bar)
    bar.close()

    x0, x1 = sorted((ox, ox + ni * dx))
    y0, y1 = sorted((oy, oy + nj * dy))
    tilejson: dict[str, Any] = {
        "tilejson": "3.0.0",
        "tiles": ["{z}/{x}/{y}.png"],
        "scheme": "xyz",
        "minzoom": 0,
        "maxzoom": top,
        "bounds": [x0, y0, x1, y1],
        "tile_size": tile,
        "tileSize": tile,
        "width": ni,
        "height": nj,
        "origin": origin,
    }
    if crs is not None:
        tilejson["crs"] = crs
    with open(os.path.join(directory, "tiles.json"), "w") as f:
        json.dump(tilejson, f, indent=2)
        f.write("\n")
    _module("viroved._page").write_page(directory, tilejson, library=library)
    return tilejson
