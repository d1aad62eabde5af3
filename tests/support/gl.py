"""Reading the GL recorder's log, and building and comparing expected calls.

A recorded call is a tuple such as ('glBegin', 7), ('glColor4f', r, g, b, a),
('glColor4ub', r, g, b, a), ('glVertex2d', x, y), ('glNormal3f', 0.0, 0.0, 1.0)
or ('glEnd',). Float arguments are Python floats holding the exact float32
value (float64 for glVertex2d); each recorded call also keeps its arguments'
raw bits in `.bits`, so even a signalling NaN compares exactly.
"""
from __future__ import annotations

import ctypes
import difflib
import math
import os
import struct
import sys
from collections.abc import Sequence

import numpy as np

from support.build import build_shared

GL_QUADS = 7
NORMAL = ("glNormal3f", 0.0, 0.0, 1.0)

# How each call's arguments are stored and compared: op code in the log, then
# per-argument kind: "mode" (GLenum), "ub" (unsigned byte), "f32", "f64".
_SIGNATURES = {
    "glBegin": (1, ("mode",)),
    "glEnd": (2, ()),
    "glVertex2d": (3, ("f64", "f64")),
    "glColor4f": (4, ("f32",) * 4),
    "glColor4ub": (5, ("ub",) * 4),
    "glNormal3f": (6, ("f32",) * 3),
}
_NAMES = {op: name for name, (op, _) in _SIGNATURES.items()}

# Mirrors struct glrec_call in glrecorder.c.
_CALL_DTYPE = np.dtype([("op", "<u4"), ("mode", "<u4"), ("args", "V16")])


class Call(tuple):
    """A recorded call: a plain tuple plus the raw bits of its arguments."""

    bits: tuple[int, ...]


class Recorder:
    """The loaded glrecorder library."""

    def __init__(self, path: os.PathLike[str]) -> None:
        self.path = os.fspath(path)
        self.lib = ctypes.CDLL(self.path, mode=os.RTLD_GLOBAL)
        self.lib.glrec_forwarding.restype = ctypes.c_int
        self.lib.glrec_count.restype = ctypes.c_long
        self.lib.glrec_copy.restype = ctypes.c_size_t
        self.lib.glrec_copy.argtypes = (ctypes.c_void_p, ctypes.c_size_t)
        self.lib.glrec_clear.restype = None
        self.lib.glrec_call_size.restype = ctypes.c_size_t
        if self.lib.glrec_call_size() != _CALL_DTYPE.itemsize:
            raise RuntimeError("glrecorder.c and gl.py disagree on the log entry layout")
        if not self.lib.glrec_forwarding():
            raise RuntimeError("the GL recorder could not load libGL.so.1 to forward calls to")

    def clear(self) -> None:
        self.lib.glrec_clear()

    def count(self) -> int:
        n = self.lib.glrec_count()
        if n < 0:
            raise MemoryError("the GL recorder ran out of memory and lost calls")
        return n

    def calls(self) -> list[Call]:
        n = self.count()
        log = np.zeros(n, dtype=_CALL_DTYPE)
        n = self.lib.glrec_copy(log.ctypes.data, n)
        return _decode(log[:n])


def _decode(log: np.ndarray) -> list[Call]:
    raw = log["args"].tobytes()
    f32 = np.frombuffer(raw, "<f4").reshape(-1, 4).tolist()
    u32 = np.frombuffer(raw, "<u4").reshape(-1, 4).tolist()
    f64 = np.frombuffer(raw, "<f8").reshape(-1, 2).tolist()
    u64 = np.frombuffer(raw, "<u8").reshape(-1, 2).tolist()
    ub = np.frombuffer(raw, "u1").reshape(-1, 16)[:, :4].tolist()
    out = []
    for i, (op, mode) in enumerate(zip(log["op"].tolist(), log["mode"].tolist())):
        name = _NAMES[op]
        kinds = _SIGNATURES[name][1]
        n = len(kinds)
        if name == "glBegin":
            values, bits = [mode], [mode]
        elif not kinds:
            values, bits = [], []
        elif kinds[0] == "f32":
            values, bits = f32[i][:n], u32[i][:n]
        elif kinds[0] == "f64":
            values, bits = f64[i][:n], u64[i][:n]
        else:
            values, bits = ub[i][:n], ub[i][:n]
        call = Call((name, *values))
        call.bits = tuple(bits)
        out.append(call)
    return out


_recorder: Recorder | None = None


def load_recorder() -> Recorder:
    """Build and load the recorder into the global symbol scope (once).

    Must run before viroved is imported: symbols bind when the extension is
    loaded, and only then does the global scope take precedence over libGL.
    """
    global _recorder
    if _recorder is None:
        if "viroved" in sys.modules:
            raise RuntimeError("viroved was imported before the GL recorder was loaded; its GL calls would not be recorded")
        _recorder = Recorder(build_shared("glrecorder.c", libs=("dl",)))
    return _recorder


def color4f(r: float, g: float, b: float, a: float) -> tuple:
    """The glColor4f call for these components, each rounded to float32."""
    return ("glColor4f", *(float(np.float32(v)) for v in (r, g, b, a)))


def quad(x0: float, y0: float, x1: float, y1: float, colour_call: tuple) -> list[tuple]:
    """The calls that draw one cell from (x0, y0) to (x1, y1)."""
    return [
        ("glBegin", GL_QUADS),
        colour_call,
        ("glVertex2d", x0, y0),
        ("glVertex2d", x1, y0),
        ("glVertex2d", x1, y1),
        ("glVertex2d", x0, y1),
        NORMAL,
        ("glEnd",),
    ]


def _f32_bits(value) -> int:
    if isinstance(value, np.float32):
        return int(np.asarray(value).view(np.uint32))
    as_f32 = np.float32(value)
    if not (float(as_f32) == value or (math.isnan(as_f32) and math.isnan(value))):
        raise ValueError(f"expected argument {value!r} is not a float32 value; build it with color4f()")
    return int(np.asarray(as_f32).view(np.uint32))


def _f64_bits(value) -> int:
    return struct.unpack("<Q", struct.pack("<d", float(value)))[0]


def _key(call: Sequence) -> tuple:
    """What two calls must share to be equal: name and argument bits."""
    name, args = call[0], tuple(call[1:])
    bits = getattr(call, "bits", None)
    if bits is not None or name not in _SIGNATURES:
        return (name, bits if bits is not None else args)
    kinds = _SIGNATURES[name][1]
    if len(args) != len(kinds):
        return (name, ("arity", args))
    packed = []
    for kind, value in zip(kinds, args):
        if kind == "f32":
            packed.append(_f32_bits(value))
        elif kind == "f64":
            packed.append(_f64_bits(value))
        else:
            packed.append(int(value))
    return (name, tuple(packed))


def _format_value(kind: str, value, bits: int | None) -> str:
    if kind == "f32":
        if bits is None:
            bits = _f32_bits(value)
        v = np.uint32(bits).view(np.float32)
        return f"nan[0x{bits:08x}]" if math.isnan(v) else str(v)
    if kind == "f64":
        if bits is None:
            bits = _f64_bits(value)
        v = struct.unpack("<d", struct.pack("<Q", bits))[0]
        return f"nan[0x{bits:016x}]" if math.isnan(v) else repr(v)
    return str(value)


def format_call(call: Sequence) -> str:
    name, args = call[0], tuple(call[1:])
    kinds = _SIGNATURES.get(name, (0, ()))[1]
    if len(kinds) != len(args):
        return f"{name}{args!r}"
    bits = getattr(call, "bits", None) or (None,) * len(args)
    return f"{name}(" + ", ".join(_format_value(k, v, b) for k, v, b in zip(kinds, args, bits)) + ")"


def assert_calls(actual: Sequence[Sequence], expected: Sequence[Sequence]) -> None:
    """Assert the calls are equal bit for bit, with a readable diff if not.

    Float arguments compare by their bits: 0.0 differs from -0.0, NaNs equal
    only with the same payload, and a float32 one rounding step off differs.
    """
    got = [_key(c) for c in actual]
    want = [_key(c) for c in expected]
    if got == want:
        return
    first = next((i for i, (g, w) in enumerate(zip(got, want)) if g != w), min(len(got), len(want)))
    header = f"GL calls differ: recorded {len(got)}, expected {len(want)}; first difference at index {first}"
    if len(got) == len(want):
        # Same length: show differing calls by index; difflib would realign
        # the repeated per-cell sequences confusingly.
        differing = [i for i, (g, w) in enumerate(zip(got, want)) if g != w]
        lines = []
        for i in differing[:20]:
            lines += [f"-[{i}] {format_call(expected[i])}", f"+[{i}] {format_call(actual[i])}"]
        if len(differing) > 20:
            lines.append(f"... {len(differing) - 20} more differing calls")
        raise AssertionError(f"{header}; {len(differing)} differ (- expected, + recorded)\n" + "\n".join(lines))
    lo = max(0, first - 8)
    window = slice(lo, first + 40)
    diff = difflib.unified_diff(
        [format_call(c) for c in expected[window]],
        [format_call(c) for c in actual[window]],
        "expected",
        "recorded",
        n=3,
        lineterm="",
    )
    raise AssertionError(f"{header}; diff line 1 is index {lo}\n" + "\n".join(diff))
