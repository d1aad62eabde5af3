"""Valid calls of each module function, by its family in the catalogue
(support/catalogue.py): fresh valid arguments, what a successful call must
return, and the failures that may come while cells are drawn. The soak,
thread and fuzz tests build on it; a new family adds its branches to `valid`
and `result_problem`.
"""
from __future__ import annotations

import functools
import inspect
import operator
import types

import numpy as np

import viroved
from support.catalogue import FUNCTIONS, GRID_TYPES

LIMITS = (0.0, 10.0, 20.0, 30.0)  # ascending class limits of the valid palettes
PIXEL_TYPES = (np.uint8, np.float32, "float32", "u1", np.dtype("f4"), "B")  # rgba's `dtype=`, by any spelling

# Number parameters of the keyword-only kind, whose valid value may be None
# (so a sample does not show what they take), by function; and a value of
# each parameter that may be None, for the fuzz to vary.
NUMBERS = {"rgba": {"nullvalue": float, "alpha": float, "cursize": int, "threads": int},
           "view_block": {"min_quad_pixels": float},
           "hillshade": {"nodata": float, "threads": int}}
EXAMPLES = {"nullvalue": 1.0, "alpha": 0.5, "threads": 1, "block": (0, 1, 0, 1), "min_quad_pixels": 1.0}
# Parameters that take a sequence of numbers (given as a tuple, a list or an array).
SEQUENCES = frozenset({"block", "shape", "origin", "cell", "view", "pixels"})


# Functions of no argument (CPython refuses any), reporting the SIMD target:
# nothing to bind, convert, fuzz or soak.
NO_ARGUMENTS = frozenset({"simd_target", "simd_targets"})


def module_functions() -> list[str]:
    """The module's public functions that take arguments, in namespace order."""
    return [n for n, f in vars(viroved).items()
            if isinstance(f, types.BuiltinFunctionType) and not n.startswith("_") and n not in NO_ARGUMENTS]


@functools.cache
def signature(name: str) -> inspect.Signature:
    return inspect.signature(getattr(viroved, name))


def parameters(name: str) -> tuple[inspect.Parameter, ...]:
    return tuple(signature(name).parameters.values())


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
    e = FUNCTIONS[name]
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
    elif e.family == "image":
        out = image_arguments(rng, n, block, cursize, e.grid or GRID_TYPES[rng.integers(len(GRID_TYPES))])
    elif e.family == "view":
        out = view_arguments(rng, n)
    elif e.family == "relief":
        out = relief_arguments(rng, n)
    else:
        raise AssertionError(f"{name}: unknown family {e.family!r}")
    names = [p.name for p in parameters(name)]
    missing = [p for p in names if p not in out]
    assert not missing, f"{name}: no valid value for parameters {missing} in its {e.family!r} family"
    return {p: out[p] for p in names}


def image_arguments(rng: np.random.Generator, n: int, block: tuple[int, int, int, int] | None, cursize: int,
                    grid: str) -> dict[str, object]:
    """Valid arguments of rgba, its keyword-only ones drawn from their kinds
    of value: the block as a tuple, a list or None, `out` given or not."""
    array = grid_values(grid, (n, n), rng)
    pick = lambda options: options[rng.integers(len(options))]  # noqa: E731 - options of mixed types
    out = {"array": array, "rgb": palette_rgb(len(LIMITS), 4, rng), "values": np.array(LIMITS),
           "stepped": bool(rng.integers(0, 2)),
           "nullvalue": pick((None, float(array[0, 0]), float("nan"), -9999.0)),
           "mask": pick((None, (rng.random((n, n)) < 0.25).astype(np.uint8), rng.random((n, n)) < 0.25)),
           "alpha": pick((None, 0.5)),
           "block": None if block is None else pick((tuple(block), list(block))),
           "cursize": cursize, "dtype": pick(PIXEL_TYPES), "out": None, "threads": pick((None, 1)),
           "shade": pick((None, rng.integers(0, 256, (n, n)).astype(np.uint8), rng.random((n, n)).astype(np.float32))),
           "origin": pick(("lower", "upper"))}
    if type(out["dtype"]) is str:
        out["dtype"] = "".join(list(out["dtype"]))  # not the interned constant, held all over the interpreter
    if cursize and rng.random() < 0.5:
        out["out"] = np.zeros((*image_shape(out), 4), np.dtype(out["dtype"]))
    return out


def image_shape(args: dict) -> tuple[int, int]:
    """rgba's image size for these arguments: (visited j, visited i)."""
    ni, nj = np.shape(args["array"])
    block = args.get("block")
    jstart, jend, istart, iend = (0, nj, 0, ni) if block is None else (operator.index(b) for b in block)
    cursize = operator.index(args.get("cursize", 1))
    return len(range(jstart, jend, cursize)), len(range(istart, iend, cursize))


def view_arguments(rng: np.random.Generator, n: int) -> dict[str, object]:
    """Valid arguments of view_block: sequences as tuples, lists or arrays,
    a view inside, across or beyond the grid, either way round."""
    def seq(values, kind):
        form = rng.integers(0, 3)
        return tuple(values) if form == 0 else list(values) if form == 1 else np.array(values, kind)

    shape = (int(rng.integers(0, 4 * n + 1)), int(rng.integers(1, 4 * n + 1)))
    cell = [float(rng.choice((-1, 1)) * 10 ** rng.uniform(-2, 2)) for _ in range(2)]
    origin = [float(rng.uniform(-100, 100)) for _ in range(2)]
    centre = [o + rng.uniform(-0.5, 1.5) * s * c for o, s, c in zip(origin, shape, cell)]
    half = [abs(c) * 10 ** rng.uniform(-1, 3) for c in cell]
    view = [centre[0] - half[0], centre[1] - half[1], centre[0] + half[0], centre[1] + half[1]]
    if rng.random() < 0.3:
        view = view[2:] + view[:2]
    return {"shape": seq(shape, np.int64), "origin": seq(origin, float), "cell": seq(cell, float),
            "view": seq(view, float), "pixels": seq([int(p) for p in rng.integers(1, 2000, 2)], np.int64),
            "min_quad_pixels": float(10 ** rng.uniform(-1, 1.5))}


def relief_arguments(rng: np.random.Generator, n: int) -> dict[str, object]:
    """Valid arguments of hillshade: any grid type, either layout, the
    options drawn, `out` given or not."""
    array = grid_values(GRID_TYPES[rng.integers(len(GRID_TYPES))], (n, n), rng)
    if rng.random() < 0.5:
        array = np.asfortranarray(array)
    pick = lambda options: options[rng.integers(len(options))]  # noqa: E731 - options of mixed types
    out = {"array": array, "dx": pick((1.5, -2.0)), "dy": pick((0.75, -1.0)), "azimuth": float(rng.uniform(0, 360)),
           "altitude": float(rng.uniform(0, 90)), "z_factor": pick((1.0, 3.0)),
           "nodata": pick((None, float(array[0, 0]), float("nan"))), "algorithm": pick(("Horn", "ZevenbergenThorne")),
           "multidirectional": bool(rng.integers(0, 2)), "edges": bool(rng.integers(0, 2)),
           "dtype": pick(PIXEL_TYPES), "out": None, "threads": pick((None, 1))}
    for key in ("dtype", "algorithm"):
        if type(out[key]) is str:
            out[key] = "".join(list(out[key]))  # not the interned constant, held all over the interpreter
    if rng.random() < 0.5:
        out["out"] = np.zeros(np.shape(array), np.dtype(out["dtype"]))
    return out


def result_problem(name: str, result: object, args: dict | None = None) -> str | None:
    """What is wrong with the result of a call that succeeded, or None.
    `args`, the arguments the call bound by name (defaults included), if
    known, lets it check what depends on them."""
    e = FUNCTIONS[name]
    if e.family == "image":
        return image_problem(result, args)
    if e.family == "relief":
        if args is not None and args.get("out") is not None:  # any writable buffer, given back as it came
            return None if result is args["out"] else "'out' was given, but another object came back"
        if type(result) is not np.ndarray or result.ndim != 2 or result.dtype not in (np.uint8, np.float32):
            return f"expected a 2-D uint8 or float32 ndarray, got {result!r:.80}"
        if args is not None and result.shape != np.shape(args["array"]):
            return f"expected the grid's shape {np.shape(args['array'])}, got {result.shape}"
        return None
    if e.family == "view":
        if type(result) is not tuple or len(result) != 5 or not all(type(v) is int for v in result):
            return f"expected a tuple of 5 ints, got {result!r}"
        jstart, jend, istart, iend, step = result
        if step < 1 or not (0 <= jstart <= jend and 0 <= istart <= iend):
            return f"expected 0 <= start <= end and a step >= 1, got {result!r}"
        return None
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


def image_problem(result: object, args: dict | None) -> str | None:
    if type(result) is not np.ndarray:
        return f"expected an ndarray, got {type(result).__name__}"
    if result.ndim != 3 or result.shape[2] != 4 or result.dtype not in (np.uint8, np.float32):
        return f"expected (rows, columns, 4) of uint8 or float32, got {result.dtype} {result.shape}"
    if not result.flags.c_contiguous or not result.flags.writeable:
        return "the image is not a writable C-contiguous array"
    if args is None:
        return None
    if args.get("out") is not None and result is not args["out"]:
        return "'out' was given, but another array came back"
    try:
        given = args.get("dtype")
        shape, dtype = image_shape(args), np.dtype(np.uint8 if given is None else given)  # None: the default
    except Exception:  # noqa: BLE001 - odd arguments (the fuzz's) that numpy reads otherwise: nothing to compare
        return None
    if result.shape[:2] != shape or result.dtype != dtype:
        return f"expected {dtype} {shape + (4,)}, got {result.dtype} {result.shape}"
    return None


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
