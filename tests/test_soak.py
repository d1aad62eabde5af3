"""Leak and export soak: every function called many times, succeeding and
failing in every way a caller can make it fail.

Over all of a function's calls the allocator's block count stays flat; for
each kind of call every argument's reference count is unchanged, and
afterwards every array passed is resizable in place (no buffer export or
reference left behind). Under the sanitizer build (VIROVED_SANITIZED=1)
each function gets a time box instead of the call count, and the block
count is not checked: with PYTHONMALLOC=malloc it is always 0.
"""
from __future__ import annotations

import gc
import os
import sys
import time
from collections.abc import Callable

import numpy as np
import pytest

import viroved
from support import valid_calls as cases
from support.catalogue import FUNCTIONS

SANITIZED = os.environ.get("VIROVED_SANITIZED") == "1"
CALLS_PER_FUNCTION = 100_000
SECONDS_PER_FUNCTION = 1.5  # under the sanitizers
WARM_UP = 20  # calls of each kind before reference counts are taken
N = 3  # grids of N x N cells, of which the calls draw a 2 x 2 block
# Blocks the second half of a function's calls may add: the interpreter's
# caches still grow by a few hundred in the first test of a process, while a
# leak adds one per call of its kind, 1500 or more.
BLOCK_SLACK = 1000

WRONG_DTYPE = {"f4": "f8", "f8": "f4", "u1": "i2", "i1": "u1", "i2": "i4", "i4": "i8"}


class Raising:
    """A number whose conversion raises."""

    def __float__(self):
        raise ArithmeticError("no float")

    def __int__(self):
        raise ArithmeticError("no int")

    def __index__(self):
        raise ArithmeticError("no index")


# A kind of call: a label; from the valid arguments (name -> value), the
# call's positional and keyword arguments; and the exception it must raise
# (None: it succeeds; (exception, None): either).
Make = Callable[[dict], tuple[list, dict]]
Kind = tuple[str, Make, object]


def split(name: str, args: dict) -> tuple[list, dict]:
    """Each argument by position, except keyword-only ones."""
    by_keyword = {p.name for p in cases.parameters(name) if p.kind == p.KEYWORD_ONLY}
    return [v for k, v in args.items() if k not in by_keyword], {k: v for k, v in args.items() if k in by_keyword}


def read_only(a: np.ndarray) -> np.ndarray:
    a = a.copy()
    a.flags.writeable = False
    return a


def lookup_failures(positional: Make) -> list[Kind]:
    """Palette arguments whose lookup fails: a class whose two limits round
    to one float (ZeroDivisionError), or colour rows too short to read."""

    def unmasked(args):
        """Every cell coloured, by interpolation (rgba: no null value)."""
        if "cst_cmap" in args:
            args["cst_cmap"] = 0
        if "stepped" in args:
            args.update(stepped=False, nullvalue=None)
        if args.get("mask") is not None:
            args["mask"][...] = 0

    def equal_limits(args):
        limits = np.array([0.0, 1.0 - 1e-9, 1.0, 2.0])
        if "zValue" in args:
            args.update(zValue=1.0, colorValues=limits, cstcmap=0)
        else:
            args.update(values=limits)
            args["array"][...] = 1
            unmasked(args)
        return positional(args)

    def short_rows(args):
        key = "colorPalette" if "zValue" in args else "rgb"
        args[key] = np.ascontiguousarray(args[key][:, :2])
        if "zValue" in args:
            args.update(zValue=15.0, cstcmap=0)  # between two limits: a mix, which reads 4 columns
        else:
            unmasked(args)
        return positional(args)

    return [("equal limits", equal_limits, ZeroDivisionError), ("short colour rows", short_rows, IndexError)]


def kinds(name: str) -> list[Kind]:
    """Every kind of call the soak makes to `name`."""

    def positional(args: dict) -> tuple[list, dict]:
        return split(name, args)

    def replaced(param: str, value_of: Callable[[object], object]) -> Make:
        def make(args):
            args[param] = value_of(args[param])
            return positional(args)

        return make

    params = cases.parameters(name)
    names = [p.name for p in params]
    sample = cases.valid(name, np.random.default_rng(0))
    arrays = [p for p in names if isinstance(sample[p], np.ndarray)]
    numbers = cases.NUMBERS.get(name, {})
    floats = [p for p in names if type(sample[p]) is float and p not in numbers] + [
        p for p, t in numbers.items() if t is float]
    ints = [p for p in names if type(sample[p]) is int and p not in numbers] + [
        p for p, t in numbers.items() if t is int]
    family = FUNCTIONS[name].family
    out: list[Kind] = [
        ("by position", positional, None),
        ("by keyword, reversed", lambda a: ([], dict(reversed(a.items()))), None),
        ("mixed", lambda a: (positional(a)[0][:3], dict(list(a.items())[3:])), None),
        ("unknown keyword", lambda a: (positional(a)[0], {**positional(a)[1], "no_such_parameter": 1}), TypeError),
        ("duplicate keyword", lambda a: (positional(a)[0], {**positional(a)[1], names[0]: a[names[0]]}), TypeError),
        ("too many", lambda a: ([*positional(a)[0], 1], positional(a)[1]), TypeError),
        ("too few", lambda a: (positional(a)[0][:-1], positional(a)[1]), TypeError),
        ("none at all", lambda a: ([], {}), TypeError),
        *[(f"raising __float__ in {p}", replaced(p, lambda v: Raising()), ArithmeticError) for p in floats[:2]],
    ]
    if ints:
        out += [
            (f"raising __int__ in {ints[-1]}", replaced(ints[-1], lambda v: Raising()), ArithmeticError),
            (f"str in {ints[0]}", replaced(ints[0], lambda v: "1"), TypeError),
        ]
    if family == "image":
        return out + image_kinds(positional)
    if family == "relief":
        return out + relief_kinds(positional)
    if family == "view":
        return out + view_kinds(positional)
    for p in arrays:
        wrong = WRONG_DTYPE[sample[p].dtype.str[1:]]
        out += [
            (f"wrong dtype in {p}", replaced(p, lambda v, wrong=wrong: v.astype(wrong)), ValueError),
            (f"read-only {p}", replaced(p, read_only), ValueError),
            (f"wrong dimensions in {p}", replaced(p, lambda v: v[..., None].copy()), ValueError),
            # Not every function reads every array (addmeall never reads `array`).
            (f"None in {p}", replaced(p, lambda v: None), (TypeError, None)),
        ]
    if "iend" in names:
        out += [
            ("index past the end", replaced("iend", lambda v: N + 1), IndexError),
            ("negative index", replaced("jstart", lambda v: -1), IndexError),
            ("zero cursize", replaced("cursize", lambda v: 0), ValueError),
        ]
    if FUNCTIONS[name].family == "lookup":
        out += [
            ("palette size past the end", replaced("paletteSize", lambda v: v + 1), IndexError),
            ("palette size zero", replaced("paletteSize", lambda v: 0), ValueError),
        ]
    if FUNCTIONS[name].family in ("lookup", "palette"):
        out += lookup_failures(positional)
    return out


def image_kinds(positional: Make) -> list[Kind]:
    """rgba's own: read-only inputs are read in place, `out` must be a
    writable C-contiguous array of the image's shape and type, and the
    refusals of its other keyword-only arguments."""

    def with_(**changes: Callable[[dict], object]) -> Make:
        def make(args):
            for param, value_of in changes.items():
                args[param] = value_of(args)
            return positional(args)

        return make

    def out(change: Callable[[np.ndarray], np.ndarray]) -> Make:
        def value_of(args):
            return change(np.zeros((*cases.image_shape(args), 4), np.dtype(args["dtype"])))

        return with_(out=value_of)

    def mask(args):
        return (np.arange(N * N).reshape(N, N) % 3 == 0).astype(np.uint8)

    kinds: list[Kind] = []
    for p in ("array", "rgb", "values"):
        kinds += [
            (f"read-only {p}", with_(**{p: lambda a, p=p: read_only(a[p])}), None),
            (f"wrong dimensions in {p}", with_(**{p: lambda a, p=p: a[p][..., None].copy()}), ValueError),
            (f"None in {p}", with_(**{p: lambda a: None}), TypeError),
        ]
    kinds += [
        ("int64 grid", with_(array=lambda a: a["array"].astype(np.int64)), TypeError),
        ("float32 colours", with_(rgb=lambda a: a["rgb"].astype(np.float32)), ValueError),
        ("float32 limits", with_(values=lambda a: a["values"].astype(np.float32)), ValueError),
        ("a mask", with_(mask=mask), None),
        ("read-only mask", with_(mask=lambda a: read_only(mask(a))), None),
        ("int16 mask", with_(mask=lambda a: mask(a).astype(np.int16)), ValueError),
        ("mask of another shape than the grid", with_(mask=lambda a: mask(a)[:1].copy()), ValueError),
        ("mask of 3 dimensions", with_(mask=lambda a: mask(a)[..., None].copy()), ValueError),
        ("out", out(lambda o: o), None),
        ("read-only out", out(read_only), ValueError),
        ("out not C-contiguous", out(lambda o: np.zeros((o.shape[1], o.shape[0], 4), o.dtype).transpose(1, 0, 2)),
         ValueError),
        ("out of another shape", out(lambda o: np.zeros((o.shape[0] + 1, *o.shape[1:]), o.dtype)), ValueError),
        ("out of another type", out(lambda o: o.astype(np.float32 if o.dtype == np.uint8 else np.uint8)), ValueError),
        ("out of 2 dimensions", out(lambda o: o[..., 0].copy()), ValueError),
        ("out a list", with_(out=lambda a: [0] * 64), ValueError),
        ("block past the end", with_(block=lambda a: (0, N + 1, 0, 2)), IndexError),
        ("block before the start", with_(block=lambda a: (0, 2, -1, 2)), IndexError),
        ("block of 3", with_(block=lambda a: (0, 2, 0)), TypeError),
        ("block not a sequence", with_(block=lambda a: 4), TypeError),
        ("raising __index__ in block", with_(block=lambda a: (0, 2, Raising(), 2)), ArithmeticError),
        ("zero cursize", with_(cursize=lambda a: 0, out=lambda a: None), ValueError),
        ("float64 dtype", with_(dtype=lambda a: np.float64, out=lambda a: None), ValueError),
        ("unknown dtype", with_(dtype=lambda a: "no such type", out=lambda a: None), TypeError),
        ("zero threads", with_(threads=lambda a: 0), ValueError),
        ("str nullvalue", with_(nullvalue=lambda a: "1"), TypeError),
    ]
    # A lookup failure: in a float grid, found while colouring, with the
    # interpreter lock released, and raised once it is taken back (8- and
    # 16-bit grids find theirs while building their table of values).
    equal_limits = with_(array=lambda a: np.ones((N, N), np.float32),
                         values=lambda a: np.array([0.0, 1.0 - 1e-9, 1.0, 2.0]),
                         stepped=lambda a: False, nullvalue=lambda a: None, mask=lambda a: None)
    return kinds + lookup_failures(positional) + [("equal limits in a float32 grid", equal_limits, ZeroDivisionError)]


def relief_kinds(positional: Make) -> list[Kind]:
    """hillshade's own: the grid is read in place (read-only too), `out` is
    any writable array of the grid's shape and the dtype, and the refusals
    of its other arguments."""

    def with_(**changes: Callable[[dict], object]) -> Make:
        def make(args):
            for param, value_of in changes.items():
                args[param] = value_of(args)
            return positional(args)

        return make

    def out(change: Callable[[np.ndarray], object]) -> Make:
        return with_(out=lambda a: change(np.zeros(np.shape(a["array"]), np.dtype(a["dtype"]))))

    return [
        ("read-only grid", with_(array=lambda a: read_only(a["array"])), None),
        ("wrong dimensions in array", with_(array=lambda a: a["array"][..., None].copy(), out=lambda a: None),
         ValueError),
        ("None in array", with_(array=lambda a: None), TypeError),
        ("int64 grid", with_(array=lambda a: a["array"].astype(np.int64)), TypeError),
        ("out", out(lambda o: o), None),
        ("out in Fortran order", out(np.asfortranarray), None),
        ("read-only out", out(read_only), ValueError),
        ("out of another shape", out(lambda o: np.zeros((o.shape[0] + 1, o.shape[1]), o.dtype)), ValueError),
        ("out of another type", out(lambda o: o.astype(np.float32 if o.dtype == np.uint8 else np.uint8)), ValueError),
        ("out a list", with_(out=lambda a: [0] * 64), ValueError),
        ("zero dx", with_(dx=lambda a: 0.0), ValueError),
        ("infinite azimuth", with_(azimuth=lambda a: float("inf")), ValueError),
        ("unknown algorithm", with_(algorithm=lambda a: "Zevenbergen"), ValueError),
        ("float64 dtype", with_(dtype=lambda a: np.float64, out=lambda a: None), ValueError),
        ("zero threads", with_(threads=lambda a: 0), ValueError),
        ("str nodata", with_(nodata=lambda a: "1"), TypeError),
    ]


def view_kinds(positional: Make) -> list[Kind]:
    """view_block's refusals: what is not a sequence of numbers of the
    right length, numbers out of range, conversions that fail."""

    def with_(param: str, value: object) -> Make:
        def make(args):
            args[param] = value
            return positional(args)

        return make

    nan, inf = float("nan"), float("inf")
    return [
        ("shape not a sequence", with_("shape", 5), TypeError),
        ("origin None", with_("origin", None), TypeError),
        ("view a str", with_("view", "0123"), TypeError),
        ("cell of 1", with_("cell", (1.0,)), TypeError),
        ("view of 5", with_("view", (0.0, 0.0, 1.0, 1.0, 1.0)), TypeError),
        ("pixels of 1", with_("pixels", (10,)), TypeError),
        ("float in shape", with_("shape", (3.0, 3)), TypeError),
        ("raising __index__ in shape", with_("shape", (3, Raising())), ArithmeticError),
        ("raising __float__ in origin", with_("origin", (0.0, Raising())), ArithmeticError),
        ("negative shape", with_("shape", (-1, 3)), ValueError),
        ("NaN origin", with_("origin", (nan, 0.0)), ValueError),
        ("infinite view", with_("view", (0.0, -inf, 1.0, 1.0)), ValueError),
        ("NaN view", with_("view", (0.0, 0.0, nan, 1.0)), ValueError),
        ("zero cell size", with_("cell", (0.0, 1.0)), ValueError),
        ("infinite cell size", with_("cell", (1.0, inf)), ValueError),
        ("zero pixels", with_("pixels", (0, 10)), ValueError),
        ("negative pixels", with_("pixels", (10, -1)), ValueError),
        ("pixels past int", with_("pixels", (10, 2**40)), OverflowError),
        ("zero min_quad_pixels", with_("min_quad_pixels", 0.0), ValueError),
        ("NaN min_quad_pixels", with_("min_quad_pixels", nan), ValueError),
        ("str min_quad_pixels", with_("min_quad_pixels", "1"), TypeError),
    ]


def shared(o: object) -> bool:
    """Objects the whole interpreter shares (None, bools, cached small ints),
    whose reference counts move with everything else that runs."""
    return o is None or type(o) is bool or (type(o) is int and -5 <= o <= 256)


def widely_held(o: object) -> bool:
    """Objects held all over the interpreter and NumPy (interned or cached
    strings such as dtype names, types, dtypes), whose counts drift by a few
    while a call of a kind leaks one each time: counted with that slack."""
    return isinstance(o, (str, type, np.dtype))


class Soak:
    """One kind of call to one function, its arguments built and warmed up."""

    def __init__(self, name: str, kind: Kind):
        label, make, expected = kind
        self.what = f"{name}, {label}"
        self.args, self.kwargs = make(cases.valid(name, np.random.default_rng(len(label)), n=N, block=(0, 2, 0, 2)))
        self.may_succeed = expected is None or isinstance(expected, tuple)
        self.expected = expected[0] if isinstance(expected, tuple) else expected
        self.fn = getattr(viroved, name)
        self.name = name
        bound = cases.signature(name).bind_partial(*self.args, **self.kwargs) if self.may_succeed else None
        if bound is not None:
            bound.apply_defaults()
        self.bound = None if bound is None else dict(bound.arguments)
        for _ in range(WARM_UP):
            self.call()
        self.objects = list({id(o): o for o in (*self.args, *self.kwargs.values()) if not shared(o)}.values())
        self.done = 0

    def count_references(self) -> None:
        self.refcounts = [sys.getrefcount(o) for o in self.objects]

    def call(self) -> None:
        try:
            result = self.fn(*self.args, **self.kwargs)
        except Exception as e:
            if self.expected is None or not isinstance(e, self.expected):
                raise AssertionError(f"{self.what}: raised {e!r}") from e
            return
        if not self.may_succeed:
            raise AssertionError(f"{self.what}: returned {result!r} instead of raising {self.expected.__name__}")
        problem = cases.result_problem(self.name, result, self.bound)
        assert problem is None, f"{self.what}: {problem}"

    def run(self, calls: int, seconds: float, clear_gl: Callable[[], None]) -> None:
        """Calls until `calls` in all are done (or, sanitized, `seconds` pass)."""
        deadline = time.monotonic() + seconds
        while self.done < calls and (not SANITIZED or time.monotonic() < deadline):
            for _ in range(100):
                self.call()
            self.done += 100
            clear_gl()  # the recorder logs every quad drawn
        after = [sys.getrefcount(o) for o in self.objects]
        changed = [(type(o).__name__, b, a) for o, b, a in zip(self.objects, self.refcounts, after)
                   if b != a and not (widely_held(o) and abs(a - b) < self.done // 4)]
        assert not changed, f"{self.what}: reference counts changed over {self.done} calls (type, before, after): {changed}"

    def check_released(self) -> None:
        """Once the soak drops its references, each array resizes in place."""
        arrays = [o for o in self.objects if isinstance(o, np.ndarray) and o.base is None]
        del self.args, self.kwargs, self.objects, self.bound
        while arrays:
            a = arrays.pop()
            try:
                a.resize((a.size + 1,))
            except (ValueError, BufferError) as e:
                raise AssertionError(f"{self.what}: an array passed is not resizable afterwards: {e}") from None
            del a


def test_resize_check_detects_a_held_reference():
    """The resize check itself: a second reference makes resize refuse."""
    a = np.zeros(3)
    held = [a]
    with pytest.raises(ValueError):
        a.resize((4,))
    del held
    a.resize((4,))


@pytest.mark.parametrize("name", cases.module_functions())
def test_soak(name, gl_calls):
    if name not in FUNCTIONS:
        pytest.fail(f"no soak entry for {name}: add a row to tests/support/catalogue.py", pytrace=False)
    soaks = [Soak(name, kind) for kind in kinds(name)]
    per_kind = -(-CALLS_PER_FUNCTION // len(soaks))
    seconds = SECONDS_PER_FUNCTION / len(soaks) / 2
    for soak in soaks:
        soak.count_references()
    # Blocks are counted over the second half, as caches fill during the
    # first while a leak grows in both; a full collection empties the free
    # lists, whose blocks count as allocated.
    for soak in soaks:
        soak.run(per_kind // 2, seconds, gl_calls.clear)
    gc.collect()
    blocks = sys.getallocatedblocks()
    for soak in soaks:
        soak.run(per_kind, seconds, gl_calls.clear)
    gc.collect()
    grown = sys.getallocatedblocks() - blocks
    total = sum(soak.done for soak in soaks)
    if not SANITIZED:
        assert total >= CALLS_PER_FUNCTION
        assert grown < BLOCK_SLACK, f"{name}: {grown} more allocated blocks after {total} calls"
    for soak in soaks:
        soak.check_released()
    print(f"{name}: {total} calls of {len(soaks)} kinds, {grown} allocator blocks more")
