"""The benchmarked drawing families: their grids, palettes and arguments.

A family is one viroved drawing function with one kind of data, paired with
its reference loop in floor.cpp. Grids are indexed [i, j] with the first axis
contiguous (Fortran order), as a raster laid out along x; the RGB arrays of
the direct-colour families keep that layout for [i, j] with the channels
interleaved (strides 3*itemsize, 3*itemsize*ni, itemsize). Values are spread
uniformly over the palette's range, with 1% null cells; the masked family
masks half the cells at random.
"""

from __future__ import annotations

import ctypes
from ctypes import c_double, c_int, c_long, c_ssize_t, c_void_p
from dataclasses import dataclass

import numpy as np

# Geometry of every call: a world rectangle of ni*dx by nj*dy.
OX, OY, DX, DY = -180.0, -90.0, 0.36, 0.18
ALPHA = 0.8
HILLSHADE = 1.0
NULL_SHARE = 0.01


@dataclass(frozen=True)
class Family:
    key: str  # name in tables and JSON
    function: str  # viroved function
    dtype: str  # grid element type
    classes: int = 0  # palette size; 0 for direct colours
    cst_cmap: int = 0
    masked: bool = False
    channel: str = "float64"  # direct colours: RGB element type

    @property
    def palette(self) -> bool:
        return self.classes > 0

    @property
    def floor(self) -> str:
        return "floor_" + self.function


# Value range of the grid and its palette limits, and the null value, per element type.
_RANGES = {
    "float32": ((0.0, 1000.0), -9999.0),
    "float64": ((0.0, 1000.0), -9999.0),
    "int8": ((-127, 127), -128.0),
    "uint8": ((0, 254), 255.0),
    "int16": ((-1000, 4000), -9999.0),
    "int32": ((-1000, 4000), -9999.0),
}

FAMILIES = [
    Family("addme", "addme", "float32"),
    Family("addme_uint8", "addme_uint8", "float32", channel="uint8"),
    Family("addme_pal/8", "addme_pal", "float32", classes=8),
    Family("addme_pal/8/cst", "addme_pal", "float32", classes=8, cst_cmap=1),
    Family("addme_pal/16", "addme_pal", "float32", classes=16),
    Family("addme_pal/256", "addme_pal", "float32", classes=256),
    Family("addme_pal/256/cst", "addme_pal", "float32", classes=256, cst_cmap=1),
    Family("addme_uint8_pal/32", "addme_uint8_pal", "uint8", classes=32),
    Family("addme_int8_pal/32", "addme_int8_pal", "int8", classes=32),
    Family("addme_int16_pal/32", "addme_int16_pal", "int16", classes=32),
    Family("addme_pal_mask/8", "addme_pal_mask", "float32", classes=8, masked=True),
]
BY_KEY = {f.key: f for f in FAMILIES}

# Extra pairs checked against the recorder only (the floor has them too).
VERIFY_ONLY = [
    Family("addme_int_pal/32", "addme_int_pal", "int32", classes=32),
    Family("addme_double_pal/8", "addme_double_pal", "float64", classes=8),
    Family("addme_int16_pal_mask/32", "addme_int16_pal_mask", "int16", classes=32, masked=True),
]


def describe(f: Family) -> str:
    """One line saying what the family draws."""
    if not f.palette:
        return f"{f.channel} rgb, float32 grid"
    mode = "constant classes" if f.cst_cmap == 1 else "interpolated"
    extra = ", half masked" if f.masked else ""
    return f"{f.dtype} grid, {f.classes} classes, {mode}{extra}"


@dataclass
class Data:
    """One family's arrays and the arguments of both calls."""

    family: Family
    ni: int
    nj: int
    arrays: dict
    module_args: tuple
    drawn: int  # cells the full block draws

    def block(self, jstart: int, jend: int, istart: int, iend: int, cursize: int) -> Data:
        """The same data with another block of cells (drawn count not recomputed)."""
        args = list(self.module_args)
        at = 3 if self.family.palette else 2
        args[at + 4 : at + 9] = [jstart, jend, istart, iend, cursize]
        return Data(self.family, self.ni, self.nj, self.arrays, tuple(args), -1)

    def floor_args(self) -> tuple:
        """The reference loop's arguments: pointers, strides, then the same scalars."""
        a = self.arrays
        grid = a["array"]
        head = [grid.ctypes.data, *grid.strides]
        if self.family.palette:
            rgb, values = a["rgb"], a["values"]
            scalars = self.module_args[3:15]  # ox .. cst_cmap
            out = (
                *head,
                rgb.ctypes.data,
                *rgb.strides,
                values.ctypes.data,
                values.strides[0],
                values.shape[0],
                *scalars,
            )
            if self.family.masked:
                mask = a["mask"]
                out = (*out, mask.ctypes.data, *mask.strides)
            return out
        rgb = a["rgb"]
        return (*head, rgb.ctypes.data, *rgb.strides, *self.module_args[2:13])


def _grid(rng: np.random.Generator, dtype: str, ni: int, nj: int, specials: bool) -> tuple[np.ndarray, float]:
    (lo, hi), null = _RANGES[dtype]
    if dtype.startswith("float"):
        span = hi - lo
        values = rng.uniform(lo - 0.05 * span, hi + 0.05 * span, (ni, nj))
    else:
        values = rng.integers(lo, hi, (ni, nj), endpoint=True)
    grid = np.asfortranarray(values.astype(dtype))
    null_cells = rng.random((ni, nj)) < NULL_SHARE
    grid[null_cells] = null
    if specials:
        # Cells on each limit, beyond both ends and (floats) NaN.
        flat = grid.reshape(-1, order="F")
        picks = rng.choice(flat.size, size=min(flat.size, 12), replace=False)
        limits = np.linspace(lo, hi, 5)
        extra = [lo, hi, *limits, lo - 1, hi + 1] if dtype.startswith("float") else [lo, hi, *limits.round()]
        if dtype.startswith("float"):
            extra.append(np.nan)
        for k, v in zip(picks, extra):
            flat[k] = v
    return grid, null


def _palette(rng: np.random.Generator, f: Family) -> tuple[np.ndarray, np.ndarray]:
    (lo, hi), _ = _RANGES[f.dtype]
    values = np.linspace(float(lo), float(hi), f.classes)
    rgb = rng.uniform(0.0, 1.0, (f.classes, 4))
    return values, rgb


def make(f: Family, ni: int, nj: int, seed: int = 1, specials: bool = False) -> Data:
    """The family's data on an ni x nj grid, drawing the whole grid with step 1."""
    rng = np.random.default_rng(seed)
    grid, null = _grid(rng, f.dtype, ni, nj, specials)
    block = (0, nj, 0, ni, 1)
    geometry = (OX, OY, DX, DY)
    visible = np.asarray(grid, dtype=np.float64) != null
    if f.palette:
        values, rgb = _palette(rng, f)
        arrays = {"array": grid, "rgb": rgb, "values": values}
        args = [grid, rgb, values, *geometry, *block, null, ALPHA, f.cst_cmap]
        if f.dtype == "float32":
            args.append(HILLSHADE)
        if f.masked:
            mask = np.asfortranarray((rng.random((ni, nj)) < 0.5).astype(np.uint8))
            arrays["mask"] = mask
            args.append(mask)
            visible &= mask == 0
    else:
        rgb = np.empty((nj, ni, 3), dtype=f.channel).transpose(1, 0, 2)
        if f.channel == "uint8":
            rgb[...] = rng.integers(0, 256, (ni, nj, 3), dtype=np.uint8)
        else:
            rgb[...] = rng.uniform(0.0, 1.0, (ni, nj, 3))
        arrays = {"array": grid, "rgb": rgb}
        args = [grid, rgb, *geometry, *block, null, ALPHA]
    return Data(f, ni, nj, arrays, tuple(args), int(visible.sum()))


_DIRECT_ARGTYPES = (
    c_void_p,
    c_ssize_t,
    c_ssize_t,  # grid
    c_void_p,
    c_ssize_t,
    c_ssize_t,
    c_ssize_t,  # rgb
    c_double,
    c_double,
    c_double,
    c_double,  # ox, oy, dx, dy
    c_int,
    c_int,
    c_int,
    c_int,
    c_int,  # jstart, jend, istart, iend, cursize
    c_double,
    c_double,  # nullvalue, alpha
)
_PALETTE_ARGTYPES = (
    c_void_p,
    c_ssize_t,
    c_ssize_t,  # grid
    c_void_p,
    c_ssize_t,
    c_ssize_t,  # rgb
    c_void_p,
    c_ssize_t,
    c_long,  # values, their stride and count
    c_double,
    c_double,
    c_double,
    c_double,
    c_int,
    c_int,
    c_int,
    c_int,
    c_int,
    c_double,
    c_double,
    c_int,  # nullvalue, alpha, cst_cmap
)
_MASK_ARGTYPES = (c_void_p, c_ssize_t, c_ssize_t)


def load_floor(path) -> ctypes.CDLL:
    """The reference loops with their argument types set."""
    lib = ctypes.CDLL(str(path))
    for f in FAMILIES + VERIFY_ONLY:
        fn = getattr(lib, f.floor)
        fn.restype = c_long
        if not f.palette:
            fn.argtypes = _DIRECT_ARGTYPES
        else:
            fn.argtypes = _PALETTE_ARGTYPES + (_MASK_ARGTYPES if f.masked else ())
    return lib
