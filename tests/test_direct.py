"""Direct-colour drawing: visiting order, geometry, null test and GL calls."""
from __future__ import annotations

import inspect
import math

import numpy as np
import pytest

import viroved
from support import gl, model

FUNCTIONS = ("addme", "addmeall", "addme_uint8", "addmeall_uint8")


def expected(name, array, rgb, ox, oy, dx, dy, jstart, jend, istart, iend, cursize, nullvalue, alpha):
    """The calls a direct-colour function makes, from the plain model."""
    block = model.Block(jstart, jend, istart, iend, cursize, ox, oy, dx, dy)
    return model.direct_stream(name, array, rgb, block, nullvalue=nullvalue, alpha=alpha)


@pytest.fixture
def scene():
    """A 5x6 grid with a null cell, a NaN cell and a -0.0 cell, and colours for it."""
    rng = np.random.default_rng(7)
    array = rng.uniform(-10, 10, (5, 6)).astype(np.float32)
    array[1, 2] = -99.0
    array[3, 1] = np.nan
    array[0, 4] = -0.0
    rgb = rng.uniform(-0.5, 1.5, (5, 6, 4))  # components out of [0, 1] reach GL unchanged
    rgb8 = rng.integers(0, 256, (5, 6, 3), dtype=np.uint8)
    return array, rgb, rgb8


BLOCKS = {
    "whole": (0, 6, 0, 5, 1),
    "step 2 past the end": (0, 5, 0, 5, 2),
    "step -2": (4, -1, 4, -1, -2),
    "inner part": (1, 4, 2, 4, 1),
    "empty j": (3, 3, 0, 5, 1),
    "empty i": (0, 6, 4, 1, 1),
    "start beyond stop": (0, 6, 0, 5, -1),
}


@pytest.mark.parametrize("name", FUNCTIONS)
@pytest.mark.parametrize("block", BLOCKS.values(), ids=BLOCKS.keys())
@pytest.mark.parametrize("nullvalue", [-99.0, float("nan"), 0.0, 0.1])
def test_call_stream(gl_calls, scene, name, block, nullvalue):
    array, rgb, rgb8 = scene
    colours = rgb8 if name.endswith("uint8") else rgb
    alpha = 10 if name.endswith("uint8") else 2.5
    args = (array, colours, 0.5, -3.0, 1.25, -0.75, *block, nullvalue, alpha)
    assert getattr(viroved, name)(*args) == 0.0
    gl.assert_calls(gl_calls(), expected(name, *args))


@pytest.mark.parametrize("name", FUNCTIONS + ("addme_pal", "addmeall_int16_pal_mask"))
@pytest.mark.parametrize("jstep", [1, -1])
def test_an_empty_block_returns_before_sweeping(gl_calls, name, jstep):
    """An empty i range under 2**32 - 1 values of j: no row is swept, no array
    is checked (None is fine), nothing is drawn."""
    jstart, jend = (-(2**31), 2**31 - 1) if jstep > 0 else (2**31 - 1, -(2**31))
    block = (jstart, jend, 0, 0, jstep)
    parameters = list(inspect.signature(getattr(viroved, name)).parameters)
    numbers = dict(zip(("jstart", "jend", "istart", "iend", "cursize"), block))
    args = [numbers.get(p, None if p in ("array", "rgb", "values", "mask") else 1.0) for p in parameters]
    for p in ("cst_cmap",):
        if p in parameters:
            args[parameters.index(p)] = 0
    assert getattr(viroved, name)(*args) == 0.0
    assert gl_calls() == []


def test_null_values_that_matter(gl_calls, scene):
    """-0.0 skips 0.0 cells, NaN skips nothing, 0.1 never matches a float32."""
    array, rgb, _ = scene
    array = np.array([[0.0, -0.0, np.nan, np.float32(0.1)]], np.float32)
    rgb = np.zeros((1, 4, 3))
    drawn = {}
    for nullvalue in (-0.0, float("nan"), 0.1, float(np.float32(0.1))):
        gl_calls.clear()
        viroved.addme(array, rgb, 0.0, 0.0, 1.0, 1.0, 0, 4, 0, 1, 1, nullvalue, 1.0)
        drawn[nullvalue if not math.isnan(nullvalue) else "nan"] = [c[2] for c in gl_calls() if c[0] == "glVertex2d"][::4]
    assert drawn == {-0.0: [2.0, 3.0], "nan": [0.0, 1.0, 2.0, 3.0], 0.1: [0.0, 1.0, 2.0, 3.0],
                     float(np.float32(0.1)): [0.0, 1.0, 2.0]}


def test_addmeall_ignores_the_grid_values(gl_calls, scene):
    array, rgb, _ = scene
    viroved.addmeall(array, rgb, 0.0, 0.0, 1.0, 1.0, 0, 6, 0, 5, 1, 0.0, 1.0)
    first = gl_calls()
    gl_calls.clear()
    viroved.addmeall(np.full_like(array, -99.0), rgb, 0.0, 0.0, 1.0, 1.0, 0, 6, 0, 5, 1, -99.0, 1.0)
    gl.assert_calls(gl_calls(), first)
    assert len(first) == 30 * 8


LAYOUTS = {
    "transposed": lambda a: np.ascontiguousarray(a.swapaxes(0, 1)).swapaxes(0, 1),
    "fortran": np.asfortranarray,
    "reversed": lambda a: np.ascontiguousarray(a[::-1, ::-1])[::-1, ::-1],
    "step-sliced": lambda a: np.repeat(np.repeat(a, 2, axis=0), 3, axis=1)[::2, ::3],
}


@pytest.mark.parametrize("layout", LAYOUTS.values(), ids=LAYOUTS.keys())
@pytest.mark.parametrize("name", ["addme", "addme_uint8"])
def test_arrays_are_read_through_their_strides(gl_calls, scene, layout, name):
    array, rgb, rgb8 = scene
    colours = rgb8 if name == "addme_uint8" else rgb
    args = (0.0, 0.0, 1.0, 1.0, 0, 6, 0, 5, 1, -99.0, 1)
    getattr(viroved, name)(array, colours, *args)
    plain = gl_calls()
    gl_calls.clear()
    strided_array, strided_colours = layout(array), layout(colours)
    assert not strided_array.flags.c_contiguous
    getattr(viroved, name)(strided_array, strided_colours, *args)
    gl.assert_calls(gl_calls(), plain)


def refusal(name, array, rgb, block, error, message, gl_calls):
    with pytest.raises(error) as e:
        getattr(viroved, name)(array, rgb, 0.0, 0.0, 1.0, 1.0, *block, -99.0, 1)
    assert str(e.value) == message
    assert gl_calls() == []


@pytest.mark.parametrize(
    "name, what, block, error, message",
    [
        ("addme", "array", (0, 2, 0, 2, 1), TypeError,
         "addme() argument 'array' is None, but the cells to draw read it"),
        ("addmeall_uint8", "rgb", (0, 2, 0, 2, 1), TypeError,
         "addmeall_uint8() argument 'rgb' is None, but the cells to draw read it"),
        ("addme", None, (0, 2, 0, 4, 1), IndexError,
         "addme(): index 3 is out of bounds for axis 0 of 'array' with size 3"),
        ("addme", None, (0, 2, -1, 2, 1), IndexError,
         "addme(): index -1 is out of bounds for axis 0 of 'array' with size 3"),
        ("addmeall", None, (4, -2, 2, -1, -2), IndexError,
         "addmeall(): index 4 is out of bounds for axis 1 of 'rgb' with size 3"),
        ("addme_uint8", None, (0, 7, 0, 3, 3), IndexError,
         "addme_uint8(): index 6 is out of bounds for axis 1 of 'array' with size 3"),
        ("addme", "channels", (0, 1, 0, 1, 1), IndexError,
         "addme(): index 2 is out of bounds for axis 2 of 'rgb' with size 2"),
        ("addme", None, (0, 2, 0, 2, 0), ValueError, "range() arg 3 must not be zero"),
    ],
)
def test_refusals_before_any_gl_call(gl_calls, name, what, block, error, message):
    array = np.zeros((3, 3), np.float32)
    rgb = np.zeros((3, 3, 2 if what == "channels" else 3), np.uint8 if "uint8" in name else np.float64)
    refusal(name, None if what == "array" else array, None if what == "rgb" else rgb, block, error, message, gl_calls)


def test_body_failures_add_two_traceback_entries():
    with pytest.raises(ValueError) as e:
        viroved.addme(np.zeros((1, 1), np.float32), np.zeros((1, 1, 3)), 0, 0, 1, 1, 0, 1, 0, 1, 0, 0, 1)
    entries = [(tb.tb_frame.f_code.co_name, tb.tb_frame.f_code.co_filename) for tb in _walk(e.value.__traceback__)]
    assert entries[-2:] == [("viroved.addme", "ViroVED")] * 2
    with pytest.raises(TypeError) as e:
        viroved.addme_uint8()
    entries = [(tb.tb_frame.f_code.co_name, tb.tb_frame.f_code.co_filename) for tb in _walk(e.value.__traceback__)]
    assert entries[-1:] == [("viroved.addme_uint8", "ViroVED")] and entries[-2][1] != "ViroVED"


def _walk(tb):
    while tb is not None:
        yield tb
        tb = tb.tb_next


def test_real_pixels(gl_context):
    """A 4x3 grid of distinct colours lands on its own pixels; a null cell stays clear."""
    rgb8 = np.arange(4 * 3 * 3, dtype=np.uint8).reshape(4, 3, 3) * 7
    array = np.zeros((4, 3), np.float32)
    array[2, 1] = -99.0
    pixels = gl_context.render(
        lambda: viroved.addme_uint8(array, rgb8, 0.0, 0.0, 1.0, 1.0, 0, 3, 0, 4, 1, -99.0, 0),
        world=(0.0, 4.0, 0.0, 3.0),
        size=(4, 3),
    )
    image = pixels[::-1].swapaxes(0, 1)  # [i, j] with j upwards
    expect = np.concatenate([rgb8, np.full((4, 3, 1), 255, np.uint8)], axis=2)
    expect[2, 1] = 0
    np.testing.assert_array_equal(image, expect)

    rgb = np.zeros((4, 3, 3))
    rgb[..., 1] = 1.0
    pixels = gl_context.render(
        lambda: viroved.addmeall(array, rgb, 0.0, 0.0, 2.0, 1.5, 0, 3, 0, 4, 2, 0.0, 1.0),
        world=(0.0, 8.0, 0.0, 6.0),
        size=(8, 6),
    )
    assert (pixels[..., 1] == 255).all()  # cursize 2 squares cover the whole 4x3 grid and beyond
