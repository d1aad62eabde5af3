"""Values for the argument fuzz: numbers, objects with odd conversions,
arrays of many element types and layouts, and buffers from every exporter
at hand.

Every generator takes a `random.Random` and a `Held` that records what the
value owns (arrays, bytearrays, mmaps, test exporters) so the fuzz can check,
once the call's references are gone, that no buffer is still exported.
Arrays never exceed 8 entries along an axis: the visited block of a call
stays small whatever its indices are.
"""
from __future__ import annotations

import array as pyarray
import ctypes
import decimal
import fractions
import math
import mmap
import random
import struct

import numpy as np

from support.build import load_extension


Exporter = load_extension("exporter.c", "_exporter").Exporter


class Held:
    """Owners of memory that a value exposes; `problems()` tries each one's
    resize, append, close or export count once nothing else refers to them."""

    def __init__(self) -> None:
        self.owners: list = []

    def add(self, owner):
        self.owners.append(owner)
        return owner

    def problems(self) -> list[str]:
        out = []
        while self.owners:
            o = self.owners.pop()
            try:
                if isinstance(o, np.ndarray):
                    o.resize((o.size + 1,))
                elif isinstance(o, (bytearray, pyarray.array)):
                    o.append(0)
                elif isinstance(o, mmap.mmap):
                    o.close()
                elif isinstance(o, Exporter):
                    if o.exports:
                        out.append(f"Exporter still exports {o.exports} buffer(s)")
            except (ValueError, BufferError) as e:
                out.append(f"{type(o).__name__} still held: {e}")
            del o
        return out


# --- numbers and objects -------------------------------------------------------

class IntSub(int):
    pass


class FloatSub(float):
    pass


class StrSub(str):
    pass


class Failure(Exception):
    """Raised by the conversions below."""


class Converting:
    """A number-like object: each of __float__, __int__ and __index__ either
    returns its value or raises."""

    def __init__(self, float_=None, int_=None, index=None):
        self.float_, self.int_, self.index_ = float_, int_, index

    @staticmethod
    def _give(what):
        if isinstance(what, type) and issubclass(what, BaseException):
            raise what("conversion refused")  # a fresh one: a stored one would keep its traceback
        return what

    def __repr__(self):
        return f"Converting(float={self.float_!r}, int={self.int_!r}, index={self.index_!r})"


def converting(rng: random.Random):
    """A Converting subclass defining one to three of the conversions."""
    outcomes = [Failure, ValueError, ZeroDivisionError, RuntimeError,
                "x", None, 1, 2.5, 7, 2**40, -(2**40), True, IntSub(3), FloatSub(1.5), float("nan"), 2**31 - 1,
                -(2**31), 10**30, decimal.Decimal("1.5")]
    which = rng.sample(("__float__", "__int__", "__index__"), rng.randint(1, 3))
    attribute = {"__float__": "float_", "__int__": "int_", "__index__": "index_"}
    members = {m: (lambda self, a=attribute[m]: Converting._give(getattr(self, a))) for m in which}
    cls = type("Conv" + "".join(n.strip("_")[0] for n in which), (Converting,), members)
    return cls(*(rng.choice(outcomes) for _ in range(3)))


INTS = [0, 1, -1, 2, 3, 4, 7, 255, 256, 2**31 - 1, -(2**31), 2**31, -(2**31) - 1, 2**32, 2**63 - 1, -(2**63),
        2**64, 10**30, -(10**30), 10**400]
FLOATS = [0.0, -0.0, 0.5, -2.9, 1.0, 3.99, 1e-300, 5e-324, 1e308, -1e308, math.nan, -math.nan, math.inf, -math.inf,
          2.0**31, -(2.0**31) - 1.0, 3.4e38, 1e39, 255.5]


def number(rng: random.Random):
    kind = rng.random()
    if kind < 0.3:
        return rng.choice(INTS)
    if kind < 0.55:
        return rng.choice(FLOATS)
    if kind < 0.7:
        return rng.choice([
            True, False, IntSub(rng.choice(INTS)), FloatSub(rng.choice(FLOATS)), complex(1, 2),
            fractions.Fraction(1, 3), decimal.Decimal("1.5"), decimal.Decimal("nan"), decimal.Decimal("snan"),
            decimal.Decimal("1e400"), decimal.Decimal("-inf"),
        ])
    if kind < 0.85:
        return rng.choice([
            np.float32(math.nan), np.float64(math.inf), np.float16(1.5), np.int64(2**40), np.int8(-1),
            np.uint64(2**64 - 1), np.uint8(200), np.bool_(True), np.int32(-(2**31)), np.complex128(1 + 2j),
            np.longdouble("1e4000"), np.float32(3.0),
        ])
    return converting(rng)


def other_object(rng: random.Random):
    return rng.choice([None, "", "1.5", StrSub("2"), b"1", object(), [], (1,), {}, [1.0], slice(1), Ellipsis,
                       len, int, np, memoryview(b"")])


# --- arrays --------------------------------------------------------------------

DTYPES = [
    "?", "b", "B", "h", "H", "i", "I", "l", "L", "q", "Q", "p", "P", "e", "f", "d", "g", "F", "D", "G",
    ">h", ">H", ">i", ">I", ">q", ">Q", ">e", ">f", ">d", ">F", ">D", "<f", "<d", "=f", "=d",
    "M8[s]", "m8[ms]", "U3", "S3", "V4", "O",
    [("a", "<f4")], [("a", "<f8")], [("a", "<f4"), ("b", "<f4")], [("r", "u1"), ("g", "u1"), ("b", "u1")],
    [("x", ">f4")], ("<f4", (2,)), ("<f8", (3,)), ("u1", (3,)),
    {"names": ["a"], "formats": ["<f4"], "itemsize": 8},
]


def dtype_of(spec, rng: random.Random) -> np.dtype:
    if isinstance(spec, list) and rng.random() < 0.3:
        return np.dtype(spec, align=True)
    return np.dtype(spec)


def filled(dtype: np.dtype, shape: tuple[int, ...], rng: random.Random) -> np.ndarray:
    a = np.zeros(shape, dtype)
    if dtype.kind in "biuf" and a.size:
        values = np.array([rng.choice((0, 1, 5, 15, 25, 35, -1, 100)) for _ in range(a.size)])
        with np.errstate(all="ignore"):
            a[...] = values.reshape(shape).astype(dtype)
    return a


def shape_of(ndim: int, rng: random.Random) -> tuple[int, ...]:
    return tuple(rng.choice((0, 1, 2, 3, 4, 4, 5)) for _ in range(ndim))


def layout(a: np.ndarray, rng: random.Random, held: Held) -> np.ndarray:
    """`a` (owned, recorded in `held`) or a view of it in another layout."""
    choice = rng.randrange(10)
    if choice == 0 and a.ndim:
        return a[::-1]
    if choice == 1 and a.ndim >= 2:
        return a[:, ::-2]
    if choice == 2 and a.ndim >= 2:
        return a.T
    if choice == 3 and a.size:
        # Zero strides on a writable view: every index reads one element.
        shape = tuple(min(8, d + 2) for d in a.shape)
        return np.lib.stride_tricks.as_strided(a, shape=shape, strides=(0,) * a.ndim, writeable=True)
    if choice == 4 and a.ndim:
        return np.broadcast_to(a, a.shape)  # read-only
    if choice == 5:
        view = a.view()
        view.flags.writeable = False
        return view
    if choice == 6 and a.ndim >= 1 and a.dtype.itemsize > 1 and a.dtype.kind in "biufc?":
        # Misaligned: the same values one byte into a bytearray.
        raw = held.add(bytearray(a.nbytes + 1))
        out = np.frombuffer(raw, a.dtype, count=a.size, offset=1).reshape(a.shape)
        out[...] = a
        return out
    if choice == 7 and a.ndim >= 2:
        return np.asfortranarray(a) if rng.random() < 0.5 else a
    return a


def ndarray(rng: random.Random, held: Held, dtype=None, ndim: int | None = None) -> np.ndarray:
    dtype = np.dtype(dtype) if dtype is not None else dtype_of(rng.choice(DTYPES), rng)
    ndim = ndim if ndim is not None else rng.randint(0, 3)
    a = held.add(filled(dtype, shape_of(ndim, rng), rng))
    return layout(a, rng, held)


def like(valid: np.ndarray, rng: random.Random, held: Held) -> np.ndarray:
    """An array of the valid one's type and dimensions, in another shape or
    layout, or with one of the two changed."""
    dtype, ndim = valid.dtype, valid.ndim
    change = rng.random()
    if change < 0.2:
        dtype = dtype_of(rng.choice(DTYPES), rng)
    elif change < 0.3:
        ndim = rng.choice([d for d in range(4) if d != ndim])
    elif change < 0.4:
        dtype = dtype.newbyteorder(">") if dtype.itemsize > 1 else np.dtype(dtype.char)
    if change >= 0.4 and rng.random() < 0.5:
        a = held.add(valid.copy())  # the valid values, which draw, in a new layout
    else:
        shape = shape_of(ndim, rng)
        if ndim == valid.ndim and rng.random() < 0.5:
            shape = tuple(min(8, max(0, d + rng.choice((-1, 0, 0, 1)))) for d in valid.shape)
        a = held.add(filled(dtype, shape, rng))
    return layout(a, rng, held)


# --- buffers from other exporters -----------------------------------------------

CTYPES = [ctypes.c_float, ctypes.c_double, ctypes.c_uint8, ctypes.c_int8, ctypes.c_int16, ctypes.c_int32,
          ctypes.c_int64, ctypes.c_bool, ctypes.c_char, ctypes.c_longdouble]
ARRAY_CODES = "bBhHiIlLqQfd"
EXPORTER_FORMATS = ["f", "<f", ">f", "=f", "@f", "!f", "d", "<d", ">d", "B", "b", "?", "i", "h", "l", "q", "e",
                    "n", "N", "2f", "(2)f", "T{f:x:}", "x", "", "Zf", "w", "&f", "f\0", "ff", "3B", "1f", "0f", None,
                    "<B", "@B", "c", "s", "p", "P", "g", "fx", " f", "f "]


class Point(ctypes.Structure):
    _fields_ = [("x", ctypes.c_float), ("y", ctypes.c_float)]


def buffer(rng: random.Random, held: Held):
    kind = rng.randrange(7)
    if kind == 0:
        return rng.choice([b"\0" * 24, bytes(range(12))])  # read-only
    if kind == 1:
        raw = held.add(bytearray(rng.choice((0, 8, 24, 48, 72))))
        if len(raw) % 24 == 0 and len(raw) and rng.random() < 0.5:
            return memoryview(raw).cast("B", (len(raw) // 24, 8, 3))
        return raw
    if kind == 2:
        code = rng.choice(ARRAY_CODES)
        return held.add(pyarray.array(code, [1] * rng.randint(0, 6)))
    if kind == 3:
        m = held.add(mmap.mmap(-1, 96))
        fmt, size = rng.choice((("f", 4), ("d", 8), ("B", 1), ("i", 4)))
        shape = rng.choice(((2, 2), (3, 2), (2, 2, 3), (4,), (1, 1)))
        return memoryview(m)[: size * math.prod(shape)].cast(fmt, shape)
    if kind == 4:
        t = rng.choice(CTYPES + [Point])
        for d in shape_of(rng.randint(0, 3), rng):
            t = t * d
        return t()
    if kind == 5 and rng.random() < 0.5:
        a = held.add(np.zeros((3, 3), rng.choice(("f4", "f8", "u1"))))
        return memoryview(a)[::-1] if rng.random() < 0.5 else memoryview(a)
    return exporter(rng, held)


def exporter(rng: random.Random, held: Held):
    fmt = rng.choice(EXPORTER_FORMATS)
    itemsize = rng.choice((1, 2, 4, 8, 16))
    if fmt is not None and rng.random() < 0.6:
        try:
            itemsize = max(1, struct.calcsize(fmt))
        except struct.error:
            pass
    shape = shape_of(rng.randint(0, 3), rng)
    shape = tuple(min(d, 3) for d in shape)
    strides = None
    choice = rng.random()
    if choice < 0.3:
        strides, step = [], itemsize
        for d in reversed(shape):
            strides.insert(0, step)
            step *= max(d, 1)
    elif choice < 0.45:
        strides = [0] * len(shape)
    suboffsets = None
    if shape and rng.random() < 0.25:
        suboffsets = [-1] * len(shape)
        if rng.random() < 0.5:
            suboffsets[rng.randrange(len(shape))] = 0
    return held.add(Exporter(fmt, itemsize, shape, strides, suboffsets))


# --- sequences of numbers and dtype-likes ------------------------------------------


class Lying:
    """A sequence whose length and items disagree, or whose access raises."""

    def __init__(self, items, length=None, failing=None):
        self.items, self.length, self.failing = list(items), length, failing

    def __len__(self):
        if self.failing == "len":
            raise Failure("no length")
        return len(self.items) if self.length is None else self.length

    def __getitem__(self, k):
        if self.failing == "item" and k == len(self.items) - 1:
            raise Failure("no item")
        return self.items[k]

    def __repr__(self):
        return f"Lying({self.items!r}, length={self.length!r}, failing={self.failing!r})"


def sequence(valid, rng: random.Random, held: Held):
    """An odd value for a parameter that takes a sequence of numbers (a
    block, a shape, a view): the valid numbers with one changed, too many or
    too few of them, other containers and exporters of them, or no sequence."""
    items = list(valid)
    kind = rng.random()
    if kind < 0.3:
        if items:
            items[rng.randrange(len(items))] = number(rng)
    elif kind < 0.45:
        items = items[: rng.randrange(len(items))] if items and rng.random() < 0.5 else items + [
            number(rng) for _ in range(rng.randint(1, 3))]
    elif kind < 0.55:
        items = [rng.choice(INTS + FLOATS) for _ in items]
    elif kind < 0.65:
        return ndarray(rng, held, ndim=rng.choice((0, 1, 1, 1, 2)))
    elif kind < 0.75:
        return rng.choice([
            lambda: Lying(items, length=rng.choice((0, len(items) + 1, -1, 2**62))),
            lambda: Lying(items, failing=rng.choice(("len", "item"))),
            lambda: iter(items),
            lambda: (x for x in items),
            lambda: range(len(items)),
            lambda: held.add(pyarray.array("d", [float(x) if isinstance(x, (int, float)) else 0.0 for x in items])),
            lambda: {k: k for k in range(len(items))},
            lambda: set(range(len(items))),
            lambda: "0" * len(items),
            lambda: bytes(len(items)),
        ])()
    elif kind < 0.85:
        return number(rng) if rng.random() < 0.5 else other_object(rng)
    form = rng.random()
    if form < 0.4:
        return tuple(items)
    if form < 0.7:
        return items
    try:
        return held.add(np.array(items))  # of whatever type numpy makes of them
    except (ValueError, TypeError, OverflowError):
        return tuple(items)


DTYPE_LIKES = [np.uint8, np.float32, "uint8", "float32", "u1", "f4", "<f4", ">f4", "=f4", "B", "|u1", np.dtype("u1"),
               np.dtype(">f4"), np.float64, np.float16, np.int8, np.bool_, np.uint16, np.int32, np.longdouble,
               np.complex64, np.str_, np.object_, float, int, bool, complex, object, str, bytes, "f8", "d", "e", "?",
               "V4", "U3", "S1", "O", "M8[s]", "m8", "", "nonsense", "float32 ", "uint8,uint8", None, 3, 1.5,
               [("a", "f4")], ("f4", (2,)), ("u1", (4,)), {"names": ["a"], "formats": ["u1"]}, np.dtype([("r", "u1")]),
               np.generic, np.number, np.floating]


def dtype_like(rng: random.Random):
    """A value for a `dtype=` parameter: what np.dtype takes, or refuses."""
    if rng.random() < 0.1:
        return converting(rng)
    spec = rng.choice(DTYPE_LIKES)
    # A string of its own, not the interned constant, whose count moves
    # with whatever else holds that name: the fuzz counts references exactly.
    return "".join(list(spec)) if type(spec) is str else spec
