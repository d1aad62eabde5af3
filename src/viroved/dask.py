"""viroved's colouring and hill shading on dask arrays.

``viroved.dask.rgba`` and ``viroved.dask.hillshade`` (dask is imported by
them, with an ImportError that says how to install it) take a grid that may not
fit in memory (a dask array, a NumPy memory map, a zarr array) and return lazy
dask arrays equal, byte for byte, to ``viroved.rgba`` and ``viroved.hillshade``
on the whole grid. Each task colours or shades one chunk on one thread; the
scheduler (threads, processes or a ``dask.distributed`` cluster) provides the
parallelism.
"""
from __future__ import annotations

import functools
import importlib
import mmap
import operator
import os
from collections.abc import Sequence
from typing import Any

import numpy as np

import viroved

__all__ = ["hillshade", "rgba"]

# viroved's functions, called with keyword dicts that the stub's overloads
# cannot match
_viroved: Any = viroved


def _dask() -> tuple[Any, Any, Any]:
    """dask.array, dask's tokenize and HighLevelGraph. dask is optional: it
    is imported when first used (through importlib, so that type checkers of
    installs without it accept this module)."""
    try:
        return (
            importlib.import_module("dask.array"),
            importlib.import_module("dask.base").tokenize,
            importlib.import_module("dask.highlevelgraph").HighLevelGraph,
        )
    except ImportError as e:
        raise ImportError(f"viroved.dask needs dask ({e}); install it with: pip install 'viroved[dask]'") from e


class _MappedChunks:
    """A NumPy memory map (or a view of one) that dask reads a chunk at a
    time, with plain reads from the file it maps. Tasks then carry the
    file's name rather than its bytes (which a cluster would otherwise
    receive whole), and a worker's memory holds the chunks it works on: a
    read through a map would leave the file's pages, and the kernel's
    read-ahead around them, in the worker's resident memory."""

    def __init__(self, mapped: Any) -> None:
        base = np.frombuffer(mapped._mmap, np.uint8)
        # the map starts at the allocation boundary below the array's offset
        start = mapped.offset - mapped.offset % mmap.ALLOCATIONGRANULARITY
        self.path = os.path.abspath(str(mapped.filename))
        self.offset: int = start + mapped.ctypes.data - base.ctypes.data
        self.shape: tuple[int, ...] = mapped.shape
        self.strides: tuple[int, ...] = mapped.strides
        self.dtype: np.dtype[Any] = mapped.dtype
        self.ndim: int = mapped.ndim

    def __getitem__(self, index: Any) -> Any:
        spans = [range(*s.indices(n)) for s, n in zip(index, self.shape)]
        size = self.dtype.itemsize
        runs = [axis for axis in (1, 0) if abs(self.strides[axis]) == size] if self.ndim == 2 else []
        if not runs or 0 in map(len, spans):
            whole = np.memmap(self.path, np.uint8, mode="r")
            view = np.ndarray(self.shape, self.dtype, buffer=whole, offset=self.offset, strides=self.strides)
            chunk = np.array(view[tuple(index)])
            del view, whole
            return chunk
        along = runs[0]  # the axis whose cells follow each other in the file
        across = 1 - along
        run, step = spans[along], self.strides[along]
        out = np.empty((len(spans[across]), len(run)), self.dtype)
        first = run.start if step > 0 else run[-1]
        with open(self.path, "rb", buffering=0) as f:
            for row, k in enumerate(spans[across]):
                place = memoryview(out[row]).cast("B")
                at = self.offset + k * self.strides[across] + first * step
                while len(place):
                    got = os.preadv(f.fileno(), [place], at)
                    if got <= 0:
                        raise OSError(f"{self.path}: the file ends before the mapped array does")
                    place, at = place[got:], at + got
        if step < 0:
            out = out[:, ::-1]
        # i contiguous: rgba reads such a grid fastest
        return out.T if along == 0 else np.asfortranarray(out)

    def __dask_tokenize__(self) -> Any:
        return (self.path, os.path.getmtime(self.path), self.offset, self.shape, self.strides, self.dtype.str)


def _chunks(n: int, size: int, from_end: bool = False) -> tuple[int, ...]:
    """``n`` cells in chunks of ``size``, the short one last (or first)."""
    sizes = [size] * (n // size) + ([n % size] if n % size else [])
    return tuple(sizes[::-1] if from_end else sizes)


def _as_grid(grid: Any, name: str, chunks: Any = "auto") -> Any:
    da = _dask()[0]
    if isinstance(grid, da.Array):
        array = grid
    elif isinstance(grid, np.memmap) and getattr(grid, "_mmap", None) is not None and grid.filename:
        array = da.from_array(_MappedChunks(grid), chunks=chunks, asarray=True)
    else:
        array = da.asarray(grid, chunks=chunks)
    if any(np.isnan(c) for axis in array.chunks for c in axis):
        raise ValueError(f"{name} has unknown chunk sizes: call compute_chunk_sizes() on it first")
    return array


def _aligned(array: Any, grid: Any, name: str) -> Any:
    """``array`` as a dask array chunked like ``grid`` (the cells of a task
    must see their own mask and shade bytes)."""
    da = _dask()[0]
    if isinstance(array, da.Array):
        if array.shape != grid.shape:
            raise ValueError(f"{name} has shape {array.shape}, the grid {grid.shape}: they must be equal")
        return array.rechunk(grid.chunks)
    if np.shape(array) != grid.shape:
        raise ValueError(f"{name} has shape {np.shape(array)}, the grid {grid.shape}: they must be equal")
    # a memory map is read a chunk at a time too
    return _as_grid(array, name, chunks=grid.chunks)


def _sample(array: Any) -> np.ndarray[Any, Any]:
    """A 1x1 array of ``array``'s element type, to let viroved check the
    arguments before any task runs."""
    return np.zeros((1,) * array.ndim, array.dtype)


def _edges(chunks: Sequence[int]) -> list[int]:
    edges = [0]
    for size in chunks:
        edges.append(edges[-1] + size)
    return edges


def _split(visits: range, chunks: Sequence[int]) -> list[tuple[int, range]]:
    """The visited indices of one axis, chunk by chunk, in visiting order:
    (chunk number, the chunk's visited indices in its own numbering). The
    step runs on across chunk borders: a chunk starts at the first visited
    index it holds."""
    pieces = []
    edges = _edges(chunks)
    start, stop, step = visits.start, visits.stop, visits.step
    for number in range(len(chunks)):
        first, end = edges[number], edges[number + 1]
        if step > 0:
            # positions of the visited indices below `first` and below `end`
            k0 = len(range(start, min(stop, first), step))
            k1 = len(range(start, min(stop, end), step))
        else:
            # visiting downwards: those at or above `end` come first
            k0 = len(range(start, max(stop, end - 1), step))
            k1 = len(range(start, max(stop, first - 1), step))
        if k1 > k0:
            held = visits[k0:k1]
            pieces.append((k0, number, range(held.start - first, held.stop - first, step)))
    pieces.sort()
    return [(number, local) for _, number, local in pieces]


def _outside(visits: range, size: int) -> int | None:
    """The index that viroved.rgba reports for an axis visited outside
    ``[0, size)``: the lowest if below 0, else the highest if too high."""
    lowest, highest = min(visits[0], visits[-1]), max(visits[0], visits[-1])
    if lowest < 0:
        return lowest
    return highest if highest >= size else None


def _rgba_block(
    chunk: Any, mask: Any, shade: Any, *, rgb: Any, values: Any, block: tuple[int, int, int, int],
    cursize: int, keywords: dict[str, Any],
) -> Any:
    if mask is not None:
        keywords = {**keywords, "mask": mask}
    if shade is not None:
        keywords = {**keywords, "shade": shade}
    return _viroved.rgba(chunk, rgb, values, block=block, cursize=cursize, threads=1, **keywords)


def rgba(
    grid: Any, rgb: Any, values: Any, *, block: Sequence[int] | None = None, cursize: int = 1,
    mask: Any = None, shade: Any = None, origin: str = "lower", **keywords: Any,
) -> Any:
    """``viroved.rgba`` of a dask array, as a lazy dask array.

    ``grid`` is a dask array indexed ``[i, j]``, or anything
    ``dask.array.asarray`` takes (a NumPy memory map, a zarr array); ``mask``
    and ``shade`` may be dask arrays too, of the grid's shape (they are
    rechunked like it). The other keywords are ``viroved.rgba``'s but ``out``
    and ``threads``: each task colours its chunk on one thread. The result,
    once computed, is equal byte for byte to ``viroved.rgba`` on the whole
    grid, for any chunking: a chunk's first visited cell continues the
    global step, which never restarts at a chunk border. Output chunks follow
    the grid's (a row chunk per chunk along j holding visited cells, a column
    chunk per chunk along i). Arguments are checked at once, before any task
    runs.
    """
    da, tokenize, HighLevelGraph = _dask()
    for name in ("out", "threads"):
        if name in keywords:
            raise TypeError(
                f"viroved.dask.rgba() takes no '{name}': each task colours its own chunk on one thread"
            )
    grid = _as_grid(grid, "grid")
    extras = {name: _aligned(a, grid, name) for name, a in (("mask", mask), ("shade", shade)) if a is not None}
    if origin != "lower":
        keywords["origin"] = origin
    # viroved checks the palette, the keywords, the element types and the
    # step on a 1-cell sample, so errors surface here rather than in a task
    sample = _viroved.rgba(
        _sample(grid), rgb, values, block=(0, 0, 0, 0), cursize=cursize,
        **{name: _sample(a) for name, a in extras.items()}, **keywords,
    )
    if grid.ndim != 2:
        raise ValueError(f"grid must be 2-D, not {grid.ndim}-D")
    ni, nj = grid.shape
    if block is None:
        jstart, jend, istart, iend = 0, nj, 0, ni
    else:
        if isinstance(block, (str, bytes)) or len(block) != 4:
            raise TypeError("block must be a sequence of 4 integers (jstart, jend, istart, iend)")
        jstart, jend, istart, iend = (operator.index(k) for k in block)
    js, is_ = range(jstart, jend, cursize), range(istart, iend, cursize)
    if not (len(js) and len(is_)):
        return da.from_array(np.zeros((len(js), len(is_), 4), sample.dtype))
    # the checks and the message of viroved.rgba, axis 0 first
    for visits, size, axis in ((is_, ni, 0), (js, nj, 1)):
        outside = _outside(visits, size)
        if outside is not None:
            raise IndexError(
                f"viroved.dask.rgba(): index {outside} is out of bounds for axis {axis} of 'array' with size {size}"
            )

    rows = _split(js, grid.chunks[1])
    columns = _split(is_, grid.chunks[0])
    if origin == "upper":
        rows = rows[::-1]
    name = "viroved-rgba-" + tokenize(grid, rgb, values, block, cursize, extras, keywords)
    extra_names = [extras[n].name if n in extras else None for n in ("mask", "shade")]
    graph: dict[Any, Any] = {}
    for r, (bj, jlocal) in enumerate(rows):
        for c, (bi, ilocal) in enumerate(columns):
            colour = functools.partial(
                _rgba_block, rgb=rgb, values=values, cursize=cursize, keywords=keywords,
                block=(jlocal.start, jlocal.stop, ilocal.start, ilocal.stop),
            )
            graph[(name, r, c, 0)] = (
                colour, (grid.name, bi, bj), *((n, bi, bj) if n else None for n in extra_names)
            )
    layers = HighLevelGraph.from_collections(name, graph, dependencies=[grid, *extras.values()])
    chunks = (tuple(len(j) for _, j in rows), tuple(len(i) for _, i in columns), (4,))
    return da.Array(layers, name, chunks, meta=np.empty((0, 0, 0), sample.dtype))


def _hillshade_block(chunk: Any, *, dx: float, dy: float, keywords: dict[str, Any]) -> Any:
    return _viroved.hillshade(chunk, dx, dy, threads=1, **keywords)


def hillshade(grid: Any, dx: float, dy: float, **keywords: Any) -> Any:
    """``viroved.hillshade`` of a dask array, as a lazy dask array.

    Each chunk is shaded with a one-cell halo from its neighbours
    (``map_overlap``), so the result equals ``viroved.hillshade`` on the
    whole grid, its borders and nodata cells included. The keywords are
    ``viroved.hillshade``'s but ``out`` and ``threads``.
    """
    da = _dask()[0]
    for name in ("out", "threads"):
        if name in keywords:
            raise TypeError(
                f"viroved.dask.hillshade() takes no '{name}': each task shades its own chunk on one thread"
            )
    grid = _as_grid(grid, "grid")
    sample = _viroved.hillshade(np.zeros((3,) * grid.ndim, grid.dtype), dx, dy, **keywords)
    shade = functools.partial(_hillshade_block, dx=dx, dy=dy, keywords=keywords)
    # boundary="none": the grid's own borders get no halo, so they are shaded
    # as the whole-grid call shades them
    return da.map_overlap(
        shade, grid, depth=1, boundary="none", trim=True, dtype=sample.dtype,
        meta=np.empty((0,) * grid.ndim, sample.dtype),
    )
