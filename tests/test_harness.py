"""The test harness itself: the GL recorder, bit-exact comparison, and the
headless GL context render what the module's tests rely on."""
from __future__ import annotations

import ctypes
import struct

import numpy as np
import pytest

from support.gl import GL_QUADS, assert_calls, color4f, quad

# The global scope is what an extension module's GL imports bind to.
GLOBAL = ctypes.CDLL(None)


def entry(lib, name, *argtypes):
    return ctypes.CFUNCTYPE(None, *argtypes)((name, lib))


def f32(bits: int) -> ctypes.c_float:
    """A float argument with exactly these bits (a signalling NaN stays one)."""
    return ctypes.c_float.from_buffer_copy(struct.pack("<I", bits))


def f64(bits: int) -> float:
    return struct.unpack("<d", struct.pack("<Q", bits))[0]


def test_recorder_keeps_exact_arguments(gl_calls):
    entry(GLOBAL, "glBegin", ctypes.c_uint)(GL_QUADS)
    entry(GLOBAL, "glColor4f", *(ctypes.c_float,) * 4)(f32(0x7FA00001), -0.0, f32(1), 0.1)
    entry(GLOBAL, "glColor4ub", *(ctypes.c_ubyte,) * 4)(0, 1, 254, 255)
    entry(GLOBAL, "glVertex2d", ctypes.c_double, ctypes.c_double)(f64(0x7FF8000000000123), -0.0)
    entry(GLOBAL, "glVertex2d", ctypes.c_double, ctypes.c_double)(0.1, 1e300)
    entry(GLOBAL, "glNormal3f", *(ctypes.c_float,) * 3)(0.0, 0.0, 1.0)
    entry(GLOBAL, "glEnd")()

    calls = gl_calls()
    assert calls == [
        ("glBegin", 7),
        ("glColor4f", pytest.approx(np.nan, nan_ok=True), -0.0, 2.0**-149, float(np.float32(0.1))),
        ("glColor4ub", 0, 1, 254, 255),
        ("glVertex2d", pytest.approx(np.nan, nan_ok=True), -0.0),
        ("glVertex2d", 0.1, 1e300),
        ("glNormal3f", 0.0, 0.0, 1.0),
        ("glEnd",),
    ]
    assert calls[1].bits == (0x7FA00001, 0x80000000, 1, 0x3DCCCCCD)
    assert calls[3].bits == (0x7FF8000000000123, 1 << 63)
    assert_calls(
        calls,
        [
            ("glBegin", 7),
            ("glColor4f", np.uint32(0x7FA00001).view(np.float32), -0.0, 2.0**-149, float(np.float32(0.1))),
            ("glColor4ub", 0, 1, 254, 255),
            ("glVertex2d", f64(0x7FF8000000000123), -0.0),
            ("glVertex2d", 0.1, 1e300),
            ("glNormal3f", 0.0, 0.0, 1.0),
            ("glEnd",),
        ],
    )


CALLS = quad(0.5, -1.0, 2.0, 3.0, color4f(0.1, 0.0, 1.0, 0.5))


@pytest.mark.parametrize(
    "expected, shown",
    [
        (quad(0.5, -1.0, 2.0, 3.0, color4f(0.1, -0.0, 1.0, 0.5)), "-[1] glColor4f(0.1, -0.0, 1.0, 0.5)"),
        (quad(0.5, -1.0, 2.0, 3.0, ("glColor4f", float(np.nextafter(np.float32(0.1), np.float32(1))), 0.0, 1.0, 0.5)), "-[1] glColor4f(0.10000001, 0.0, 1.0, 0.5)"),
        (quad(0.5, -1.0, 2.0, 3.0, color4f(np.nan, 0.0, 1.0, 0.5)), "-[1] glColor4f(nan[0x7fc00000], 0.0, 1.0, 0.5)"),
        (quad(0.5, -1.0, 2.0, float(np.float32(3.1)), color4f(0.1, 0.0, 1.0, 0.5)), "-[4] glVertex2d(2.0, 3.0999999046325684)"),
        (quad(0.5, -1.0, 2.0, 3.0, ("glColor4ub", 26, 0, 255, 128)), "-[1] glColor4ub(26, 0, 255, 128)"),
        (CALLS[:-1], "+glEnd()"),
    ],
)
def test_assert_calls_shows_first_bit_difference(expected, shown):
    with pytest.raises(AssertionError, match=r"first difference at index \d") as failure:
        assert_calls(CALLS, expected)
    assert shown in str(failure.value).splitlines()


def test_assert_calls_refuses_expected_values_float32_cannot_hold():
    with pytest.raises(ValueError, match=r"0\.1 is not a float32 value"):
        assert_calls(CALLS, quad(0.5, -1.0, 2.0, 3.0, ("glColor4f", 0.1, 0.0, 1.0, 0.5)))


@pytest.mark.parametrize("scope", ["libGL handle", "global scope"])
def test_quad_renders_to_its_pixels(gl_context, gl_calls, scope):
    """The context's own libGL handle bypasses the recorder; the global scope,
    which the module binds to, is recorded and still reaches libGL."""
    lib = gl_context.libgl if scope == "libGL handle" else GLOBAL
    begin = entry(lib, "glBegin", ctypes.c_uint)
    colour = entry(lib, "glColor4ub", *(ctypes.c_ubyte,) * 4)
    vertex = entry(lib, "glVertex2d", ctypes.c_double, ctypes.c_double)
    normal = entry(lib, "glNormal3f", *(ctypes.c_float,) * 3)
    end = entry(lib, "glEnd")

    def draw():
        begin(GL_QUADS)
        colour(255, 128, 0, 255)
        for x, y in [(1.0, 0.5), (3.0, 0.5), (3.0, 1.5), (1.0, 1.5)]:
            vertex(x, y)
        normal(0.0, 0.0, 1.0)
        end()

    # World x 0..4 over 8 columns, y 0..2 over 4 rows; row 0 is the top.
    pixels = gl_context.render(draw, world=(0.0, 4.0, 0.0, 2.0), size=(8, 4), clear=(0.0, 0.0, 1.0, 1.0))
    expected = np.zeros((4, 8, 4), np.uint8)
    expected[...] = (0, 0, 255, 255)
    expected[1:3, 2:6] = (255, 128, 0, 255)
    np.testing.assert_array_equal(pixels, expected)
    recorded = quad(1.0, 0.5, 3.0, 1.5, ("glColor4ub", 255, 128, 0, 255))
    assert_calls(gl_calls(), recorded if scope == "global scope" else [])
