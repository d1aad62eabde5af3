"""Binding, number conversion and array acquisition, shared by every function."""
from __future__ import annotations

import warnings

import numpy as np
import pytest

import viroved
from support import gl

NAMES = ("array", "rgb", "ox", "oy", "dx", "dy", "jstart", "jend", "istart", "iend", "cursize", "nullvalue", "alpha")


def grid(n=3):
    return np.zeros((n, n), np.float32), np.full((n, n, 3), 0.5)


def addme_args(block=(0, 0, 0, 0), **overrides):
    """Positional arguments of addme; the default block is empty."""
    array, rgb = grid()
    values = dict(zip(NAMES, (array, rgb, 0.0, 0.0, 1.0, 1.0, *block, 1, -99.0, 1.0)))
    values.update(overrides)
    return [values[n] for n in NAMES]


# --- binding -----------------------------------------------------------------

def test_keywords_in_any_order_bind_like_positions(gl_calls):
    args = addme_args(block=(0, 2, 0, 3))
    assert viroved.addme(*args) == 0.0
    by_position = gl_calls()
    gl_calls.clear()
    assert viroved.addme(**dict(reversed(list(zip(NAMES, args))))) == 0.0
    gl.assert_calls(gl_calls(), by_position)
    assert len(by_position) == 6 * 8


@pytest.mark.parametrize(
    "npos, omit, extra, message",
    [
        (12, "alpha", {}, "addme() takes exactly 13 positional arguments (12 given)"),
        (14, "", {}, "addme() takes exactly 13 positional arguments (14 given)"),
        (2, "", {"array": 1}, "addme() got multiple values for keyword argument 'array'"),
        (13, "", {"foo": 1}, "addme() got an unexpected keyword argument 'foo'"),
        (0, "", {"foo": 1}, "addme() got an unexpected keyword argument 'foo'"),
        # a missing parameter is reported before any unknown keyword
        (12, "alpha", {"foo": 1}, "addme() takes exactly 13 positional arguments (12 given)"),
        (2, "ox", {"foo": 1, "array": 1}, "addme() takes exactly 13 positional arguments (2 given)"),
        (0, "cursize", {}, "addme() takes exactly 13 positional arguments (10 given)"),
    ],
)
def test_binding_refusals(npos, omit, extra, message):
    """The first `npos` arguments by position, the others by keyword except `omit`."""
    args = addme_args() + [0]
    kwargs = {n: a for n, a in zip(NAMES[npos:], args[npos:13]) if n != omit}
    with pytest.raises(TypeError) as e:
        viroved.addme(*args[:npos], **kwargs, **extra)
    assert str(e.value) == message


def positional_and_keywords(npos, keywords):
    args = addme_args()
    return args[:npos], {**{n: args[k] for k, n in enumerate(NAMES) if k >= npos}, **keywords}


def test_keyword_names_match_by_equality_and_comparison_errors_propagate():
    args, kwargs = positional_and_keywords(0, {})
    rebuilt = {"".join(list(k)): v for k, v in kwargs.items()}  # equal, not identical
    assert viroved.addme(**rebuilt) == 0.0

    class Loud(str):
        __hash__ = str.__hash__

        def __eq__(self, other):
            raise LookupError("compared")

    kwargs = dict(kwargs)
    kwargs[Loud("array")] = kwargs.pop("array")
    with pytest.raises(LookupError, match="compared"):
        viroved.addme(**kwargs)


class AnyName(str):
    """A keyword name equal to every parameter name."""

    __hash__ = str.__hash__

    def __eq__(self, other):
        return True


@pytest.mark.parametrize(
    "keywords, message",
    [
        # each parameter takes the first keyword naming it; the one keyword is used
        ({AnyName("x"): 1.0}, None),
        ({AnyName("x"): 1.0, "foo": 2}, "addme() got an unexpected keyword argument 'foo'"),
        ({"ox": 0.0, AnyName("x"): 1.0, "alpha": 1.0}, None),
        ({"ox": 0.0, AnyName("x"): 1.0, "bar": 1.0}, "addme() got an unexpected keyword argument 'bar'"),
    ],
)
def test_a_keyword_naming_several_parameters_binds_them_all(gl_calls, keywords, message):
    """Binds, or raises the binding rules' TypeError: never a failure without an exception."""
    array, rgb = grid()
    if message is None:
        assert viroved.addme(array, rgb, **keywords) == 0.0  # every number 1: an empty block
        assert gl_calls() == []
    else:
        with pytest.raises(TypeError) as e:
            viroved.addme(array, rgb, **keywords)
        assert str(e.value) == message


def test_keywords_must_be_strings_in_a_keyword_dictionary():
    with pytest.raises(TypeError, match="^keywords must be strings$"):
        viroved.addme(*addme_args()[:12], **{1: 2})


# --- numbers -----------------------------------------------------------------

class IntReturning:
    def __init__(self, value):
        self.value = value

    def __int__(self):
        return self.value


class IndexOnly:
    def __index__(self):
        return 1


class Floaty:
    def __float__(self):
        return 2.0


@pytest.mark.parametrize(
    "value, first",
    [(2.9, 2), (True, 1), (np.int64(1), 1), (IntReturning(2), 2), (2**31 - 1, None), (-(2**31), None)],
)
def test_int_parameters_take_integers_and_truncate_floats(gl_calls, value, first):
    """istart = value with iend = 3: the first quad starts at the converted value."""
    if first is None:  # the extremes of the 32-bit range convert; nothing is visited
        assert viroved.addmeall(*addme_args(block=(0, 0, value, 3))) == 0.0
        assert gl_calls() == []
        return
    array, rgb = np.zeros((3, 3), np.float32), np.zeros((3, 3, 3))
    viroved.addmeall(array, rgb, 0.0, 0.0, 1.0, 1.0, 0, 1, value, first + 1, 1, 0.0, 1.0)
    assert gl_calls()[2] == ("glVertex2d", float(first), 0.0)


class IntSubclass(int):
    pass


@pytest.mark.parametrize(
    "value, error, message",
    [
        ("3", TypeError, "an integer is required"),
        (None, TypeError, "an integer is required"),
        (IndexOnly(), TypeError, "an integer is required"),
        (IntReturning("x"), TypeError, "__int__ returned non-int (type str)"),
        (2**31, OverflowError, "Python int too large to convert to C long"),
        (-(2**31) - 1, OverflowError, "Python int too large to convert to C long"),
        (2**64, OverflowError, "Python int too large to convert to C long"),
        (float("nan"), ValueError, "cannot convert float NaN to integer"),
    ],
)
def test_int_refusals(value, error, message):
    with pytest.raises(error) as e:
        viroved.addme(*addme_args(cursize=value))
    assert str(e.value) == message


def test_negative_steps_truncate_toward_zero(gl_calls):
    array, rgb = np.zeros((3, 1), np.float32), np.zeros((3, 1, 3))
    viroved.addmeall(array, rgb, 0.0, 0.0, 1.0, 1.0, 0, -1, 2, -1, -2.9, 0.0, 1.0)  # cursize -2: i = 2, 0
    assert [c for c in gl_calls() if c[0] == "glVertex2d"][::4] == [("glVertex2d", 2.0, 0.0), ("glVertex2d", 0.0, 0.0)]


def test_int_from_an_int_subclass_warns_and_is_used(gl_calls):
    args = addme_args(block=(0, 1, 0, 1), cursize=IntReturning(IntSubclass(1)))
    with pytest.raises(DeprecationWarning) as e:
        viroved.addme(*args)
    assert str(e.value) == (
        "__int__ returned non-int (type IntSubclass).  The ability to return an instance of a strict subclass of int "
        "is deprecated, and may be removed in a future version of Python."
    )
    assert gl_calls() == []
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        assert viroved.addme(*args) == 0.0
    assert len(gl_calls()) == 8


@pytest.mark.parametrize("value, expected", [(3, 3.0), (-1, -1.0), (-1.0, -1.0), (Floaty(), 2.0), (IndexOnly(), 1.0)])
def test_double_parameters_convert_numbers(gl_calls, value, expected):
    viroved.addmeall(*addme_args(block=(0, 1, 0, 1), ox=value))
    assert gl_calls()[2] == ("glVertex2d", expected, 0.0)


@pytest.mark.parametrize(
    "value, error, message",
    [
        ("x", TypeError, "must be real number, not str"),
        (None, TypeError, "must be real number, not NoneType"),
        (2**1100, OverflowError, "int too large to convert to float"),
    ],
)
def test_double_refusals(value, error, message):
    with pytest.raises(error) as e:
        viroved.addme(*addme_args(nullvalue=value))
    assert str(e.value) == message


@pytest.mark.parametrize("alpha", [0, 255, 3.7, True])
def test_uint8_alpha_converts_and_is_not_drawn(gl_calls, alpha):
    array, rgb = np.zeros((1, 1), np.float32), np.full((1, 1, 3), 7, np.uint8)
    assert viroved.addme_uint8(array, rgb, 0.0, 0.0, 1.0, 1.0, 0, 1, 0, 1, 1, -99.0, alpha) == 0.0
    assert gl_calls()[1] == ("glColor4ub", 7, 7, 7, 255)


@pytest.mark.parametrize(
    "alpha, message",
    [
        (256, "value too large to convert to npy_uint8"),
        (2**32 - 1, "value too large to convert to npy_uint8"),
        (-1, "can't convert negative value to npy_uint8"),
        (-(2**70), "can't convert negative value to npy_uint8"),
        (2**32, "Python int too large to convert to C unsigned long"),
        (2**70, "Python int too large to convert to C unsigned long"),
    ],
)
def test_uint8_refusals(gl_calls, alpha, message):
    array, rgb = np.zeros((1, 1), np.float32), np.zeros((1, 1, 3), np.uint8)
    with pytest.raises(OverflowError) as e:
        viroved.addme_uint8(array, rgb, 0.0, 0.0, 1.0, 1.0, 0, 1, 0, 1, 1, -99.0, alpha)
    assert str(e.value) == message
    assert gl_calls() == []


# --- arrays ------------------------------------------------------------------

@pytest.mark.parametrize(
    "array, message",
    [
        (np.zeros((3, 3)), "Buffer dtype mismatch, expected 'float' but got 'double'"),
        (np.zeros((3, 3), np.int32), "Buffer dtype mismatch, expected 'float' but got 'int'"),
        (np.zeros((3, 3), np.float16), "Does not understand character buffer dtype format string ('e')"),
        (np.zeros((3, 3, 1), np.float32), "Buffer has wrong number of dimensions (expected 2, got 3)"),
        (np.zeros(3, np.float32), "Buffer has wrong number of dimensions (expected 2, got 1)"),
    ],
)
def test_array_refusals(array, message):
    with pytest.raises(ValueError) as e:
        viroved.addme(*addme_args(array=array))
    assert str(e.value) == message


def test_int_parameters_take_int32_not_int64():
    palette = (np.zeros((1, 4)), np.zeros(1))
    block = (0.0, 0.0, 1.0, 1.0, 0, 0, 0, 0, 1, 0.0, 1.0, 0)
    assert viroved.addme_int_pal(np.zeros((2, 2), np.int32), *palette, *block) == 0.0
    with pytest.raises(ValueError) as e:
        viroved.addme_int_pal(np.zeros((2, 2), np.int64), *palette, *block)
    assert str(e.value) == "Buffer dtype mismatch, expected 'int' but got 'long'"


def test_read_only_arrays_are_refused_by_their_exporter():
    array = np.zeros((3, 3), np.float32)
    array.flags.writeable = False
    with pytest.raises(ValueError, match="read-only"):
        viroved.addme(*addme_args(array=array))


def test_bool_arrays_bind_as_bytes_and_empty_arrays_are_accepted(gl_calls):
    array = np.zeros((1, 1), np.float32)
    rgb = np.ones((1, 1, 3), bool)
    viroved.addmeall_uint8(array, rgb, 0.0, 0.0, 1.0, 1.0, 0, 1, 0, 1, 1, 0.0, 0)
    assert gl_calls()[1] == ("glColor4ub", 1, 1, 1, 255)
    assert viroved.addme(*addme_args(array=np.zeros((0, 5), np.float32), rgb=np.zeros((0, 0, 3)))) == 0.0


def test_buffers_are_released_when_a_later_argument_fails():
    """NumPy refuses to resize an array while anything else holds it."""
    array = np.zeros((3, 3), np.float32)
    held = memoryview(array)
    with pytest.raises(ValueError, match="cannot resize"):
        array.resize((4, 4))
    held.release()
    with pytest.raises(ValueError, match="expected 'double'"):
        viroved.addme(*addme_args(array=array, rgb=np.zeros((3, 3, 3), np.float32)))
    array.resize((4, 4))
    with pytest.raises(TypeError):
        viroved.addme(*addme_args(array=array, alpha="x"))
    array.resize((2, 2))


def test_none_passes_binding_and_an_unread_array_may_be_none(gl_calls):
    assert viroved.addme(*addme_args(array=None, rgb=None)) == 0.0
    viroved.addmeall(*addme_args(array=None, block=(0, 1, 0, 1)))
    assert len(gl_calls()) == 8


def test_refcounts_are_unchanged_by_calls():
    import sys

    args = addme_args(block=(0, 3, 0, 3), ox=1.5)
    owned = [args[0], args[1], args[2]]
    before = [sys.getrefcount(a) for a in owned]
    for _ in range(10):
        viroved.addme(*args)
        with pytest.raises(TypeError):
            viroved.addme(*args[:12])
    assert [sys.getrefcount(a) for a in owned] == before


def test_a_non_string_keyword_name_in_a_vector_call():
    """Only C callers can pass one; the interpreter's own call syntax refuses it first."""
    import ctypes

    args = addme_args()
    with pytest.raises(TypeError) as e:
        if hasattr(ctypes.pythonapi, "PyObject_Vectorcall"):
            vectorcall = ctypes.pythonapi.PyObject_Vectorcall
            vectorcall.restype = ctypes.py_object
            vectorcall.argtypes = (ctypes.py_object, ctypes.POINTER(ctypes.py_object), ctypes.c_size_t,
                                   ctypes.py_object)
            vectorcall(viroved.addme, (ctypes.py_object * 14)(*args, 1), 13, (1,))
        else:  # Python 3.10 has PyObject_Vectorcall only as an inline function
            import _testcapi

            _testcapi.pyobject_vectorcall(viroved.addme, (*args, 1), (1,))
    assert str(e.value) == "addme() keywords must be strings"
