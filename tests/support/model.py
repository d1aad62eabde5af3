"""The plain model of drawing, written the straightforward way: the block
walk, the null and mask tests, the palette lookup and the GL calls of a
drawn cell. The drawing tests, the exactness tests and the image-path tests
compare the module with it.
"""
from __future__ import annotations

from dataclasses import dataclass

import numpy as np

from support import gl
from support.catalogue import PALETTE_GRIDS, palette_name


@dataclass(frozen=True)
class Pair:
    """One grid element type of the palette functions, with cell values
    worth drawing: limits, between, beyond, the null value 5."""

    infix: str
    dtype: type
    samples: tuple

    @property
    def alpha_from_palette(self) -> bool:
        return self.infix == ""

    def name(self, null_test: bool, masked: bool) -> str:
        return palette_name(self.infix, null_test, masked)

    def __str__(self) -> str:
        return self.dtype.__name__


NAN, INF = float("nan"), float("inf")
SAMPLES = {
    "f4": (-5.0, 0.0, 1.0, 2.1, 5.0, 7.3, 9.99, 10.0, 99.0, NAN, -0.0, 0.1, 3.3, 2.5),
    "i1": (-128, -1, 0, 1, 2, 3, 5, 7, 8, 9, 10, 127),
    "u1": (0, 1, 2, 3, 5, 7, 8, 10, 200, 255),
    "i4": (-(2**31), -1, 0, 1, 3, 5, 7, 9, 10, 2**24 + 1, 2**31 - 1),
    "i2": (-32768, -99, 0, 1, 4, 5, 6, 9, 10, 32767),
    "f8": (-1e300, 0.0, 0.1, 1 / 3, 2.1, 5.0, 7.3, 7.2999999999, 9.9, 10.0, 1e300, NAN),
}
PAIRS = [Pair(g.infix, np.dtype(g.dtype).type, SAMPLES[g.dtype]) for g in PALETTE_GRIDS]
BY_INFIX = {p.infix: p for p in PAIRS}


def pair_of(name: str) -> Pair:
    return BY_INFIX[name.removeprefix("addmeall").removeprefix("addme").split("_pal")[0]]


@dataclass(frozen=True)
class Block:
    """The visited cells, range(jstart, jend, cursize) outer and
    range(istart, iend, cursize) inner, and where their quads go."""

    jstart: int
    jend: int
    istart: int
    iend: int
    cursize: int = 1
    ox: float = 0.0
    oy: float = 0.0
    dx: float = 1.0
    dy: float = 1.0

    @classmethod
    def whole(cls, shape) -> Block:
        return cls(0, shape[1], 0, shape[0])

    def cells(self):
        for j in range(self.jstart, self.jend, self.cursize):
            for i in range(self.istart, self.iend, self.cursize):
                yield i, j

    def quad(self, i: int, j: int, colour) -> list:
        x0, y0 = i * self.dx + self.ox, j * self.dy + self.oy
        return gl.quad(x0, y0, x0 + self.cursize * self.dx, y0 + self.cursize * self.dy, colour)


def lookup(z: np.float32, limits: list[float], colours: list[list[float]], cst_cmap: int) -> list[float]:
    """The palette colour of z, step by step as documented."""
    v = float(z)
    if limits[0] >= v:
        return colours[0]
    if v >= limits[-1]:
        return colours[-1]
    for k in range(len(limits) - 1):
        if v > limits[k] and v <= limits[k + 1]:
            if cst_cmap == 1:
                return colours[k]
            with np.errstate(all="ignore"):
                lo, hi = np.float32(limits[k]), np.float32(limits[k + 1])
                d = hi - lo
                if d == 0:
                    raise ZeroDivisionError("float division")
                t = float((z - lo) / d)
            return [float(np.float32((1.0 - t) * colours[k][c] + t * colours[k + 1][c])) for c in range(4)]
    return colours[0]


def lookup_value(cell) -> np.float32:
    """The cell value as the lookup receives it: widened to double, then float32."""
    with np.errstate(over="ignore"):
        return np.float32(float(cell))


def palette_cells(array, rgb, values, block: Block, *, null_test: bool, nullvalue: float, mask, cst_cmap: int,
                  alpha_from_palette: bool, alpha: float):
    """The drawn cells of a palette draw in visiting order, as (i, j, colour
    of four float32 values), and the ZeroDivisionError that ends the walk
    (None when it draws every cell)."""
    limits, colours, memo = [float(x) for x in values], np.asarray(rgb).tolist(), {}
    drawn = []
    for i, j in block.cells():
        cell = array[i, j]
        if null_test and float(cell) == nullvalue:
            continue
        if mask is not None and mask[i, j] != 0:
            continue
        z = lookup_value(cell)
        key = z.tobytes()
        if key not in memo:
            try:
                memo[key] = lookup(z, limits, colours, cst_cmap)
            except ZeroDivisionError as e:
                memo[key] = e
        c = memo[key]
        if isinstance(c, ZeroDivisionError):
            return drawn, c
        a = c[3] if alpha_from_palette else alpha
        drawn.append((i, j, tuple(float(np.float32(x)) for x in (c[0], c[1], c[2], a))))
    return drawn, None


def palette_stream(name, array, rgb, values, block: Block, *, nullvalue: float, mask=None, cst_cmap: int = 0,
                   alpha: float = 1.0):
    """The GL calls of palette function `name` over `block`, and the error it ends with."""
    drawn, error = palette_cells(array, rgb, values, block, null_test=name.startswith("addme_"), nullvalue=nullvalue,
                                 mask=mask, cst_cmap=cst_cmap, alpha_from_palette=pair_of(name).alpha_from_palette,
                                 alpha=alpha)
    calls = []
    for i, j, c in drawn:
        calls += block.quad(i, j, gl.color4f(*c))
    return calls, error


def direct_stream(name, array, rgb, block: Block, *, nullvalue: float, alpha: float):
    """The GL calls of direct-colour function `name` over `block`."""
    calls = []
    for i, j in block.cells():
        if not name.startswith("addmeall") and float(array[i, j]) == nullvalue:
            continue
        if name.endswith("uint8"):
            colour = ("glColor4ub", *map(int, rgb[i, j, :3]), 255)
        else:
            colour = gl.color4f(*rgb[i, j, :3], alpha)
        calls += block.quad(i, j, colour)
    return calls


# Randomised palettes and grids, for the tests that compare optimised paths
# with the model: limits of every awkward kind and values on and around them.

LIMIT_KINDS = ("ascending", "duplicates", "descending somewhere", "with NaN", "equal as float32")


def random_limits(rng, kind, n, low, high):
    limits = np.sort(rng.uniform(low, high, n))
    if kind == "duplicates":
        limits[1::3] = limits[0::3][: len(limits[1::3])]
        limits.sort()
    elif kind == "descending somewhere":
        k = rng.integers(0, n - 1)
        limits[k], limits[k + 1] = limits[k + 1] + 1.0, limits[k]
    elif kind == "with NaN":
        limits[rng.integers(0, n)] = np.nan
    elif kind == "equal as float32":
        k = rng.integers(0, n - 1)
        limits[k + 1] = np.nextafter(limits[k], np.inf)  # a different double, the same float32
    whole = np.round(limits[::4])  # some limits that cells can equal exactly
    limits[::4] = whole
    return limits if kind == "descending somewhere" or kind == "with NaN" else np.sort(limits)


def random_grid(rng, dtype, limits, shape):
    finite = limits[np.isfinite(limits)]
    if np.dtype(dtype).kind in "iu":
        info = np.iinfo(dtype)
        pool = np.concatenate([rng.integers(info.min, int(info.max) + 1, 64), np.clip(np.round(finite), info.min, info.max)])
    else:
        pool = np.concatenate([rng.uniform(finite.min() - 5, finite.max() + 5, 64), finite, [np.nan, -np.inf, np.inf]])
    return rng.choice(pool, shape).astype(dtype)
