"""What the soak, thread and fuzz tests know about each module function.

`ENTRIES` has one row per public function: its family, which says how to
build valid arguments for it and what a successful call returns. The tests
discover the functions from the module namespace and fail with "no soak
entry for NAME" (or "no fuzz entry") for a function without a row here, so a
new function gets a row the day it lands: a family (or a new one, with its
`valid` and `result_problem` branches) and the element types it takes.
"""
from __future__ import annotations

import functools
import inspect
import types
from dataclasses import dataclass

import numpy as np

import viroved

LIMITS = (0.0, 10.0, 20.0, 30.0)  # ascending class limits of the valid palettes


@dataclass(frozen=True)
class Entry:
    family: str  # "direct", "palette" or "lookup"
    grid: str | None = None  # element type of the grid (`array`)
    rgb: str = "f8"  # element type of the colours (`rgb` / `colorPalette`)
    draws: bool = True  # a successful call with a non-empty block makes GL calls


ENTRIES: dict[str, Entry] = {
    "mapColor": Entry("lookup", draws=False),
    "addme": Entry("direct", "f4", "f8"),
    "addmeall": Entry("direct", "f4", "f8"),
    "addme_uint8": Entry("direct", "f4", "u1"),
    "addmeall_uint8": Entry("direct", "f4", "u1"),
    **{
        f"{form}{t}_pal{mask}": Entry("palette", grid)
        for t, grid in (("", "f4"), ("_int8", "i1"), ("_uint8", "u1"), ("_int", "i4"), ("_int16", "i2"),
                        ("_double", "f8"))
        for form in ("addme", "addmeall")
        for mask in ("", "_mask")
    },
}


def module_functions() -> list[str]:
    """The module's public functions, in namespace order."""
    return [n for n, f in vars(viroved).items() if isinstance(f, types.BuiltinFunctionType) and not n.startswith("_")]


@functools.cache
def parameters(name: str) -> tuple[inspect.Parameter, ...]:
    return tuple(inspect.signature(getattr(viroved, name)).parameters.values())


def grid_values(dtype: str, shape: tuple[int, ...], rng: np.random.Generator) -> np.ndarray:
    """An owned array of values spread over the palette's limits and beyond."""
    values = rng.integers(-5, 36, size=shape)
    return values.astype(dtype)


def palette_rgb(rows: int, columns: int, rng: np.random.Generator) -> np.ndarray:
    return rng.random((rows, columns))


def valid(name: str, rng: np.random.Generator, n: int = 3, block: tuple[int, int, int, int] | None = None,
          cursize: int = 1) -> dict[str, object]:
    """Valid arguments of `name` by parameter name: fresh, owned arrays, a
    grid of n x n cells and the given block (default: the whole grid)."""
    e = ENTRIES[name]
    jstart, jend, istart, iend = block if block is not None else (0, n, 0, n)
    common = {"ox": 0.5, "oy": -2.5, "dx": 1.5, "dy": 0.75, "jstart": jstart, "jend": jend, "istart": istart,
              "iend": iend, "cursize": cursize, "nullvalue": -9999.0}
    if e.family == "lookup":
        out = {"zValue": float(rng.uniform(-5.0, 35.0)), "colorValues": np.array(LIMITS), "paletteSize": len(LIMITS),
               "colorPalette": palette_rgb(len(LIMITS), 4, rng), "cstcmap": int(rng.integers(0, 2))}
    elif e.family == "direct":
        array = rng.random((n, n)).astype(np.float32)
        array[0, 0] = -9999.0
        rgb = rng.random((n, n, 3)) if e.rgb == "f8" else rng.integers(0, 256, (n, n, 3)).astype(np.uint8)
        out = {"array": array, "rgb": rgb, **common, "alpha": 0.5 if e.rgb == "f8" else 200}
    elif e.family == "palette":
        array = grid_values(e.grid, (n, n), rng)
        mask = (rng.random((n, n)) < 0.25).astype(np.uint8)
        out = {"array": array, "rgb": palette_rgb(len(LIMITS), 4, rng), "values": np.array(LIMITS), **common,
               "alpha": 0.5, "cst_cmap": int(rng.integers(0, 2)), "hillshade": 0.0, "mask": mask}
    else:
        raise AssertionError(f"{name}: unknown family {e.family!r}")
    names = [p.name for p in parameters(name)]
    missing = [p for p in names if p not in out]
    assert not missing, f"{name}: no valid value for parameters {missing} in its {e.family!r} family"
    return {p: out[p] for p in names}


def result_problem(name: str, result: object) -> str | None:
    """What is wrong with the result of a call that succeeded, or None."""
    e = ENTRIES[name]
    if e.family in ("direct", "palette"):
        if type(result) is float and result == 0.0:
            return None
        return f"expected 0.0, got {result!r}"
    if e.family == "lookup":
        if type(result) is list:
            if len(result) == 4 and all(type(c) is float for c in result):
                return None
            return f"expected a list of 4 floats, got {result!r}"
        if type(result).__module__ == "viroved":
            items = [result[k] for k in range(len(result))]
            if all(type(c) is float for c in items):
                return None
            return f"row view holds non-floats: {items!r}"
        return f"expected a list or a row view, got {type(result).__name__}"
    return f"no result expectation for the {e.family!r} family"


# Failures raised while cells are being drawn, after some quads may have been
# drawn: a palette lookup that cannot be made (every other failure is
# raised before the first GL call).
def raised_while_drawing(e: BaseException) -> bool:
    if type(e) is ZeroDivisionError and str(e) == "float division":
        return True
    return type(e) is IndexError and "columns, but colours read from it need" in str(e)


def whole_quads_problem(calls: list) -> str | None:
    """Whether a GL call stream is made of whole glBegin .. glEnd quads."""
    if len(calls) % 8:
        return f"{len(calls)} GL calls: not whole quads"
    for k in range(0, len(calls), 8):
        if calls[k][0] != "glBegin" or calls[k + 7][0] != "glEnd":
            return f"GL calls {k}..{k + 7} are not one quad: {calls[k:k + 8]!r}"
    return None
