"""The module's public functions, one row each, in namespace order: the one
catalogue that the tests' tables come from (the start-up test's signatures,
the palette element types of the drawing model, the soak, thread and fuzz
tests' valid calls).

A new function gets a row here the day it lands: its family, which says how
valid_calls.py builds its arguments and checks its result (a new family adds
a branch there), its parameter count and keyword-only defaults, and the
element types it takes. The soak and fuzz tests fail for a module function
without a row.
"""
from __future__ import annotations

from dataclasses import dataclass, field
from types import MappingProxyType


@dataclass(frozen=True)
class Function:
    family: str  # "lookup" (mapColor), "direct", "palette", "image" (rgba), "view" (view_block), "relief" (hillshade)
    parameters: int  # how many its signature lists
    grid: str | None = None  # element type of the grid (`array`); None for "image": any of GRID_TYPES
    rgb: str = "f8"  # element type of the colours (`rgb` / `colorPalette`)
    draws: bool = True  # a successful call with a non-empty block makes GL calls
    positional: int | None = None  # with keyword-only parameters: how many come first (else all)
    defaults: MappingProxyType = field(default_factory=lambda: MappingProxyType({}))  # of the keyword-only ones


@dataclass(frozen=True)
class PaletteGrid:
    """A grid element type of the palette drawing functions, as their names
    spell it: addme{infix}_pal."""

    infix: str
    dtype: str


PALETTE_GRIDS = (PaletteGrid("", "f4"), PaletteGrid("_int8", "i1"), PaletteGrid("_uint8", "u1"),
                 PaletteGrid("_int", "i4"), PaletteGrid("_int16", "i2"), PaletteGrid("_double", "f8"))
GRID_TYPES = ("f4", "f8", "i1", "u1", "i2", "i4")  # what rgba's `array` takes


def palette_name(infix: str, null_test: bool, masked: bool) -> str:
    return f"addme{'' if null_test else 'all'}{infix}_pal{'_mask' if masked else ''}"


def _palette(grid: PaletteGrid, masked: bool) -> Function:
    # array, rgb, values, the block (9), nullvalue, alpha, cst_cmap; float32
    # grids add hillshade, the _mask forms the mask
    return Function("palette", 15 + (grid.dtype == "f4") + masked, grid.dtype)


FUNCTIONS: dict[str, Function] = {
    "mapColor": Function("lookup", 5, draws=False),
    "addme": Function("direct", 13, "f4", "f8"),
    "addmeall": Function("direct", 13, "f4", "f8"),
    "addme_uint8": Function("direct", 13, "f4", "u1"),
    "addmeall_uint8": Function("direct", 13, "f4", "u1"),
    **{palette_name(g.infix, null_test, masked): _palette(g, masked)
       for masked in (False, True) for g in PALETTE_GRIDS for null_test in (True, False)},
    "rgba": Function("image", 14, draws=False, positional=3, defaults=MappingProxyType(dict(
        stepped=False, nullvalue=None, mask=None, alpha=None, block=None, cursize=1, dtype="uint8", out=None,
        threads=None, shade=None, origin="lower"))),
    "view_block": Function("view", 6, draws=False, positional=5,
                           defaults=MappingProxyType(dict(min_quad_pixels=1.0))),
    "hillshade": Function("relief", 13, draws=False, positional=3, defaults=MappingProxyType(dict(
        azimuth=315.0, altitude=45.0, z_factor=1.0, nodata=None, algorithm="Horn", multidirectional=False,
        edges=False, dtype="uint8", out=None, threads=None))),
}
