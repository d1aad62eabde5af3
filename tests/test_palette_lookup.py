"""mapColor: the colour of one value in a palette, and the row views it returns."""
from __future__ import annotations

import array
import ctypes
import sys
from collections.abc import Sequence

import numpy as np
import pytest

import viroved

NAN, INF = float("nan"), float("inf")
RED_BLUE = [[1.0, 0.0, 0.0, 1.0], [0.0, 0.0, 1.0, 1.0]]
THREE = [[1.0, 0.0, 0.0, 1.0], [0.1, 0.2, 0.3, 0.4], [0.0, 0.0, 1.0, 1.0]]
FOUR = [[1.0, 0.0, 0.0, 1.0], [0.1, 0.2, 0.3, 0.4], [0.0, 1.0, 0.0, 1.0], [0.0, 0.0, 1.0, 1.0]]
CLOSE_LIMITS = [0.0, 0.999999999999, 1.0, 2.0]  # the middle two round to one float32

def f32(x: float) -> float:
    return float(np.float32(x))


RowView = type(viroved.mapColor(0.0, np.zeros(1), 1, np.zeros((1, 4)), 0))


def _address(a) -> int:
    return np.asarray(a).__array_interface__["data"][0]


def assert_row_view(result, palette: np.ndarray, row: int) -> None:
    """`result` is a row view over row `row` of `palette` itself."""
    assert type(result) is RowView
    assert list(result) == palette[row].tolist()
    assert _address(result) == _address(palette[row])
    assert np.asarray(result).strides == (palette.strides[1],)


# zValue, colorValues, paletteSize, palette rows, cstcmap -> row index (a row
# view of that row) or the list of four floats.
CASES = {
    "interpolated": (2.5, [0.0, 10.0], 2, RED_BLUE, 0, [0.75, 0.0, 0.25, 1.0]),
    "at the first limit": (0.0, [0.0, 10.0], 2, RED_BLUE, 0, 0),
    "below the first limit": (-5.0, [0.0, 10.0], 2, RED_BLUE, 0, 0),
    "at the last limit": (10.0, [0.0, 10.0], 2, RED_BLUE, 0, 1),
    "beyond the last limit": (99.0, [0.0, 10.0], 2, RED_BLUE, 0, 1),
    "infinity": (INF, [0.0, 10.0], 2, RED_BLUE, 0, 1),
    "a float64 beyond float32": (1e300, [0.0, 1e308], 2, RED_BLUE, 0, 1),
    "constant colours": (2.5, [0.0, 10.0], 2, RED_BLUE, 1, 0),
    "cstcmap 2 interpolates": (2.5, [0.0, 10.0], 2, RED_BLUE, 2, [0.75, 0.0, 0.25, 1.0]),
    "NaN": (NAN, [0.0, 10.0], 2, RED_BLUE, 0, 0),
    "NaN between limits": (5.0, [0.0, NAN, 10.0], 3, THREE, 0, 0),
    "paletteSize 1 above": (99.0, [0.0, 10.0], 1, RED_BLUE, 0, 0),
    "paletteSize 1 below": (-5.0, [0.0, 10.0], 1, RED_BLUE, 0, 0),
    "paletteSize below the extents": (7.0, [0.0, 5.0, 10.0], 2, THREE, 0, 1),
    "at an inner limit: t = 1, in float32": (10.0, [0.0, 10.0, 20.0], 3, THREE, 0, [f32(0.1), f32(0.2), f32(0.3), f32(0.4)]),
    "equal neighbouring limits": (5.0, [0.0, 5.0, 5.0, 10.0], 4, FOUR, 0, [f32(0.1), f32(0.2), f32(0.3), f32(0.4)]),
    "constant colours of the class below": (15.0, [0.0, 10.0, 20.0], 3, THREE, 1, 1),
    "limits that round to one float32, cstcmap 1": (1.0, CLOSE_LIMITS, 4, FOUR, 1, 1),
    "0.1 compares as the float32 above the double 0.1": (0.1, [0.1, 1.0], 2, RED_BLUE, 0, [1.0, 0.0, 0.0, 1.0]),
    "one NaN limit": (1.0, [NAN], 1, RED_BLUE, 0, 0),
    "NaN limits only": (1.0, [NAN, NAN], 2, RED_BLUE, 0, 0),
    "NaN first of two limits": (1.0, [NAN, 10.0], 2, RED_BLUE, 0, 0),
    "NaN last of two limits": (1.0, [0.0, NAN], 2, RED_BLUE, 0, 0),
}


@pytest.mark.parametrize("z, limits, size, rows, cstcmap, expected", CASES.values(), ids=CASES.keys())
def test_lookup(z, limits, size, rows, cstcmap, expected):
    palette = np.array(rows)
    result = viroved.mapColor(z, np.array(limits), size, palette, cstcmap)
    if isinstance(expected, int):
        assert_row_view(result, palette, expected)
    else:
        assert type(result) is list and result == expected


def test_limits_that_round_to_one_float_divide_by_zero():
    with pytest.raises(ZeroDivisionError) as e:
        viroved.mapColor(1.0, np.array(CLOSE_LIMITS), 4, np.array(FOUR), 0)
    assert str(e.value) == "float division"
    entries = [(tb.tb_frame.f_code.co_name, tb.tb_frame.f_code.co_filename) for tb in _walk(e.value.__traceback__)]
    assert entries[-2:] == [("viroved.mapColor", "ViroVED")] * 2


def _walk(tb):
    while tb is not None:
        yield tb
        tb = tb.tb_next


def test_five_columns():
    palette = np.arange(10.0).reshape(2, 5) / 10
    limits = np.array([0.0, 10.0])
    row = viroved.mapColor(10.0, limits, 2, palette, 0)
    assert len(row) == 5 and list(row) == [0.5, 0.6, 0.7, 0.8, 0.9]
    mixed = viroved.mapColor(5.0, limits, 2, palette, 0)
    assert mixed == [f32(0.25), f32(0.35), f32(0.45), f32(0.55)]


def test_fewer_than_four_columns_make_short_row_views():
    palette = np.array([[1.0, 0.0, 0.0], [0.0, 0.0, 1.0]])
    limits = np.array([0.0, 10.0])
    assert list(viroved.mapColor(99.0, limits, 2, palette, 0)) == [0.0, 0.0, 1.0]
    assert list(viroved.mapColor(5.0, limits, 2, palette, 1)) == [1.0, 0.0, 0.0]


# The arrays are views into larger ones, so a read past the extents that the
# refusal guards would find plausible data instead of failing.
LIMITS_IN = np.array([0.0, 10.0, 20.0])
PALETTE_IN = np.array(THREE)


@pytest.mark.parametrize(
    "z, limits, size, palette, cstcmap, error, message",
    [
        (5.0, LIMITS_IN[:2], 0, PALETTE_IN[:2], 0, ValueError, "mapColor(): paletteSize must be at least 1, not 0"),
        (5.0, LIMITS_IN[:2], -1, PALETTE_IN[:2], 0, ValueError, "mapColor(): paletteSize must be at least 1, not -1"),
        (15.0, LIMITS_IN[:2], 3, PALETTE_IN, 0, IndexError, "mapColor(): paletteSize is 3, but 'colorValues' holds 2"),
        (15.0, LIMITS_IN, 3, PALETTE_IN[:2], 0, IndexError, "mapColor(): paletteSize is 3, but 'colorPalette' holds 2"),
        (5.0, None, 2, PALETTE_IN, 0, TypeError, "mapColor() argument 'colorValues' is None, but the palette reads it"),
        (5.0, LIMITS_IN, 2, None, 0, TypeError, "mapColor() argument 'colorPalette' is None, but the palette reads it"),
        (5.0, None, 0, None, 0, TypeError, "mapColor() argument 'colorValues' is None, but the palette reads it"),
        (5.0, LIMITS_IN, 3, PALETTE_IN[:, :3], 0, IndexError, "mapColor(): 'colorPalette' has 3 columns, but colours read from it need 4"),
        (5.0, LIMITS_IN, 3, np.zeros((3, 0)), 0, IndexError, "mapColor(): 'colorPalette' has 0 columns, but colours read from it need 4"),
    ],
)
def test_refusals(z, limits, size, palette, cstcmap, error, message):
    with pytest.raises(error) as e:
        viroved.mapColor(z, limits, size, palette, cstcmap)
    assert str(e.value) == message


def test_row_view_reads_like_a_sequence():
    palette = np.array(FOUR)
    row = viroved.mapColor(-1.0, np.array([0.0, 10.0]), 2, palette, 0)
    assert (type(row).__module__, type(row).__name__) == ("viroved", "_memoryviewslice")
    assert isinstance(row, Sequence)
    assert len(row) == 4
    assert [row[0], row[3], row[-1], row[-4], row[np.int64(3)]] == [1.0, 1.0, 1.0, 1.0, 1.0]
    assert all(type(x) is float for x in row)
    assert list(row) == [1.0, 0.0, 0.0, 1.0] and list(reversed(row)) == [1.0, 0.0, 0.0, 1.0]
    assert repr(row) == "<viroved._memoryviewslice [1.0, 0.0, 0.0, 1.0]>"
    for k in (4, -5, 2**40):
        with pytest.raises(IndexError) as e:
            row[k]
        assert str(e.value) == f"index {k} is out of bounds for a row view of 4 items"


@pytest.mark.parametrize("k", [4, -5, -6])
def test_row_view_sequence_slots_count_from_the_end_once(k):
    """C code reaching the sequence slots gets indices the interpreter has
    already counted from the end; they are not counted again."""
    row = viroved.mapColor(-1.0, np.array([0.0, 10.0]), 2, np.array(RED_BLUE), 0)
    get_item = ctypes.pythonapi.PySequence_GetItem
    get_item.restype, get_item.argtypes = ctypes.py_object, (ctypes.py_object, ctypes.c_ssize_t)
    set_item = ctypes.pythonapi.PySequence_SetItem
    set_item.restype, set_item.argtypes = ctypes.c_int, (ctypes.py_object, ctypes.c_ssize_t, ctypes.py_object)
    assert get_item(row, -1) == 1.0
    with pytest.raises(IndexError):
        get_item(row, k)
    with pytest.raises(IndexError):
        set_item(row, k, 0.5)
    assert list(row) == [1.0, 0.0, 0.0, 1.0]


def test_row_view_writes_through_both_ways():
    palette = np.array(RED_BLUE)
    row = viroved.mapColor(-1.0, np.array([0.0, 10.0]), 2, palette, 0)
    row[0] = 0.5
    row[-1] = 2  # an int is stored as a double
    row[np.int32(1)] = np.float32(0.25)
    assert palette[0].tolist() == [0.5, 0.25, 0.0, 2.0] and palette[1].tolist() == RED_BLUE[1]
    palette[0, 2] = 0.75
    assert row[2] == 0.75
    with pytest.raises(TypeError, match="must be real number, not str"):
        row[0] = "x"
    with pytest.raises(TypeError, match="cannot delete items of a row view"):
        del row[0]
    with pytest.raises(IndexError):
        row[4] = 1.0
    assert palette[0].tolist() == [0.5, 0.25, 0.75, 2.0]


def test_row_view_exports_its_row():
    palette = np.array(RED_BLUE)
    row = viroved.mapColor(99.0, np.array([0.0, 10.0]), 2, palette, 0)
    m = memoryview(row)
    assert (m.ndim, m.format, m.itemsize, m.shape, m.readonly) == (1, "d", 8, (4,), False)
    as_array = np.asarray(row)
    assert np.shares_memory(as_array, palette)
    as_array[1] = 0.5
    assert palette[1, 1] == 0.5 and m[1] == 0.5


PyBUF_STRIDES, PyBUF_C_CONTIGUOUS, PyBUF_F_CONTIGUOUS, PyBUF_ANY_CONTIGUOUS = 0x18, 0x38, 0x58, 0x98


@pytest.mark.parametrize("flags", [0, PyBUF_C_CONTIGUOUS, PyBUF_F_CONTIGUOUS, PyBUF_ANY_CONTIGUOUS])
@pytest.mark.parametrize("order", ["C", "F"])
def test_row_view_grants_contiguous_buffers_only_for_contiguous_rows(flags, order):
    """A row of a Fortran-ordered palette is strided: a request that needs
    contiguous memory is refused, as memoryview refuses it."""
    row = viroved.mapColor(99.0, np.array([0.0, 10.0]), 2, np.array(RED_BLUE, order=order), 0)
    get = ctypes.pythonapi.PyObject_GetBuffer
    get.restype, get.argtypes = ctypes.c_int, (ctypes.py_object, ctypes.c_void_p, ctypes.c_int)
    release = ctypes.pythonapi.PyBuffer_Release
    release.restype, release.argtypes = None, (ctypes.c_void_p,)
    view = ctypes.create_string_buffer(256)  # room for a Py_buffer
    if order == "C":
        assert get(row, view, flags) == 0
        release(view)
    else:
        with pytest.raises(BufferError):
            get(row, view, flags)
    get(row, view, PyBUF_STRIDES)  # strided requests are always granted
    release(view)


def test_row_view_keeps_the_palette_acquired():
    limits = np.array([0.0, 10.0])
    palette = np.array(RED_BLUE)
    row = viroved.mapColor(99.0, limits, 2, palette, 0)
    with pytest.raises(ValueError, match="cannot resize"):
        palette.resize((3, 4))
    limits.resize(3)  # the limits are given back when the call ends
    del row
    palette.resize((3, 4))

    memory = memoryview(array.array("d", [0.0] * 8)).cast("B").cast("d", (2, 4))
    row = viroved.mapColor(99.0, limits, 2, memory, 0)
    with pytest.raises(BufferError, match="memoryview has 1 exported buffer"):
        memory.release()
    del row
    memory.release()


@pytest.mark.parametrize("cstcmap", [0, 1])
def test_calls_leave_refcounts_and_buffers_as_they_were(cstcmap):
    limits, palette = np.array([0.0, 10.0]), np.array(RED_BLUE)
    before = sys.getrefcount(limits), sys.getrefcount(palette)
    for _ in range(10):
        viroved.mapColor(2.5, limits, 2, palette, cstcmap)
        with pytest.raises(IndexError):
            viroved.mapColor(2.5, limits, 3, palette, cstcmap)
    assert (sys.getrefcount(limits), sys.getrefcount(palette)) == before
    limits.resize(3)
    palette.resize((3, 4))


LAYOUTS = {
    "transposed": lambda a: np.ascontiguousarray(a.T).T,
    "reversed": lambda a: np.ascontiguousarray(a[::-1, ::-1])[::-1, ::-1],
    "step-sliced": lambda a: np.repeat(np.repeat(a, 3, axis=0), 2, axis=1)[::3, ::2],
    "sliced from a wider palette": lambda a: np.hstack([a, a])[:, :4],
}


@pytest.mark.parametrize("layout", LAYOUTS.values(), ids=LAYOUTS.keys())
@pytest.mark.parametrize("z", [-1.0, 5.0, 15.0, 99.0])
@pytest.mark.parametrize("cstcmap", [0, 1])
def test_strided_palettes(layout, z, cstcmap):
    limits = np.array([0.0, 10.0, 20.0])
    plain = viroved.mapColor(z, limits, 3, np.array(THREE), cstcmap)
    palette = layout(np.array(THREE))
    strided_limits = np.repeat(limits, 2)[::-2][::-1]
    assert not palette.flags.c_contiguous and not strided_limits.flags.c_contiguous
    result = viroved.mapColor(z, strided_limits, 3, palette, cstcmap)
    if type(plain) is list:
        assert result == plain
    else:
        row = next(k for k in range(3) if list(plain) == THREE[k])
        assert_row_view(result, palette, row)
        result[2] = -1.0
        assert palette[row, 2] == -1.0


def test_row_view_as_an_argument():
    """A row view passed back as a one-dimensional double array is read in
    place, through its own stride."""
    table = np.asfortranarray([[0.0, 10.0, 20.0, 30.0], [0.0, 1.0, 2.0, 3.0]])
    limits = viroved.mapColor(99.0, np.array([0.0, 1.0]), 1, table, 0)
    assert list(limits) == [0.0, 10.0, 20.0, 30.0] and np.asarray(limits).strides == (16,)
    palette = np.array(FOUR)
    assert viroved.mapColor(15.0, limits, 4, palette, 0) == [f32(0.05), f32(0.6), f32(0.15), f32(0.7)]
    assert_row_view(viroved.mapColor(25.0, limits, 4, palette, 1), palette, 2)
    table[0, 3] = 12.0  # the limits follow their table
    assert_row_view(viroved.mapColor(15.0, limits, 4, palette, 0), palette, 3)
    with pytest.raises(ValueError) as e:
        viroved.mapColor(15.0, limits, 4, limits, 0)
    assert str(e.value) == "Buffer has wrong number of dimensions (expected 2, got 1)"
