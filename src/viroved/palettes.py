"""Palettes users already have, as ``rgba``'s keywords.

``palette`` turns a matplotlib colormap and norm into the class limits and
rows that colour a grid as ``cmap(norm(z))`` does; ``palette_file`` reads
GDAL's colour-relief text files as ``gdaldem color-relief`` does. Both return
a dict of ``rgba``'s keyword names, so ``viroved.rgba(z, **p)`` works.

How the drawing functions colour (their lookup): a value at or below the
first limit takes row 0, at or above the last limit the last row, and in
``(values[k], values[k+1]]`` row ``k`` (stepped) or the mix of rows ``k`` and
``k+1`` (interpolated). The value is rounded to float32 first and compared in
double precision with the limits. NaN, which is in no class, takes row 0.
matplotlib's classes are closed below instead (``[b_k, b_k+1)``), so the
stepped limits here are the float32 just below each class's first value.
"""
from __future__ import annotations

import copy
import importlib
import math
import os
import re
import warnings
from typing import Any

import numpy as np
import numpy.typing as npt

__all__ = ["palette", "palette_file"]

_NEG_INF = np.float32(-np.inf)
_POS_INF = np.float32(np.inf)


def _below(t: npt.NDArray[np.float32]) -> npt.NDArray[np.float32]:
    return np.nextafter(t, _NEG_INF)


def _stepped(thresholds: npt.NDArray[np.float32], rows: npt.NDArray[np.float64]) -> tuple[Any, Any]:
    """Limits and rows for classes closed below: ``rows[0]`` below
    ``thresholds[0]``, ``rows[k + 1]`` from ``thresholds[k]`` up to the next.

    The lookup takes ``values[0]`` and below to row 0 and the last limit and
    above to the last row, and otherwise gives ``(values[k], values[k+1]]``
    row k: so the first limit is repeated (the class between the two copies is
    empty) and the last one is the last threshold itself.
    """
    if thresholds.size == 0:
        return np.zeros(1), rows[:1].copy()
    below = _below(thresholds).astype(np.float64)
    values = np.concatenate([below[:1], below[:-1], thresholds[-1:].astype(np.float64)])
    return values, rows.astype(np.float64)


def _nan_row(values: Any, rows: Any, colour: npt.NDArray[np.float64]) -> tuple[Any, Any]:
    """A stepped palette whose NaN cells take ``colour``: NaN is in no class,
    so it takes row 0; a limit of -inf (twice, so the class after it is empty)
    keeps row 0 for NaN and -inf alone."""
    values = np.concatenate([[-np.inf, -np.inf], values])
    rows = np.concatenate([colour[None, :], rows[:1], rows])
    return values, rows


# matplotlib -----------------------------------------------------------------

_PROBE_ULPS = 8


def _matplotlib_colors() -> Any:
    # Through importlib, so that type checkers of installs without
    # matplotlib find nothing missing.
    try:
        matplotlib = importlib.import_module("matplotlib")
        importlib.import_module("matplotlib.colors")
    except ImportError as exc:
        raise ImportError(
            "viroved.palette needs matplotlib: pip install 'viroved[maps]' (or pip install matplotlib)"
        ) from exc
    return matplotlib


def _finite(data: Any) -> npt.NDArray[Any]:
    a = np.ma.asarray(data)
    values = np.asarray(a.compressed() if np.ma.is_masked(a) else a.data).ravel()
    if values.dtype.kind == "f":
        values = values[np.isfinite(values)]
    return values


def _working_dtype(data: Any) -> type[np.floating[Any]]:
    # matplotlib normalises float32 and integers of up to 2 bytes in float32,
    # other numbers in float64.
    if data is None:
        return np.float32
    dtype = np.asarray(data).dtype
    if dtype.kind in "biu" and dtype.itemsize <= 2 or dtype == np.float32:
        return np.float32
    return np.float64


def _probe_colormap(colors: Any, n: int) -> Any:
    """A colormap of n colours whose bytes name the class matplotlib picks:
    red and green the table's index, blue 1, 2, 3 for under, over and bad."""
    if n > 65536:
        raise ValueError(f"palette(): colormaps of more than 65536 colours are not supported, not {n}")
    index = np.arange(n)
    table = np.ones((n, 4))
    # Half a level up, so that matplotlib's truncation gives the byte back.
    table[:, 0] = np.minimum(index % 256 + 0.5, 255) / 255
    table[:, 1] = np.minimum(index // 256 + 0.5, 255) / 255
    table[:, 2] = 0.5 / 255
    return colors.ListedColormap(table).with_extremes(
        under=(0.5 / 255, 0.5 / 255, 1.5 / 255, 1.0),
        over=(0.5 / 255, 0.5 / 255, 2.5 / 255, 1.0),
        bad=(0.5 / 255, 0.5 / 255, 3.5 / 255, 1.0),
    )


def _classes(probe: Any, norm: Any, z: npt.NDArray[Any]) -> npt.NDArray[np.int64]:
    """The class of each value: the table's index, or -1, -2, -3 for under,
    over and bad."""
    with warnings.catch_warnings(), np.errstate(all="ignore"):
        warnings.simplefilter("ignore")
        b = probe(norm(z), bytes=True).astype(np.int64)
    return np.where(b[:, 2] == 0, b[:, 0] + 256 * b[:, 1], -b[:, 2])


def _colours(cmap: Any, norm: Any, z: npt.NDArray[Any], as_bytes: bool) -> npt.NDArray[np.float64]:
    with warnings.catch_warnings(), np.errstate(all="ignore"):
        warnings.simplefilter("ignore")
        c = cmap(norm(z), bytes=as_bytes)
    return np.asarray(c, np.float64) / 255 if as_bytes else np.asarray(c, np.float64)


def _near(candidates: npt.NDArray[np.float64]) -> npt.NDArray[np.float32]:
    """The float32 values within a few steps of each candidate bound."""
    with np.errstate(over="ignore"):
        base = candidates[np.isfinite(candidates)].astype(np.float32)
    base = base[np.isfinite(base)]
    found = [base]
    up = down = base
    for _ in range(_PROBE_ULPS):
        up, down = np.nextafter(up, _POS_INF), np.nextafter(down, _NEG_INF)
        found += [up, down]
    z = np.unique(np.concatenate(found))
    return z[np.isfinite(z)]


def _ordinal(z: npt.NDArray[np.float32]) -> npt.NDArray[np.int64]:
    """float32 values as integers in the same order, one apart when adjacent."""
    bits = z.view(np.int32).astype(np.int64)
    return np.where(bits < 0, -(bits & 0x7FFFFFFF), bits)


def _from_ordinal(o: npt.NDArray[np.int64]) -> npt.NDArray[np.float32]:
    bits = np.where(o < 0, (-o) | 0x80000000, o).astype(np.uint32)
    return bits.view(np.float32)


def _refine(probe: Any, norm: Any, z: Any, classes: Any, work: Any) -> tuple[Any, Any]:
    """Probes on both sides of every change of class.

    The changes are looked for near the norm's inverse of the table's bounds;
    when the norm's own arithmetic puts one elsewhere, two neighbouring probes
    of different classes lie apart: bisect between them (over the float32
    values, all gaps at once) until the change lies between two neighbouring
    float32 values.
    """
    for _ in range(64):
        o = _ordinal(z)
        gaps = np.flatnonzero((classes[1:] != classes[:-1]) & (o[1:] - o[:-1] > 1))
        if gaps.size == 0:
            break
        lo, hi, below = o[gaps], o[gaps + 1], classes[gaps]
        while (hi - lo > 1).any():
            mid = (lo + hi) // 2
            same = _classes(probe, norm, _from_ordinal(mid).astype(work)) == below
            lo, hi = np.where(same, mid, lo), np.where(same, hi, mid)
        z = np.unique(np.concatenate([z, _from_ordinal(np.concatenate([lo, hi]))]))
        classes = _classes(probe, norm, z.astype(work))
    return z, classes


def palette(cmap: Any, norm: Any = None, *, smooth: bool = False, data: Any = None) -> dict[str, Any]:
    """``rgba``'s keywords for a matplotlib colormap and norm.

    ``rgba(z, **palette(cmap, norm))`` gives ``cmap(norm(z), bytes=True)``:
    a matplotlib colormap is a table of ``cmap.N`` colours, and the result is
    a stepped palette of the same classes, each limit the norm's inverse of a
    bound of the table, put on the float32 values the drawing functions
    compare (found by asking the norm itself, so a value on a bound gets
    matplotlib's class). ``rgb`` holds matplotlib's bytes divided by 255, so
    the uint8 image equals matplotlib's bytes; as float32 the colours are
    those bytes over 255.

    - ``cmap``: a ``matplotlib.colors.Colormap`` or a registered name
      (``"terrain"``, ``"viridis_r"``).
    - ``norm``: ``Normalize`` (the default, ``None``), ``TwoSlopeNorm``,
      ``PowerNorm``, ``LogNorm``, ``SymLogNorm``, or any norm with an
      ``inverse``; or a ``BoundaryNorm``, whose classes are its own
      boundaries (``[b_k, b_k+1)``, as matplotlib takes them).
    - ``data``: a grid whose finite values set the norm's missing ``vmin`` /
      ``vmax`` as matplotlib's autoscaling does (the norm passed in is not
      changed); without it a norm lacking them is a ValueError. Its dtype
      also picks matplotlib's arithmetic (float32 for float32 and small
      integers, float64 else), which decides a value lying on a bound.
    - ``smooth=True`` interpolates between the table's colours, each placed
      at its class's middle, instead of stepping (not for ``BoundaryNorm``).

    Under and over colours (``set_under``, ``set_over``, ``extend``) and a
    clipping norm come out as matplotlib gives them, and so do values that
    the norm marks invalid (``LogNorm`` below 0). NaN: when the bad colour is
    transparent (the default) the result holds ``nullvalue=nan``, so NaN
    cells are left out, (0, 0, 0, 0); an opaque bad colour is a stepped
    palette's row 0, which NaN (and -inf) take. With ``smooth=True`` NaN cells
    are always left out: draw the bad colour (``cmap.get_bad()``) behind.

    Returns ``{"rgb": ..., "values": ..., "stepped": ...}`` and
    ``"nullvalue"`` as above. Raises ImportError without matplotlib,
    ValueError for an unknown name, a norm without limits and no ``data``, a
    norm that cannot be inverted, or ``smooth`` with a ``BoundaryNorm``.
    """
    mpl = _matplotlib_colors()
    colors = mpl.colors
    if isinstance(cmap, str):
        try:
            cmap = mpl.colormaps[cmap]
        except KeyError:
            raise ValueError(f"palette(): {cmap!r} is not a registered matplotlib colormap") from None
    if not isinstance(cmap, colors.Colormap):
        raise TypeError(f"palette(): cmap must be a matplotlib Colormap or its name, not {type(cmap).__name__}")
    norm = colors.Normalize() if norm is None else norm
    if not isinstance(norm, colors.Normalize):
        raise TypeError(f"palette(): norm must be a matplotlib.colors.Normalize, not {type(norm).__name__}")
    if not norm.scaled():
        if data is None:
            raise ValueError(
                f"palette(): the norm has no vmin or vmax: give them ({type(norm).__name__}(vmin=..., vmax=...)) "
                "or pass data=grid to take them from its finite values"
            )
        finite = _finite(data)
        if finite.size == 0:
            raise ValueError("palette(): data has no finite value to take the norm's vmin and vmax from")
        norm = copy.copy(norm)
        # The copy shares the callbacks: its limits must not signal the
        # caller's colorbars.
        with norm.callbacks.blocked():
            norm.autoscale_None(finite)
    n = cmap.N
    boundary = isinstance(norm, colors.BoundaryNorm)
    if boundary:
        if smooth:
            raise ValueError("palette(): smooth=True needs a norm that can be inverted, not a BoundaryNorm")
        candidates = np.asarray(norm.boundaries, np.float64)
    else:
        try:
            with np.errstate(all="ignore"):
                candidates = np.asarray(norm.inverse(np.arange(n + 1) / n), np.float64)
        except ValueError as exc:
            raise ValueError(f"palette(): {type(norm).__name__} cannot be inverted: {exc}") from None
    # 0 too: where norms such as LogNorm start marking values invalid.
    candidates = np.concatenate([candidates, [0.0]])
    work = _working_dtype(data)
    probe = _probe_colormap(colors, n)
    z = _near(candidates)
    if z.size == 0:
        z = np.zeros(1, np.float32)
    z, classes = _refine(probe, norm, z, _classes(probe, norm, z.astype(work)), work)
    starts = np.flatnonzero(classes[1:] != classes[:-1]) + 1
    firsts = np.concatenate([[0], starts])  # the first probe of each class
    thresholds = z[starts]
    nan = np.full(1, np.nan, work)
    bad_bytes = _colours(cmap, norm, nan, as_bytes=True)[0]
    if not smooth:
        rows = _colours(cmap, norm, z[firsts].astype(work), as_bytes=True)
        # Neighbouring classes of one colour are one class.
        keep = np.concatenate([[True], np.any(rows[1:] != rows[:-1], axis=1)])
        values, rgb = _stepped(thresholds[keep[1:]], rows[keep])
        result: dict[str, Any] = {"rgb": rgb, "values": values, "stepped": True}
        if bad_bytes[3] == 0:
            result["nullvalue"] = math.nan
        else:
            result["values"], result["rgb"] = _nan_row(values, rgb, bad_bytes)
        return result
    return _smooth(cmap, norm, z, firsts, classes, thresholds, work, n)


def _smooth(
    cmap: Any, norm: Any, z: npt.NDArray[np.float32], firsts: Any, classes: Any, thresholds: Any, work: Any, n: int
) -> dict[str, Any]:
    """Each table colour at the middle of its class, mixed in between; the
    classes outside the table (under, over, invalid) stay flat."""
    table = np.asarray(cmap(np.arange(n)), np.float64)
    with np.errstate(all="ignore"):
        middles = np.asarray(norm.inverse((np.arange(n) + 0.5) / n), np.float64).astype(np.float32)
    flat = _colours(cmap, norm, z[firsts].astype(work), as_bytes=False)
    ids = classes[firsts]
    pairs: list[tuple[float, npt.NDArray[np.float64]]] = []
    last = len(ids) - 1
    for k, c in enumerate(ids):
        start = float(thresholds[k - 1]) if k > 0 else None
        end = float(_below(thresholds[k])) if k < last else None
        inside = 0 <= c < n
        colour = table[c] if inside else flat[k]
        ends_flat = not inside
        if start is not None and (ends_flat or not 0 <= ids[k - 1] < n):
            pairs.append((start, colour))
        if inside:
            pairs.append((float(middles[c]), colour))
        if end is not None and (ends_flat or not 0 <= ids[k + 1] < n):
            pairs.append((end, colour))
        if start is None and end is None and not inside:
            pairs.append((0.0, colour))
    values = np.array([p[0] for p in pairs])
    # Middles outside their class (a class narrower than a float32 step) would
    # break the ascending order the lookup needs.
    order = values >= np.maximum.accumulate(values)
    rgb = np.array([p[1] for p in pairs])[order]
    return {"rgb": rgb, "values": values[order], "stepped": False, "nullvalue": math.nan}


# GDAL colour-relief files -----------------------------------------------------

# gdaldem's colour names (GDAL 3.6), case-insensitive.
_NAMED = {
    "white": (255, 255, 255),
    "black": (0, 0, 0),
    "red": (255, 0, 0),
    "green": (0, 255, 0),
    "blue": (0, 0, 255),
    "yellow": (255, 255, 0),
    "magenta": (255, 0, 255),
    "cyan": (0, 255, 255),
    "aqua": (0, 191, 191),
    "grey": (191, 191, 191),
    "gray": (191, 191, 191),
    "orange": (255, 127, 0),
    "violet": (127, 0, 255),
    "purple": (127, 0, 255),
    "brown": (191, 127, 63),
}

_NUMBER = re.compile(r"\s*[-+]?(?:\d+\.?\d*(?:[eE][-+]?\d+)?|\.\d+(?:[eE][-+]?\d+)?|inf(?:inity)?|nan)", re.IGNORECASE)
_INTEGER = re.compile(r"\s*[-+]?\d+")


def _atof(text: str) -> float:
    # C's atof: the longest number at the start, 0 when there is none.
    m = _NUMBER.match(text)
    return float(m.group()) if m else 0.0


def _atoi(text: str) -> int:
    m = _INTEGER.match(text)
    return int(m.group()) if m else 0


def palette_file(
    path: str | os.PathLike[str], *, data: Any = None, nodata: float | None = None, mode: str = "interpolate"
) -> dict[str, Any]:
    """``rgba``'s keywords for a GDAL colour-relief file, read as
    ``gdaldem color-relief`` reads it.

    Each line is ``value R G B [A]`` (0-255, A 255 when left out) or
    ``value name`` (gdaldem's names: white, black, red, green, blue, yellow,
    magenta, cyan, aqua, grey, gray, orange, violet, purple, brown), fields
    separated by blanks, tabs, commas or colons; lines starting with ``#`` or
    ``/`` and lines of fewer than two fields are skipped. ``value`` is a
    number, ``nv`` (the colour of nodata cells) or a percentage such as
    ``50%`` of the range from ``data``'s finite minimum to its maximum (cells
    equal to ``nodata`` left out, as GDAL takes them from the band).

    ``mode`` is gdaldem's: ``"interpolate"`` (the default: linear between
    entries, the end colours beyond them), ``"nearest"``
    (``-nearest_color_entry``: the nearest entry's colour, the upper one at
    the middle) or ``"exact"`` (``-exact_color_entry``: an entry's colour for
    its value exactly, transparent (0, 0, 0, 0) elsewhere).

    Nodata: ``nodata`` is the raster's nodata value (rasterio's
    ``dataset.nodata``); the result's ``nullvalue`` is it, or NaN when the file
    has an ``nv`` line and ``nodata`` is None, and absent otherwise. Cells
    equal to it are left out, (0, 0, 0, 0): gdaldem's colour for nodata cells
    when there is no ``nv`` line or its colour is ``0 0 0 0``; another ``nv``
    colour is not drawn. NaN cells without a NaN ``nullvalue`` take the first
    colour (gdaldem gives them the last).

    Raises ValueError for a file without entries, a colour component
    outside 0-255 (gdaldem wraps it), a percentage outside 0-100% or without
    ``data``, an unknown colour name or an unknown mode;
    OSError when the file cannot be read.
    """
    if mode not in ("interpolate", "nearest", "exact"):
        raise ValueError(f"palette_file(): mode must be 'interpolate', 'nearest' or 'exact', not {mode!r}")
    entries: list[tuple[float, tuple[int, int, int, int]]] = []
    has_nv = False
    with open(path, encoding="latin-1") as f:
        lines = f.read().splitlines()
    limits: tuple[float, float] | None = None
    for number, line in enumerate(lines, 1):
        fields = [t for t in re.split(r"[ ,\t:]+", line.strip()) if t]
        if len(fields) < 2 or fields[0][0] in "#/":
            continue
        head = fields[0]
        if len(fields) >= 4:
            colour = (_atoi(fields[1]), _atoi(fields[2]), _atoi(fields[3]), _atoi(fields[4]) if len(fields) >= 5 else 255)
            if not all(0 <= c <= 255 for c in colour):
                # gdaldem would wrap them to a byte (300 as 44): a mistake in the file.
                raise ValueError(
                    f"palette_file(): line {number} of {os.fspath(path)!r}: colour components must be 0-255, not {colour}"
                )
        else:
            named = _NAMED.get(fields[1].lower())
            if named is None:
                raise ValueError(f"palette_file(): line {number} of {os.fspath(path)!r}: unknown colour {fields[1]!r}")
            colour = (*named, 255)
        if head.lower() == "nv":
            has_nv = True
            continue
        if len(head) > 1 and head.endswith("%"):
            fraction = _atof(head) / 100.0
            if not 0.0 <= fraction <= 1.0:
                raise ValueError(f"palette_file(): line {number} of {os.fspath(path)!r}: percentage {head} is outside 0-100%")
            if limits is None:
                limits = _data_range(data, nodata, path)
            lo, hi = limits
            entries.append((lo + fraction * (hi - lo), colour))
        else:
            entries.append((_atof(head), colour))
    if not entries:
        raise ValueError(f"palette_file(): {os.fspath(path)!r} holds no colour entry")
    entries.sort(key=lambda e: e[0])  # stable, as gdaldem keeps equal values in file order
    values = np.array([e[0] for e in entries], np.float64)
    rgb = np.array([e[1] for e in entries], np.float64) / 255.0
    result: dict[str, Any]
    if mode == "interpolate":
        result = {"rgb": rgb, "values": values, "stepped": False}
    else:
        result = _classes_of(values, rgb, mode)
    if nodata is not None:
        result["nullvalue"] = float(nodata)
    elif has_nv:
        result["nullvalue"] = math.nan
    return result


def _data_range(data: Any, nodata: float | None, path: Any) -> tuple[float, float]:
    if data is None:
        raise ValueError(f"palette_file(): {os.fspath(path)!r} gives percentages: pass data= to take the range from")
    values = _finite(data)
    if nodata is not None:
        values = values[values != nodata]
    if values.size == 0:
        raise ValueError("palette_file(): data has no finite value to take the percentages' range from")
    return float(values.min()), float(values.max())


def _ceil32(v: npt.NDArray[np.float64]) -> npt.NDArray[np.float32]:
    """The smallest float32 at or above each value."""
    f = v.astype(np.float32)
    return np.where(f.astype(np.float64) < v, np.nextafter(f, _POS_INF), f)


def _classes_of(values: npt.NDArray[np.float64], rgb: npt.NDArray[np.float64], mode: str) -> dict[str, Any]:
    if mode == "nearest":
        # gdaldem takes the upper entry from the middle on.
        thresholds = _ceil32((values[:-1] + values[1:]) / 2)
        rows = rgb
    else:
        # Each entry's value alone; the rest transparent. Of equal values the
        # first entry wins, as in gdaldem's search.
        first = np.concatenate([[True], values[1:] != values[:-1]])
        at = _ceil32(values[first])
        exact = at.astype(np.float64) == values[first]
        at, colours = at[exact], rgb[first][exact]
        thresholds = np.stack([at, np.nextafter(at, _POS_INF)], axis=1).ravel()
        clear = np.zeros_like(colours)
        rows = np.concatenate([clear[:1], np.stack([colours, clear], axis=1).reshape(-1, 4)])
    values_out, rows_out = _stepped(thresholds, rows)
    return {"rgb": rows_out, "values": values_out, "stepped": True}
