"""Notes on binding and conversion failures: the exception keeps its type and
text, and gains a note naming the function, the parameter, what was expected,
what was given and the usual fix (Python 3.11 and later)."""
from __future__ import annotations

import sys

import numpy as np
import pytest

import viroved

pytestmark = pytest.mark.skipif(sys.version_info < (3, 11), reason="BaseException.add_note is new in Python 3.11")

RGB = np.ones((2, 4))
LIMITS = np.array([0.0, 1.0])
NUMBERS = (0.0, 0.0, 1.0, 1.0, 0, 1, 0, 1, 1, 0.0, 1.0, 0)  # ox .. cst_cmap


def grid(dtype=np.float32, shape=(3, 3), writable=True):
    a = np.zeros(shape, dtype)
    a.flags.writeable = writable
    return a


def read_only_memmap(tmp_path):
    path = tmp_path / "z.npy"
    np.save(path, np.zeros((4, 4), np.float32))
    return np.load(path, mmap_mode="r")


CASES = {
    "float64 grid": (
        lambda tmp: viroved.addme_pal(grid(np.float64, (50, 50)), RGB, LIMITS, *NUMBERS, 0.0),
        ValueError, "Buffer dtype mismatch, expected 'float' but got 'double'",
        "addme_pal(): parameter 'array' (the grid, a writable 2-D float32 array [i, j] (i along x, j along y)) got "
        "an array of dtype float64, shape (50, 50). Convert it once with numpy.asarray(array, numpy.float32).",
    ),
    "int64 class grid": (
        lambda tmp: viroved.addme_int_pal(grid(np.int64), RGB, LIMITS, *NUMBERS),
        ValueError, "Buffer dtype mismatch, expected 'int' but got 'long'",
        "addme_int_pal(): parameter 'array' (the grid, a writable 2-D int32 array [i, j] (i along x, j along y)) got "
        "an array of dtype int64, shape (3, 3). Convert it once with numpy.asarray(array, numpy.int32).",
    ),
    "read-only memory map": (
        lambda tmp: viroved.addme_pal(read_only_memmap(tmp), RGB, LIMITS, *NUMBERS, 0.0),
        ValueError, "buffer source array is read-only",
        "addme_pal(): parameter 'array' (the grid, a writable 2-D float32 array [i, j] (i along x, j along y)) got "
        "a read-only array of dtype float32, shape (4, 4). Open a memory map with mode='c' (copy-on-write: nothing "
        "is copied until written), or use viroved.rgba, which reads read-only arrays.",
    ),
    "3-D grid": (
        lambda tmp: viroved.addme_pal(grid(shape=(1, 3, 3)), RGB, LIMITS, *NUMBERS, 0.0),
        ValueError, "Buffer has wrong number of dimensions (expected 2, got 3)",
        "addme_pal(): parameter 'array' (the grid, a writable 2-D float32 array [i, j] (i along x, j along y)) got "
        "an array of dtype float32, shape (1, 3, 3). Pass a 2-D array (index or reshape this one).",
    ),
    "a list for a grid": (
        lambda tmp: viroved.addme(grid(), [[[0.5]]], *NUMBERS[:-1]),
        TypeError, "a bytes-like object is required, not 'list'",
        "addme(): parameter 'rgb' (per-cell colours, a writable float64 array [i, j, channel]: red, green, blue in "
        "0..1) got a list. Pass a NumPy array: numpy.asarray(rgb, numpy.float64).",
    ),
    "misspelt keyword": (
        lambda tmp: viroved.addme_pal(grid(), RGB, LIMITS, *NUMBERS, hill=0.0),
        TypeError, "addme_pal() takes exactly 16 positional arguments (15 given)",
        "addme_pal() takes array, rgb, values, ox, oy, dx, dy, jstart, jend, istart, iend, cursize, nullvalue, "
        "alpha, cst_cmap, hillshade. Missing: 'hillshade'. Keyword 'hill' names no parameter (did you mean "
        "'hillshade'?).",
    ),
    "a value twice": (
        lambda tmp: viroved.addme_pal(grid(), RGB, LIMITS, *NUMBERS, 0.0, rgb=RGB),
        TypeError, "addme_pal() got multiple values for keyword argument 'rgb'",
        "addme_pal() takes array, rgb, values, ox, oy, dx, dy, jstart, jend, istart, iend, cursize, nullvalue, "
        "alpha, cst_cmap, hillshade. 'rgb' was given both by position and by keyword.",
    ),
    "int out of range": (
        lambda tmp: viroved.addme_pal(grid(), RGB, LIMITS, 0.0, 0.0, 1.0, 1.0, 2**40, *NUMBERS[5:], 0.0),
        OverflowError, "Python int too large to convert to C long",
        "addme_pal(): parameter 'jstart' (first visited j, an int: j runs over range(jstart, jend, cursize)) got "
        "1099511627776 (int). Pass an int from -2**31 to 2**31 - 1.",
    ),
    "a string for a number": (
        lambda tmp: viroved.mapColor("1.0", LIMITS, 2, RGB, 0),
        TypeError, "must be real number, not str",
        "mapColor(): parameter 'zValue' (the value to colour, a float (rounded to single precision)) got a str. "
        "Pass a number (int or float).",
    ),
    "an int beyond the interpreter's digit limit": (
        lambda tmp: viroved.rgba(grid(), RGB, LIMITS, cursize=-(10**5000)),
        OverflowError, "Python int too large to convert to C int",
        "rgba(): parameter 'cursize' (the step, a non-zero int: j in range(jstart, jend, cursize), i likewise; "
        "default 1) got about -1.0e+5000 (an int of 16610 bits).",
    ),
    "a lone surrogate for a keyword": (
        lambda tmp: viroved.rgba(grid(), RGB, LIMITS, **{"\udc80": 1}),
        TypeError, "rgba() got an unexpected keyword argument '\udc80'",
        "rgba() takes array, rgb, values, stepped, nullvalue, mask, alpha, block, cursize, dtype, out, threads, shade, "
        "origin. "
        "Keyword '\\udc80' names no parameter.",
    ),
    "100,000 unknown keywords": (
        lambda tmp: viroved.rgba(grid(), RGB, LIMITS, **{f"k{n}": 1 for n in range(100_000)}),
        TypeError, "rgba() got an unexpected keyword argument 'k0'",
        "rgba() takes array, rgb, values, stepped, nullvalue, mask, alpha, block, cursize, dtype, out, threads, shade, "
        "origin. "
        "Keyword 'k0' names no parameter; 'k1' names no parameter; 'k2' names no parameter; and 99997 more.",
    ),
}

DTYPE_NOTE = ("rgba(): parameter 'dtype' (numpy.uint8 or None (channels rounded as GL stores them in 8 bits) or "
              "numpy.float32 (the colours); default 'uint8') got {}. Pass numpy.uint8 (or None) or numpy.float32.")
for given, shown in [(np.float64, "the type numpy.float64"), (np.uint16, "the type numpy.uint16"),
                     (np.dtype(">f4"), "dtype('>f4')"), ("float64", "'float64'")]:
    CASES[f"dtype {shown}"] = (
        lambda tmp, given=given: viroved.rgba(grid(), RGB, LIMITS, dtype=given),
        ValueError, f"rgba() argument 'dtype' must be numpy.uint8 or numpy.float32, not {np.dtype(given)}",
        DTYPE_NOTE.format(shown),
    )


@pytest.mark.parametrize("call, error, message, note", CASES.values(), ids=CASES.keys())
def test_failures_keep_their_text_and_gain_a_note(tmp_path, call, error, message, note):
    with pytest.raises(error) as e:
        call(tmp_path)
    assert str(e.value) == message
    assert e.value.__notes__ == [note]


def test_a_note_that_cannot_be_made_leaves_the_exception_alone():
    class Hostile:
        """Not a buffer; every attribute the note would describe raises."""

        def __getattr__(self, name):
            raise RuntimeError(name)

    with pytest.raises(TypeError) as e:
        viroved.addme_pal(Hostile(), RGB, LIMITS, *NUMBERS, 0.0)
    assert str(e.value) == "a bytes-like object is required, not 'Hostile'"
    assert e.value.__notes__[0].endswith("got a Hostile. Pass a NumPy array: numpy.asarray(array, numpy.float32).")


def test_attribute_getters_that_call_the_module_run_once_each():
    """Composing a note looks each attribute up once, and a failure inside a
    getter (while the note is composed) goes out without a note of its own:
    no getter runs again, however deep the calls would nest."""
    looked_up, inner = [], []

    class Recursive:
        def _attribute(self, name):
            looked_up.append(name)
            if len(looked_up) > 50:  # bounds the fan-out when notes nest
                raise RuntimeError(name)
            try:
                viroved.rgba(self, RGB, LIMITS)
            except TypeError as e:
                inner.append(e)
                raise
            return 2

        dtype = property(lambda self: self._attribute("dtype"))
        ndim = property(lambda self: self._attribute("ndim"))
        shape = property(lambda self: self._attribute("shape"))
        flags = property(lambda self: self._attribute("flags"))

    with pytest.raises(TypeError) as e:
        viroved.rgba(Recursive(), RGB, LIMITS)
    assert looked_up == ["dtype"]
    assert [hasattr(x, "__notes__") for x in inner] == [False]
    assert e.value.__notes__[0].endswith("got a Recursive.")


CLOSE = np.array([999.99999, 1000.00001, 2000.0])  # the first two are one float32
EQUAL_LIMITS = {
    "mapColor": (lambda limits: viroved.mapColor(1000.0, limits, len(limits), np.ones((len(limits), 4)), 0),
                 "colorValues", "cstcmap=1"),
    "addmeall_pal": (lambda limits: viroved.addmeall_pal(np.full((2, 2), 1000, np.float32), np.ones((len(limits), 4)),
                                                         limits, 0.0, 0.0, 1.0, 1.0, 0, 2, 0, 2, 1, 0.0, 1.0, 0, 0.0),
                     "values", "cst_cmap=1"),
    "rgba": (lambda limits: viroved.rgba(np.full((2, 2), 1000, np.float32), np.ones((len(limits), 4)), limits),
             "values", "stepped=True"),
}


@pytest.mark.parametrize("name", EQUAL_LIMITS)
def test_limits_equal_as_float32_are_named_with_the_fix(name):
    call, parameter, fix = EQUAL_LIMITS[name]
    fix_text = f"Pass limits that differ as 32-bit floats, or {fix} for stepped colours."
    with pytest.raises(ZeroDivisionError) as e:
        call(CLOSE)
    assert str(e.value) == "float division"
    assert e.value.__notes__ == [
        f"{name}(): limits 0 and 1 of '{parameter}' (999.99999 and 1000.00001) are both 1000.0 as 32-bit floats: "
        f"the colour of a value between them cannot be mixed. {fix_text}"]
    # Only pairs that a value can lie between are named (not 999.0 twice), three of them.
    many = np.array([999.0, 999.0, 1000 - 2e-12, 1000 - 1e-12, 1000.0, 1000 + 1e-12, 1000 + 2e-12, 2000.0])
    with pytest.raises(ZeroDivisionError) as e:
        call(many)
    pairs = "; ".join(f"limits {k} and {k + 1} of '{parameter}' ({float(many[k])!r} and {float(many[k + 1])!r}) are both 1000.0 "
                      "as 32-bit floats" for k in (2, 3, 4))
    assert e.value.__notes__ == [
        f"{name}(): {pairs}; and 1 more pairs: the colour of a value between them cannot be mixed. {fix_text}"]


def test_successful_calls_and_body_failures_carry_no_note():
    assert viroved.addme_pal(grid(), RGB, LIMITS, *NUMBERS, 0.0) == 0.0
    with pytest.raises(IndexError) as e:  # a visited cell outside the grid: the body's refusal
        viroved.addme_pal(grid(), RGB, LIMITS, 0.0, 0.0, 1.0, 1.0, 0, 9, 0, 1, 1, 0.0, 1.0, 0, 0.0)
    assert not hasattr(e.value, "__notes__")
