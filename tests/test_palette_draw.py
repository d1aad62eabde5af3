"""Palette drawing, with and without a mask: null tests, lookups, colours and GL calls.

Expected GL streams come from `expected`, which asks the plain model
(tests/support/model.py) to walk the block and look each value up.
"""
from __future__ import annotations

import sys

import numpy as np
import pytest

import viroved
from support import gl, model
from support.model import BY_INFIX, PAIRS, Pair, pair_of

NAN, INF = float("nan"), float("inf")
FUNCTIONS = [p.name(null, masked) for masked in (False, True) for p in PAIRS for null in (True, False)]
MASKED = [f for f in FUNCTIONS if f.endswith("_mask")]


RGB = np.asfortranarray(
    [[0.1, 0.2, 0.3, 0.4], [0.9, 0.05, 0.5, 1.0], [0.0, 1.0, 0.25, 0.6], [0.7, 0.7, 0.1, 0.2]]
)  # columns are strided
LIMITS = np.repeat([0.0, 2.1, 7.3, 10.0], 2)[::2]  # strided too; 2.1 and 7.3 are no float32 values
DEFAULTS = dict(ox=0.5, oy=-2.0, dx=0.25, dy=1.5, jstart=0, jend=1, istart=0, iend=1, cursize=1,
                nullvalue=5.0, alpha=0.25, cst_cmap=0, hillshade=0.0)
NUMBERS = ("ox", "oy", "dx", "dy", "jstart", "jend", "istart", "iend", "cursize", "nullvalue", "alpha", "cst_cmap")


def draw(name, array, rgb=RGB, values=LIMITS, mask=None, **numbers):
    """Calls function `name` by position with DEFAULTS for the numbers not given."""
    n = {**DEFAULTS, **numbers}
    args = [array, rgb, values, *(n[k] for k in NUMBERS)]
    if pair_of(name).alpha_from_palette:
        args.append(n["hillshade"])
    if name.endswith("_mask"):
        args.append(mask)
    return getattr(viroved, name)(*args)


def expected(name, array, rgb=RGB, values=LIMITS, mask=None, **numbers):
    """The GL calls of `draw(name, ...)`, from the plain model."""
    n = {**DEFAULTS, **numbers}
    block = model.Block(n["jstart"], n["jend"], n["istart"], n["iend"], n["cursize"], n["ox"], n["oy"], n["dx"], n["dy"])
    calls, error = model.palette_stream(name, array, rgb, values, block, nullvalue=n["nullvalue"], mask=mask,
                                        cst_cmap=n["cst_cmap"], alpha=n["alpha"])
    if error is not None:
        raise error
    return calls


def grid_of(pair: Pair) -> np.ndarray:
    """A 6x5 grid of the pair's samples, as a transposed view (strided rows)."""
    return np.resize(np.array(pair.samples, pair.dtype), 30).reshape(5, 6).T


def mask_pattern() -> np.ndarray:
    """A 6x5 mask with bytes 0, 1, 2 and 255, as a step-sliced view."""
    wide = np.zeros((12, 5), np.uint8)
    wide[::2] = np.resize(np.array([0, 0, 1, 0, 2, 0, 0, 255, 0], np.uint8), 30).reshape(6, 5)
    return wide[::2]


BLOCKS = {
    "rows 1-4": dict(jstart=1, jend=5, istart=0, iend=6, cursize=1),
    "step -2": dict(jstart=4, jend=-1, istart=5, iend=0, cursize=-2),
    "step 2 to the edge": dict(jstart=0, jend=5, istart=1, iend=6, cursize=2),
}


# Palettes whose end tests are both false for every value: each cell takes
# the first row, and the lookup reads no limit beyond the palette.
NAN_PALETTES = {
    "one NaN limit": [NAN],
    "NaN limits only": [NAN, NAN, NAN],
    "NaN first of two": [NAN, 7.3],
    "NaN last of two": [0.0, NAN],
}


@pytest.mark.parametrize("cst_cmap", [0, 1])
@pytest.mark.parametrize("limits", NAN_PALETTES.values(), ids=NAN_PALETTES.keys())
@pytest.mark.parametrize("name", FUNCTIONS)
def test_nan_limits_give_the_first_row(gl_calls, name, limits, cst_cmap):
    grid = grid_of(pair_of(name))
    mask = mask_pattern() if name.endswith("_mask") else None
    # A palette of its own size: nothing lies after the last limit but other memory.
    values, rgb = np.array(limits), np.array(RGB[: len(limits)])
    block = BLOCKS["rows 1-4"]
    draw(name, grid, rgb, values, mask=mask, cst_cmap=cst_cmap, **block)
    gl.assert_calls(gl_calls(), expected(name, grid, rgb, values, mask=mask, cst_cmap=cst_cmap, **block))


@pytest.mark.parametrize("block", BLOCKS.values(), ids=BLOCKS.keys())
@pytest.mark.parametrize("name", FUNCTIONS)
def test_call_stream(gl_calls, name, block):
    grid = grid_of(pair_of(name))
    mask = mask_pattern() if name.endswith("_mask") else None
    result = draw(name, grid, mask=mask, **block)
    assert type(result) is float and result == 0.0
    gl.assert_calls(gl_calls(), expected(name, grid, mask=mask, **block))


RGB2 = np.array([[0.1, 0.2, 0.3, 0.4], [0.5, 0.6, 0.7, 0.8]])

# One cell against a two-row palette: the value the null test compares, the
# value the lookup receives (and so the row drawn), and where alpha comes from.
PAIR_CASES = {
    "float32 -99 is null": ("", -99.0, [0.0, 10.0], -99.0, True, 0),
    "float32 0.1 is no double 0.1, and compares above it": ("", 0.1, [0.0, 0.1], 0.1, False, 1),
    "float32 NaN cell is drawn with row 0": ("", NAN, [0.0, 10.0], -99.0, False, 0),
    "float32 NaN null value skips nothing": ("", 20.0, [0.0, 10.0], NAN, False, 1),
    "float64 0.1 is null": ("_double", 0.1, [0.0, 0.1], 0.1, True, 1),
    "float64 1e300 is compared as itself, looked up as infinity": ("_double", 1e300, [0.0, 1e308], INF, False, 1),
    "float64 NaN is never null": ("_double", NAN, [0.0, 10.0], NAN, False, 0),
    "int32 2**24+1 is compared exactly": ("_int", 2**24 + 1, [2.0**24, 2.0**24 + 1], 2.0**24, False, 0),
    "int32 2**24+1 is looked up as 2**24": ("_int", 2**24 + 1, [2.0**24, 2.0**24 + 1], 2.0**24 + 1, True, 0),
    "int16 -99 is null": ("_int16", -99, [0.0, 10.0], -99.0, True, 0),
    "int16 2.5 skips nothing": ("_int16", 2, [0.0, 2.0], 2.5, False, 1),
    "int8 -1 read signed": ("_int8", -1, [-1.0, 127.0], -1.0, True, 0),
    "int8 -1 is no 255": ("_int8", -1, [-128.0, -1.0], 255.0, False, 1),
    "uint8 255 read unsigned": ("_uint8", 255, [0.0, 255.0], 255.0, True, 1),
    "uint8 255 is no -1": ("_uint8", 255, [0.0, 10.0], -1.0, False, 1),
}


@pytest.mark.parametrize("masked", [False, True], ids=["", "mask of zeros"])
@pytest.mark.parametrize("infix, cell, limits, nullvalue, null, row", PAIR_CASES.values(), ids=PAIR_CASES.keys())
def test_pairs_differ_in_value_and_alpha(gl_calls, infix, cell, limits, nullvalue, null, row, masked):
    pair = BY_INFIX[infix]
    grid = np.array([[cell]], pair.dtype)
    mask = np.zeros((1, 1), np.uint8)
    r, g, b, a = RGB2[row]
    drawn = gl.quad(0.5, -2.0, 0.75, -0.5, gl.color4f(r, g, b, a if pair.alpha_from_palette else 0.25))
    for null_test in (True, False):
        gl_calls.clear()
        draw(pair.name(null_test, masked), grid, RGB2, np.array(limits), mask, nullvalue=nullvalue, alpha=0.25)
        gl.assert_calls(gl_calls(), [] if null and null_test else drawn)


@pytest.mark.parametrize(
    "name, cst_cmap, colour",
    [
        ("addme_double_pal", 0, (0.75, 0.0, 0.25, 0.5)),
        ("addme_double_pal", 2, (0.75, 0.0, 0.25, 0.5)),
        ("addme_double_pal", -1, (0.75, 0.0, 0.25, 0.5)),
        ("addme_double_pal", 1, (1.0, 0.0, 0.0, 0.5)),
        ("addmeall_pal_mask", 0, (0.75, 0.0, 0.25, 0.25)),
        ("addmeall_pal_mask", 1, (1.0, 0.0, 0.0, 0.0)),
    ],
)
def test_cst_cmap_one_gives_class_colours(gl_calls, name, cst_cmap, colour):
    rgb = np.array([[1.0, 0.0, 0.0, 0.0], [0.0, 0.0, 1.0, 1.0]])
    grid = np.array([[2.5]], pair_of(name).dtype)
    draw(name, grid, rgb, np.array([0.0, 10.0]), np.zeros((1, 1), bool), cst_cmap=cst_cmap, alpha=0.5)
    gl.assert_calls(gl_calls(), gl.quad(0.5, -2.0, 0.75, -0.5, gl.color4f(*colour)))


@pytest.mark.parametrize("name", ["addme_pal", "addmeall_pal_mask"])
def test_hillshade_has_no_effect_but_must_convert(gl_calls, name):
    grid, mask = grid_of(BY_INFIX[""]), np.zeros((6, 5), np.uint8)
    block = BLOCKS["rows 1-4"]
    draw(name, grid, mask=mask, hillshade=1.0, **block)
    shaded = gl_calls()
    gl_calls.clear()
    draw(name, grid, mask=mask, hillshade=0.0, **block)
    gl.assert_calls(gl_calls(), shaded)
    gl.assert_calls(shaded, expected(name, grid, mask=mask, **block))
    gl_calls.clear()
    for unused in ("hillshade", "alpha", "nullvalue"):
        with pytest.raises(TypeError, match="must be real number, not str"):
            draw(name.replace("addme_", "addmeall_"), grid, mask=mask, **{**block, unused: "x"})
    assert gl_calls() == []


@pytest.mark.parametrize("name", MASKED)
def test_mask_of_zeros_draws_like_the_twin(gl_calls, name):
    grid = grid_of(pair_of(name))
    block = BLOCKS["step -2"]
    draw(name.removesuffix("_mask"), grid, **block)
    twin = gl_calls()
    assert twin
    for zeros in (np.zeros((6, 5), np.uint8), np.zeros((6, 5), bool)):
        gl_calls.clear()
        draw(name, grid, mask=zeros, **block)
        gl.assert_calls(gl_calls(), twin)


@pytest.mark.parametrize("byte", [1, 2, 255, True], ids=["1", "2", "255", "bool True"])
@pytest.mark.parametrize("name", ["addme_pal_mask", "addmeall_int_pal_mask"])
def test_marked_cells_are_left_out(gl_calls, name, byte):
    mask = np.full((6, 5), byte, bool if byte is True else np.uint8)
    assert draw(name, grid_of(pair_of(name)), mask=mask, **BLOCKS["rows 1-4"]) == 0.0
    assert gl_calls() == []


MASK_LAYOUTS = {
    "C order": lambda m: m,
    "transposed view of C order": lambda m: np.ascontiguousarray(m.T).T,
    "reversed": lambda m: np.ascontiguousarray(m[::-1, ::-1])[::-1, ::-1],
    "bool": lambda m: m.astype(bool),
}


@pytest.mark.parametrize("layout", MASK_LAYOUTS.values(), ids=MASK_LAYOUTS.keys())
def test_each_cell_reads_its_own_mask_byte(gl_calls, layout):
    grid = grid_of(BY_INFIX["_int16"])
    pattern = np.ascontiguousarray(mask_pattern())
    mask = layout(pattern)
    draw("addmeall_int16_pal_mask", grid, mask=mask, **BLOCKS["rows 1-4"])
    gl.assert_calls(gl_calls(), expected("addmeall_int16_pal_mask", grid, mask=pattern, **BLOCKS["rows 1-4"]))


@pytest.mark.parametrize("corner_masked, drawn", [(False, True), (True, False)])
def test_a_square_follows_its_corner_byte(gl_calls, corner_masked, drawn):
    mask = np.array([[0, 1], [1, 1]], np.uint8) if not corner_masked else np.array([[1, 0], [0, 0]], np.uint8)
    grid = np.array([[-5.0, 99.0], [99.0, 99.0]], np.float32)
    draw("addme_pal_mask", grid, mask=mask, jend=2, iend=2, cursize=2)
    r, g, b, a = RGB[0]
    gl.assert_calls(gl_calls(), gl.quad(0.5, -2.0, 1.0, 1.0, gl.color4f(r, g, b, a)) if drawn else [])


@pytest.mark.parametrize(
    "mask, message",
    [
        (np.zeros((3, 3), np.int8), "Buffer dtype mismatch, expected 'uint8_t' but got 'signed char'"),
        (np.zeros((3, 3), np.int16), "Buffer dtype mismatch, expected 'uint8_t' but got 'short'"),
        (np.zeros((3, 3), np.float64), "Buffer dtype mismatch, expected 'uint8_t' but got 'double'"),
        (np.zeros(3, np.uint8), "Buffer has wrong number of dimensions (expected 2, got 1)"),
        (np.zeros((3, 3, 1), np.uint8), "Buffer has wrong number of dimensions (expected 2, got 3)"),
    ],
)
@pytest.mark.parametrize("name", ["addme_pal_mask", "addmeall_double_pal_mask"])
def test_wrong_masks_are_refused_after_the_other_arguments(gl_calls, name, mask, message):
    grid = np.zeros((3, 3), pair_of(name).dtype)
    with pytest.raises(ValueError) as e:
        draw(name, grid, mask=mask, jend=3, iend=3)
    assert str(e.value) == message
    with pytest.raises(TypeError, match="an integer is required"):
        draw(name, grid, mask=mask, jend=3, iend=3, cst_cmap="x")
    assert gl_calls() == []


REFUSALS = [
    ("addme_pal", dict(array=None), TypeError, "addme_pal() argument 'array' is None, but the cells to draw read it"),
    ("addmeall_int8_pal", dict(array=None), TypeError,
     "addmeall_int8_pal() argument 'array' is None, but the cells to draw read it"),
    ("addme_pal_mask", dict(mask=None), TypeError, "addme_pal_mask() argument 'mask' is None, but the cells to draw read it"),
    ("addme_double_pal", dict(rgb=None), TypeError, "addme_double_pal() argument 'rgb' is None, but the palette reads it"),
    ("addmeall_uint8_pal_mask", dict(values=None), TypeError,
     "addmeall_uint8_pal_mask() argument 'values' is None, but the palette reads it"),
    ("addme_pal", dict(iend=4), IndexError, "addme_pal(): index 3 is out of bounds for axis 0 of 'array' with size 3"),
    ("addme_int_pal", dict(istart=-1), IndexError,
     "addme_int_pal(): index -1 is out of bounds for axis 0 of 'array' with size 3"),
    ("addmeall_int16_pal", dict(jstart=4, jend=-1, istart=2, iend=-1, cursize=-2), IndexError,
     "addmeall_int16_pal(): index 4 is out of bounds for axis 1 of 'array' with size 3"),
    ("addme_double_pal_mask", dict(mask=np.zeros((3, 2), np.uint8)), IndexError,
     "addme_double_pal_mask(): index 2 is out of bounds for axis 1 of 'mask' with size 2"),
    ("addmeall_pal_mask", dict(jstart=-1), IndexError,
     "addmeall_pal_mask(): index -1 is out of bounds for axis 1 of 'array' with size 3"),
    ("addme_uint8_pal", dict(values=np.zeros(0)), ValueError,
     "addme_uint8_pal(): the palette size (extent of 'values') must be at least 1, not 0"),
    ("addme_pal", dict(values=np.arange(5.0)), IndexError,
     "addme_pal(): the palette size (extent of 'values') is 5, but 'rgb' holds 4"),
    ("addme_pal", dict(cursize=0), ValueError, "range() arg 3 must not be zero"),
    ("addmeall_int8_pal_mask", dict(array=None, rgb=None, values=None, mask=None, cursize=0), ValueError,
     "range() arg 3 must not be zero"),
]


@pytest.mark.parametrize("name, change, error, message", REFUSALS)
def test_refusals_before_any_gl_call(gl_calls, name, change, error, message):
    arrays = dict(array=np.zeros((3, 3), pair_of(name).dtype), mask=np.zeros((3, 3), np.uint8))
    numbers = dict(jend=3, iend=3)
    for key, value in change.items():
        (arrays if key in ("array", "rgb", "values", "mask") else numbers)[key] = value
    with pytest.raises(error) as e:
        draw(name, **arrays, **numbers)
    assert str(e.value) == message
    assert gl_calls() == []
    entries = [(tb.tb_frame.f_code.co_name, tb.tb_frame.f_code.co_filename) for tb in _walk(e.value.__traceback__)]
    assert entries[-2:] == [(f"viroved.{name}", "ViroVED")] * 2


def _walk(tb):
    while tb is not None:
        yield tb
        tb = tb.tb_next


@pytest.mark.parametrize("name", ["addme_pal", "addmeall_double_pal_mask"])
@pytest.mark.parametrize("block", [dict(jstart=2, jend=2), dict(istart=3, iend=0), dict(jstart=0, jend=3, cursize=-1)])
def test_an_empty_block_reads_nothing(gl_calls, name, block):
    assert draw(name, None, None, None, None, **{**dict(jend=3, iend=3), **block}) == 0.0
    assert gl_calls() == []


@pytest.mark.parametrize("pair", PAIRS, ids=str)
@pytest.mark.parametrize("cst_cmap", [0, 1])
def test_components_read_from_a_three_column_palette(gl_calls, pair, cst_cmap):
    """Rows are read for three components, or four in the float32 pair, and a
    mix needs four columns; a refused cell emits no call, earlier ones stay."""
    name = pair.name(False, False)
    grid = np.array([[0], [20], [5], [1]], pair.dtype)  # row 0, row 3, then two values between limits
    three_columns = np.ascontiguousarray(RGB[:, :3])
    drawn = 0 if pair.alpha_from_palette else 2 if cst_cmap == 0 else 4
    if drawn < 4:
        with pytest.raises(IndexError) as e:
            draw(name, grid, three_columns, iend=4, cst_cmap=cst_cmap)
        assert str(e.value) == f"{name}(): 'rgb' has 3 columns, but colours read from it need 4"
    else:
        draw(name, grid, three_columns, iend=4, cst_cmap=cst_cmap)
    gl.assert_calls(gl_calls(), expected(name, grid[:drawn], RGB, iend=drawn, cst_cmap=cst_cmap))


@pytest.mark.parametrize("name", ["addmeall_pal", "addme_double_pal_mask"])
def test_a_lookup_failure_ends_the_call_at_its_cell(gl_calls, name):
    limits = np.array([0.0, 0.999999999999, 1.0, 2.0])  # the middle two round to one float32
    grid = np.array([[0.5], [1.5], [1.0], [3.0]], pair_of(name).dtype)
    with pytest.raises(ZeroDivisionError) as e:
        draw(name, grid, values=limits, mask=np.zeros((4, 1), np.uint8), iend=4, nullvalue=-1.0)
    assert str(e.value) == "float division"
    gl.assert_calls(gl_calls(), expected(name.removesuffix("_mask"), grid[:2], values=limits, iend=2, nullvalue=-1.0))
    gl_calls.clear()
    draw(name, grid, values=limits, mask=np.zeros((4, 1), np.uint8), iend=4, cst_cmap=1)
    assert len(gl_calls()) == 4 * 8


def test_a_row_view_serves_as_values(gl_calls):
    table = np.asfortranarray([[0.0, 2.1, 7.3, 10.0], [9.0, 9.0, 9.0, 9.0]])
    values = viroved.mapColor(-1.0, np.array([0.0, 1.0]), 2, table, 0)
    assert type(values).__name__ == "_memoryviewslice" and np.asarray(values).strides == (16,)
    grid = grid_of(BY_INFIX["_double"])
    draw("addme_double_pal", grid, values=values, **BLOCKS["rows 1-4"])
    gl.assert_calls(gl_calls(), expected("addme_double_pal", grid, values=LIMITS, **BLOCKS["rows 1-4"]))


def test_buffers_are_given_back(gl_calls):
    """NumPy refuses to resize an array while anything else holds it."""
    array, rgb, values, mask = np.zeros((3, 3), np.float32), np.array(RGB), np.array(LIMITS), np.zeros((3, 3), bool)
    refs = [sys.getrefcount(a) for a in (array, rgb, values, mask)]
    draw("addme_pal_mask", array, rgb, values, mask, jend=3, iend=3)
    with pytest.raises(IndexError):
        draw("addme_pal_mask", array, rgb, values, mask, jend=4, iend=3)
    assert [sys.getrefcount(a) for a in (array, rgb, values, mask)] == refs
    array.resize((4, 3))
    rgb.resize((5, 4))
    values.resize(5)
    mask.resize((4, 3))


@pytest.mark.parametrize("name", ["addmeall_pal", "addme_int8_pal_mask"])
def test_no_objects_are_left_per_cell(gl_calls, name):
    pair = pair_of(name)
    grid = np.resize(np.array(pair.samples, pair.dtype), 256 * 256).reshape(256, 256)
    block = dict(jend=256, iend=256)
    draw(name, grid, mask=np.zeros((256, 256), np.uint8), **block)
    before = sys.getallocatedblocks()
    draw(name, grid, mask=np.zeros((256, 256), np.uint8), **block)
    assert abs(sys.getallocatedblocks() - before) < 16


def test_masked_palette_draw_pixels(gl_context):
    """Cell [i, j] holds (i + j) % 4 + 0.5, in the class of row (i + j) % 4;
    masked cells and the null cell stay clear."""
    i, j = np.indices((4, 3))
    grid = ((i + j) % 4 + 0.5).astype(np.float32)
    grid[3, 0] = -99.0
    rgb = np.array([[1.0, 0.0, 0.0, 1.0], [0.0, 1.0, 0.0, 1.0], [0.0, 0.0, 1.0, 1.0], [1.0, 1.0, 1.0, 1.0]])
    mask = np.zeros((4, 3), bool)
    mask[1, 1] = mask[2, 0] = True
    pixels = gl_context.render(
        lambda: viroved.addme_pal_mask(grid, rgb, np.array([0.0, 1.0, 2.0, 3.0]), 0.0, 0.0, 1.0, 1.0,
                                       0, 3, 0, 4, 1, -99.0, 0.5, 1, 0.0, mask),
        world=(0.0, 4.0, 0.0, 3.0),
        size=(4, 3),
    )
    image = pixels[::-1].swapaxes(0, 1)  # [i, j] with j upwards
    expect = (rgb[(i + j) % 4] * 255).astype(np.uint8)
    expect[mask] = 0
    expect[3, 0] = 0
    np.testing.assert_array_equal(image, expect)
