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
from support import probe_cases as cases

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

    def equal_limits(args):
        limits = np.array([0.0, 1.0 - 1e-9, 1.0, 2.0])
        if "zValue" in args:
            args.update(zValue=1.0, colorValues=limits, cstcmap=0)
        else:
            args.update(values=limits, cst_cmap=0)
            args["array"][...] = 1
            if "mask" in args:
                args["mask"][...] = 0
        return positional(args)

    def short_rows(args):
        key = "colorPalette" if "zValue" in args else "rgb"
        args[key] = np.ascontiguousarray(args[key][:, :2])
        if "zValue" in args:
            args.update(zValue=15.0, cstcmap=0)  # between two limits: a mix, which reads 4 columns
        elif "mask" in args:
            args["mask"][...] = 0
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
    floats = [p for p in names if type(sample[p]) is float]
    ints = [p for p in names if type(sample[p]) is int]
    out: list[Kind] = [
        ("by position", positional, None),
        ("by keyword, reversed", lambda a: ([], dict(reversed(a.items()))), None),
        ("mixed", lambda a: (positional(a)[0][:3], dict(list(a.items())[3:])), None),
        ("unknown keyword", lambda a: (positional(a)[0], {**positional(a)[1], "no_such_parameter": 1}), TypeError),
        ("duplicate keyword", lambda a: (positional(a)[0], {**positional(a)[1], names[0]: a[names[0]]}), TypeError),
        ("too many", lambda a: ([*positional(a)[0], 1], positional(a)[1]), TypeError),
        ("too few", lambda a: (positional(a)[0][:-1], positional(a)[1]), TypeError),
        ("none at all", lambda a: ([], {}), TypeError),
        (f"raising __float__ in {floats[0]}", replaced(floats[0], lambda v: Raising()), ArithmeticError),
        (f"raising __int__ in {ints[-1]}", replaced(ints[-1], lambda v: Raising()), ArithmeticError),
        (f"str in {ints[0]}", replaced(ints[0], lambda v: "1"), TypeError),
    ]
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
    if cases.ENTRIES[name].family == "lookup":
        out += [
            ("palette size past the end", replaced("paletteSize", lambda v: v + 1), IndexError),
            ("palette size zero", replaced("paletteSize", lambda v: 0), ValueError),
        ]
    if cases.ENTRIES[name].family in ("lookup", "palette"):
        out += lookup_failures(positional)
    return out


def shared(o: object) -> bool:
    """Objects the whole interpreter shares (None, bools, cached small ints),
    whose reference counts move with everything else that runs."""
    return o is None or type(o) is bool or (type(o) is int and -5 <= o <= 256)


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
        problem = cases.result_problem(self.name, result)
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
        changed = [(type(o).__name__, b, a) for o, b, a in zip(self.objects, self.refcounts, after) if b != a]
        assert not changed, f"{self.what}: reference counts changed over {self.done} calls (type, before, after): {changed}"

    def check_released(self) -> None:
        """Once the soak drops its references, each array resizes in place."""
        arrays = [o for o in self.objects if isinstance(o, np.ndarray) and o.base is None]
        del self.args, self.kwargs, self.objects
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
    if name not in cases.ENTRIES:
        pytest.fail(f"no soak entry for {name}: add a row to ENTRIES in tests/support/probe_cases.py", pytrace=False)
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
