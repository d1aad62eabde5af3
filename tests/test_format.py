"""The buffer format check, through the array arguments of the module.

Each case places a buffer in a parameter of the named element type and calls
the function on an empty block (which draws nothing and returns 0.0). Formats
that NumPy never writes come from tests/support/native/exporter.c, a test-only
exporter whose buffer fields are exactly the ones the case chooses.
"""
from __future__ import annotations

import sys

import numpy as np
import pytest

import viroved
from support.build import load_extension


Exporter = load_extension("exporter.c", "_exporter").Exporter

BLOCK = (0.0, 0.0, 1.0, 1.0, 0, 0, 0, 0, 1, 0.0)  # ox .. nullvalue: an empty block
GRID = np.zeros((1, 1), np.float32)
RGB = np.zeros((1, 1, 3))
PALETTE = np.zeros((2, 4))
LIMITS = np.zeros(2)


def _palette(function):
    return lambda obj: function(obj, PALETTE, LIMITS, *BLOCK, 1.0, 0)


# Element type -> (its size, the parameter's dimensions, a call passing obj there).
PARAMETERS = {
    "float": (4, 2, lambda obj: viroved.addme(obj, RGB, *BLOCK, 1.0)),
    "double": (8, 3, lambda obj: viroved.addme(GRID, obj, *BLOCK, 1.0)),
    "uint8_t": (1, 3, lambda obj: viroved.addme_uint8(GRID, obj, *BLOCK, 255)),
    "int": (4, 2, _palette(viroved.addme_int_pal)),
    "int16_t": (2, 2, _palette(viroved.addme_int16_pal)),
    "int8_t": (1, 2, _palette(viroved.addme_int8_pal)),
}


def outcome(element: str, obj) -> float | str:
    """The call's result, or the message of the ValueError it raised."""
    try:
        return PARAMETERS[element][2](obj)
    except ValueError as e:
        return str(e)


def mismatch(expected: str, found: str) -> str:
    return f"Buffer dtype mismatch, expected {expected} but got {found}"


def offset(at: int) -> str:
    return f"Buffer dtype mismatch; next field is at offset {at} but 0 expected"


def not_understood(c: str) -> str:
    return f"Does not understand character buffer dtype format string ('{c}')"


def dimensions(got: int) -> str:
    return f"Expected 0 dimension(s), got {got}"


BIG_ENDIAN = "Big-endian buffer not supported on little-endian compiler"
UNEXPECTED_Z = "Unexpected format string character: 'Z'"
LONG_DOUBLE = "Python does not define a standard format string size for long double ('g').."
BRACE = "Buffer acquisition: Expected '{' after 'T'"
REPEATED = "Cannot handle repeated arrays in format string"
OPEN_SHAPE = "Unexpected end of format string, expected ')'"
OPEN_STRUCT = "Unexpected end of format string, expected '}'"
FLOAT_END = mismatch("end", "'float'")

# (element type, format, message or None when the buffer binds)
FORMATS = [
    # size modes
    ("float", "f", None),
    ("float", "@f", None),
    ("float", "^f", None),
    ("float", "=f", None),
    ("float", "<f", None),
    ("float", ">f", BIG_ENDIAN),
    ("float", "!f", BIG_ENDIAN),
    ("float", "", mismatch("'float'", "end")),
    ("float", "=", mismatch("'float'", "end")),
    # one letter per element type, and the descriptions of the others
    ("double", "d", None),
    ("double", "f", mismatch("'double'", "'float'")),
    ("double", "q", mismatch("'double'", "'long long'")),
    ("double", "Q", mismatch("'double'", "'unsigned long long'")),
    ("double", "O", mismatch("'double'", "Python object")),
    ("double", "P", mismatch("'double'", "a pointer")),
    ("float", "i", mismatch("'float'", "'int'")),
    ("float", "c", mismatch("'float'", "'char'")),
    ("int", "i", None),
    ("int", "I", mismatch("'int'", "'unsigned int'")),
    ("int16_t", "h", None),
    ("int16_t", "H", mismatch("'int16_t'", "'unsigned short'")),
    ("int8_t", "b", None),
    ("int8_t", "s", None),
    ("int8_t", "p", None),
    ("int8_t", "c", None),
    ("int8_t", "B", mismatch("'int8_t'", "'unsigned char'")),
    ("int8_t", "?", mismatch("'int8_t'", "'bool'")),
    ("uint8_t", "B", None),
    ("uint8_t", "?", None),
    ("uint8_t", "c", None),
    ("uint8_t", "b", mismatch("'uint8_t'", "'signed char'")),
    ("uint8_t", "s", mismatch("'uint8_t'", "a string")),
    ("uint8_t", "h", mismatch("'uint8_t'", "'short'")),
    # this platform's native "l", "L" and "g": 8, 8 and 16 bytes
    ("int", "l", mismatch("'int'", "'long'")),
    ("int", "=l", None),
    ("int", "<L", mismatch("'int'", "'unsigned long'")),
    ("double", "g", mismatch("'double'", "'long double'")),
    ("double", "^g", mismatch("'double'", "'long double'")),
    ("double", "=g", LONG_DOUBLE),
    ("double", "<g", LONG_DOUBLE),
    # complex items
    ("float", "Zf", mismatch("'float'", "'complex float'")),
    ("double", "Zf", mismatch("'double'", "'complex float'")),
    ("double", "Zd", mismatch("'double'", "'complex double'")),
    ("double", "Zg", mismatch("'double'", "'complex long double'")),
    ("float", "Zi", UNEXPECTED_Z),
    ("float", "Z", UNEXPECTED_Z),
    ("float", "dZx", UNEXPECTED_Z),
    # blanks and field names
    ("float", " \n\rf", None),
    ("float", ":a:f:b:", None),
    ("float", ":a", not_understood(":")),
    # structures
    ("float", "T{f:a:}", None),
    ("float", " T{ f :a:\n}\r", None),
    ("float", "T{T{f:b:}:a:}", None),
    ("float", "T{}", mismatch("'float'", "end")),
    ("float", "T{d:a:}", mismatch("'float'", "'double'")),
    ("float", "T{f:a:}f", FLOAT_END),
    ("float", "T{f:a:f:b:}", FLOAT_END),
    ("float", "fT{}", mismatch("end", "a struct")),
    ("float", "T{xf}", offset(4)),
    ("float", "Tf", BRACE),
    ("float", "T", BRACE),
    ("float", "T{f", OPEN_STRUCT),
    ("float", "T{T{f}", OPEN_STRUCT),
    ("float", "2T{f}", REPEATED),
    ("float", "f}", not_understood("}")),
    # repeat counts
    ("float", "1f", None),
    ("float", "2f", FLOAT_END),
    ("float", "ff", FLOAT_END),
    ("float", "fd", mismatch("end", "'double'")),
    ("float", "f^f", FLOAT_END),
    ("float", "0f", mismatch("'float'", "end")),
    ("float", "0df", None),
    ("float", "99999999999999999999999f", FLOAT_END),
    # pad bytes, with and without alignment
    ("float", "xf", offset(4)),
    ("float", "@xf", offset(4)),
    ("float", "^xf", offset(1)),
    ("float", "=xf", offset(1)),
    ("float", "<xf", offset(1)),
    ("float", "3x=f", offset(3)),
    ("double", "xd", offset(8)),
    ("double", "x^d", offset(1)),
    ("float", "0xf", None),
    ("float", "fx", None),
    ("float", "99999999999999999999999xf", offset(sys.maxsize)),
    # sub-array shapes
    ("float", "()f", None),
    ("float", "( )f", None),
    ("float", "(1)f", dimensions(1)),
    ("float", "( 2 , 3 )f", dimensions(2)),
    ("float", "(2,)f", dimensions(1)),
    ("float", "1(1)f", dimensions(1)),
    ("float", "3(1)f", REPEATED),
    ("float", "0()f", REPEATED),
    ("float", "(2 3)f", "Expected a comma in format string, got '3'"),
    ("float", "(2x)f", "Expected a comma in format string, got 'x'"),
    ("float", "(a)f", not_understood("a")),
    ("float", "(", OPEN_SHAPE),
    ("float", "(2,", OPEN_SHAPE),
    ("float", "(2 ", OPEN_SHAPE),
    # characters outside the syntax
    ("float", "e", not_understood("e")),
    ("float", "f\t", not_understood("\t")),
    ("float", "\xe9", not_understood("\xe9")),
]


@pytest.mark.parametrize(("element", "fmt", "message"), FORMATS)
def test_format(element, fmt, message):
    size, ndim, _ = PARAMETERS[element]
    buffer = Exporter(fmt, size, (1,) * ndim)
    refs = sys.getrefcount(buffer)
    assert outcome(element, buffer) == (0.0 if message is None else message)
    assert buffer.exports == 0
    assert sys.getrefcount(buffer) == refs


STRUCT_PAD = np.dtype([("a", "u1"), ("b", "f4")], align=True)  # "T{B:a:xxxf:b:}"
STRUCT_WIDE = np.dtype({"names": ["a"], "formats": ["f4"], "itemsize": 8})  # "T{f:a:}", 8 bytes

# (element type, NumPy dtype, message or None when the array binds)
DTYPES = [
    ("double", "f8", None),
    ("float", "f4", None),
    ("int", "i4", None),
    ("int16_t", "i2", None),
    ("int8_t", "i1", None),
    ("int8_t", "S1", None),
    ("uint8_t", "u1", None),
    ("uint8_t", "?", None),
    ("float", "f8", mismatch("'float'", "'double'")),
    ("int", "i8", mismatch("'int'", "'long'")),
    ("double", "g", mismatch("'double'", "'long double'")),
    ("double", "c8", mismatch("'double'", "'complex float'")),
    ("int16_t", "u2", mismatch("'int16_t'", "'unsigned short'")),
    ("uint8_t", "i1", mismatch("'uint8_t'", "'signed char'")),
    ("float", "f2", not_understood("e")),
    ("float", ">f4", BIG_ENDIAN),
    ("float", [("a", "f4")], None),
    ("float", [("a", [("b", "f4")])], None),
    ("double", [("re", "f8"), ("im", "f8")], mismatch("end", "'double'")),
    ("float", STRUCT_PAD, mismatch("'float'", "'unsigned char'")),
    ("float", [("a", "f4", (2,))], dimensions(1)),
    ("float", STRUCT_WIDE, "Item size of buffer (8 bytes) does not match size of 'float' (4 bytes)"),
]


@pytest.mark.parametrize(("element", "dtype", "message"), DTYPES)
def test_numpy_dtype(element, dtype, message):
    array = np.zeros((1,) * PARAMETERS[element][1], dtype)
    refs = sys.getrefcount(array)
    assert outcome(element, array) == (0.0 if message is None else message)
    assert sys.getrefcount(array) == refs


# Acquisition order around the format check, and the suboffset refusals.
# (format, itemsize, shape, strides, suboffsets, message or None), all
# passed for the 2-D "float" parameter.
LAYOUTS = [
    ("e", 4, (1,), None, None, "Buffer has wrong number of dimensions (expected 2, got 1)"),
    ("e", 8, (1, 1), None, None, not_understood("e")),
    ("f", 8, (1, 1), None, None, "Item size of buffer (8 bytes) does not match size of 'float' (4 bytes)"),
    ("f", 1, (1, 1), None, None, "Item size of buffer (1 byte) does not match size of 'float' (4 bytes)"),
    (None, 1, (1, 1), None, None, mismatch("'float'", "'unsigned char'")),
    ("e", 4, (2, 2), (8, 4), (0, 0), not_understood("e")),
    ("f", 8, (2, 2), (8, 4), (0, 0), "Item size of buffer (8 bytes) does not match size of 'float' (4 bytes)"),
    ("f", 4, (2, 2), None, (-1, -1), "Buffer exposes suboffsets but no strides"),
    ("f", 4, (1, 2), None, (-1, -1), "Buffer exposes suboffsets but no strides"),
    ("f", 4, (2, 2), (8, 4), (0, -1), "Buffer not compatible with direct access in dimension 0."),
    ("f", 4, (2, 2), (8, 4), (-1, 0), "Buffer not compatible with direct access in dimension 1."),
    ("f", 4, (1, 1), None, (-1, 3), "Buffer not compatible with direct access in dimension 1."),
    ("f", 4, (2, 2), (8, 4), (-1, -1), None),
    ("f", 4, (1, 1), None, (-1, -1), None),
    ("f", 4, (0, 2), (8, 4), (0, 0), None),
]


@pytest.mark.parametrize(("fmt", "itemsize", "shape", "strides", "suboffsets", "message"), LAYOUTS)
def test_acquisition_order_and_suboffsets(fmt, itemsize, shape, strides, suboffsets, message):
    buffer = Exporter(fmt, itemsize, shape, strides, suboffsets)
    assert outcome("float", buffer) == (0.0 if message is None else message)
    assert buffer.exports == 0


def test_null_format_reads_as_unsigned_char():
    assert outcome("uint8_t", Exporter(None, 1, (1, 1, 1))) == 0.0
