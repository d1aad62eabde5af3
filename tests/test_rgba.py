"""The image path, rgba(): the palette drawing functions' colours as an RGBA
array. The float32 image is compared bit for bit with the glColor4f calls
the matching drawing call records, the 8-bit image with GL's conversion of
it, and both with what llvmpipe draws."""
from __future__ import annotations

import array as pyarray
import signal
import subprocess
import sys
import threading
import time

import numpy as np
import pytest

import viroved
from support.model import PAIRS
from support.model import random_grid, random_limits
from support.rgba_inputs import drawing_args, gl_bytes, image_shape, model_image, random_block, stream_image

RGB = np.array([[1.0, 0.0, 0.0, 1.0], [0.0, 1.0, 0.0, 0.5], [0.0, 0.0, 1.0, 1.0]])
VALUES = np.array([0.0, 5.0, 11.0])
NAN = float("nan")


def grid(dtype=np.float32, shape=(4, 3)):
    return np.arange(np.prod(shape)).reshape(shape).astype(dtype)


TARGETS = viroved.simd_targets()


@pytest.fixture(params=TARGETS)
def target(request):
    """Each SIMD target this processor runs, pinned for one test: every
    target must give the same bits."""
    before = viroved.simd_target()
    viroved._pin_simd(request.param)
    assert viroved.simd_target() == request.param
    yield request.param
    viroved._pin_simd(before)


# --- exactly the drawing functions' colours --------------------------------


# The exactness cases' axes, one scenario a row: the limits, the layout
# (i along memory: rows of the image read contiguously; C order [i, j]: read
# in tiles), the mask, the null test and the block.
SCENARIOS = [
    ("ascending", "i along memory", False, False, "whole grid"),
    ("duplicates", "i along memory", True, True, "whole grid"),
    ("descending somewhere", "C order", False, True, "random block"),
    ("with NaN", "C order", True, False, "random block"),
    ("equal as float32", "i along memory", False, True, "random block"),
    ("ascending", "i along memory", True, True, "random block"),
    ("duplicates", "C order", False, False, "random block"),
    ("descending somewhere", "C order", True, True, "random block"),
]


def scenario_id(s):
    kind, layout, masked, null_test, block = s
    return f"{kind} limits, {layout}, {'mask' if masked else 'no mask'}, " \
           f"{'null test' if null_test else 'no null test'}, {block}"


@pytest.mark.parametrize("scenario", SCENARIOS, ids=scenario_id)
@pytest.mark.parametrize("pair", PAIRS, ids=str)
def test_float_pixels_are_the_colours_the_drawing_call_passes(gl_calls, pair, scenario, target):
    kind, layout, masked, null_test, block_kind = scenario
    rng = np.random.default_rng([SCENARIOS.index(scenario), PAIRS.index(pair), 10])
    n = int(rng.choice([2, 3, 15, 16, 17, 64, 255, 300]))
    span = (-40, 40) if pair.dtype in (np.int8, np.uint8) else (-300, 300)
    limits = random_limits(rng, kind, n, *span)
    rgb = rng.uniform(-0.25, 1.25, (n, 4))
    shape = (37, 29)
    array = random_grid(rng, pair.dtype, limits, shape)
    mask = (rng.random(shape) < 0.3).astype(np.uint8) if masked else None
    if layout == "i along memory":
        array = np.asfortranarray(array)
        mask = None if mask is None else np.asfortranarray(mask)
    nullvalue = float(array[3, 4])
    cst_cmap = int(rng.integers(0, 2))
    whole = block_kind == "whole grid"
    block, cursize = ((0, shape[1], 0, shape[0]), 1) if whole else random_block(rng, shape)
    name = pair.name(null_test, masked)
    alpha = None if pair.alpha_from_palette else 0.5

    error = None
    try:
        getattr(viroved, name)(*drawing_args(name, array, rgb, limits, block, cursize, nullvalue=nullvalue,
                                             alpha=0.5, cst_cmap=cst_cmap, mask=mask))
    except ZeroDivisionError as e:
        error = e
    calls = gl_calls()
    options = dict(stepped=cst_cmap == 1, nullvalue=nullvalue if null_test else None, mask=mask, alpha=alpha,
                   block=None if whole else block, cursize=cursize, dtype=np.float32)
    if error is not None:
        with pytest.raises(ZeroDivisionError, match="^float division$"):
            viroved.rgba(array, rgb, limits, **options)
        return
    want, drawn = stream_image(calls, block, cursize)
    image = viroved.rgba(array, rgb, limits, **options)
    assert image.shape == image_shape(block, cursize) + (4,) and image.flags.c_contiguous
    np.testing.assert_array_equal(image.view(np.uint32), want)
    np.testing.assert_array_equal(viroved.rgba(array, rgb, limits, **{**options, "dtype": np.uint8}),
                                  gl_bytes(image))

    # The other alpha source: a number for float32 grids, the palette's for the others.
    other = 0.75 if alpha is None else None
    model_bits, model_error = model_image(array, rgb, limits, block, cursize, nullvalue=options["nullvalue"],
                                          mask=mask, stepped=cst_cmap == 1, alpha=other)
    assert model_error is None
    other_image = viroved.rgba(array, rgb, limits, **{**options, "alpha": other})
    np.testing.assert_array_equal(other_image.view(np.uint32), model_bits)
    np.testing.assert_array_equal(other_image.view(np.uint32)[..., :3], want[..., :3])


@pytest.mark.parametrize("classes, spread", [(1, "even"), (2, "even"), (8, "even"), (16, "even"), (17, "even"),
                                             (64, "clustered"), (300, "even"), (300, "clustered"),
                                             (40, "repeated")])
def test_contiguous_float32_rows_colour_as_strided_ones(classes, spread, target):
    """Rows of float32 cells side by side in memory take a path of their own
    (eight cells at a time where the processor allows): the same bits."""
    rng = np.random.default_rng(classes)
    limits = np.sort(rng.uniform(-50, 50, classes))
    if spread == "clustered":  # many limits within one part of the range: long steps up from the guess
        limits = np.sort(np.concatenate([limits[: classes // 2], np.linspace(10.0, 10.05, classes - classes // 2)]))
    elif spread == "repeated":  # equal limits: only stepped colours are prepared
        limits = np.sort(np.repeat(limits[: classes // 2], 2))
    limits[::3] = np.round(limits[::3])
    if spread != "repeated":  # no equal limits, so that interpolated colours are prepared too
        limits = np.unique(limits)
    classes = len(limits)
    rgb = rng.uniform(-0.25, 1.25, (classes, 4))
    rgb[0, 1] = np.nan
    samples = np.concatenate([rng.uniform(-60, 60, 500), limits, np.nextafter(limits, np.inf),
                              [np.nan, np.inf, -np.inf, 0.0, -0.0, 7.0]])
    image_order = rng.choice(samples, (61, 203)).astype(np.float32)  # [j, i]: a row of the image per j
    mask = rng.random(image_order.shape) < 0.2
    for options in (dict(), dict(stepped=True), dict(alpha=0.3, nullvalue=7.0), dict(nullvalue=np.nan, mask=mask.T),
                    dict(block=(3, 50, 5, 190), mask=mask.T)):
        for dtype in (np.uint8, np.float32):
            contiguous = viroved.rgba(image_order.T, rgb, limits, dtype=dtype, **options)
            strided = viroved.rgba(np.ascontiguousarray(image_order.T), rgb, limits, dtype=dtype,
                                   **{**options, "mask": None if "mask" not in options
                                      else np.ascontiguousarray(options["mask"])})
            np.testing.assert_array_equal(contiguous.view(np.uint8), strided.view(np.uint8))


@pytest.mark.parametrize("classes", [2, 16, 300], ids=lambda n: f"{n} limits")
def test_eight_bit_mixes_on_rounding_boundaries_are_exact(classes, target):
    """Mixed colours whose byte lies next to a rounding boundary: the 8-bit
    image is the conversion of the float32 one, however close the mix."""
    rng = np.random.default_rng(classes)
    limits = np.linspace(0.0, 255.0, classes)
    rgb = np.repeat(np.linspace(0.0, 1.0, classes)[:, None], 4, 1)  # the mix is about value / 255
    rgb[:, 1] = 1.0 - rgb[:, 1]
    rgb[:, 2] *= 1.5  # clamped above 1
    halves = np.arange(255, dtype=np.float32) + np.float32(0.5)
    near = np.concatenate([halves, np.nextafter(halves, 0), np.nextafter(halves, 300),
                           np.nextafter(np.nextafter(halves, 0), 0), rng.uniform(0, 255, 200).astype(np.float32)])
    array = rng.permutation(np.resize(near, 40 * 71)).astype(np.float32).reshape(71, 40)
    for alpha in (None, 0.5):
        floats = viroved.rgba(array, rgb, limits, dtype=np.float32, alpha=alpha)
        np.testing.assert_array_equal(viroved.rgba(array, rgb, limits, alpha=alpha), gl_bytes(floats))


@pytest.mark.parametrize("dtype", [np.int8, np.uint8, np.int16])
def test_value_tables_give_the_colours_of_the_cell_by_cell_lookup(dtype, target):
    """8- and 16-bit grids large enough for a table of every value match the
    same cells coloured in blocks too small for one, on one thread or several."""
    rng = np.random.default_rng(3)
    info = np.iinfo(dtype)
    values = np.arange(info.min, int(info.max) + 1).astype(dtype)
    array = rng.permutation(np.resize(values, 640 * 520)).reshape(640, 520)
    limits = random_limits(rng, "duplicates", 17, info.min / 2, info.max / 2)
    rgb = rng.uniform(-0.25, 1.25, (17, 4))
    mask = (rng.random(array.shape) < 0.2).astype(np.uint8)
    for options in (dict(stepped=True), dict(nullvalue=float(array[5, 5]), mask=mask, alpha=0.25)):
        whole = viroved.rgba(array, rgb, limits, dtype=np.float32, **options)
        for threads in (1, 2, None):
            np.testing.assert_array_equal(viroved.rgba(array, rgb, limits, dtype=np.float32, threads=threads,
                                                       **options), whole)
        # i along memory: rows of the image read contiguously, sixteen cells at a time where the processor allows
        columns_first = {**options, "mask": np.asfortranarray(options["mask"])} if "mask" in options else options
        np.testing.assert_array_equal(viroved.rgba(np.asfortranarray(array), rgb, limits, **columns_first),
                                      gl_bytes(whole))
        small = np.concatenate([viroved.rgba(array, rgb, limits, dtype=np.float32, block=(j, j + 8, 0, 640), **options)
                                for j in range(0, 520, 8)])
        np.testing.assert_array_equal(small.view(np.uint32), whole.view(np.uint32))
        np.testing.assert_array_equal(viroved.rgba(array, rgb, limits, **options), gl_bytes(whole))


NAN_PALETTES = {"one NaN limit": [NAN], "NaN limits only": [NAN, NAN, NAN], "NaN first of two": [NAN, 7.0],
                "NaN last of two": [0.0, NAN]}


@pytest.mark.parametrize("stepped", [False, True])
@pytest.mark.parametrize("limits", NAN_PALETTES.values(), ids=NAN_PALETTES.keys())
@pytest.mark.parametrize("dtype", [np.float32, np.float64, np.int8, np.uint8, np.int16, np.int32],
                         ids=lambda t: t.__name__)
def test_nan_limits_give_every_cell_the_first_row(dtype, limits, stepped):
    """Whatever the path (value tables, cell by cell, eight lanes), a value
    that no end test places takes the first row, and the lookup reads no limit
    beyond the palette."""
    rng = np.random.default_rng(4)
    # Large enough for a 16-bit value table; i along memory for the wide paths.
    array = np.asfortranarray(rng.uniform(-20, 20, (520, 512)).astype(dtype))
    values = np.array(limits)
    rgb = rng.uniform(0, 1, (len(limits), 4))
    image = viroved.rgba(array, rgb, values, stepped=stepped, dtype=np.float32)
    rows = np.where(array.T.reshape(-1, 1) >= values[-1], rgb[-1], rgb[0]).astype(np.float32)
    np.testing.assert_array_equal(image.reshape(-1, 4), rows)


def test_threads_colour_the_same_image():
    rng = np.random.default_rng(5)
    array = rng.uniform(-10, 110, (700, 300)).astype(np.float32)
    array[::7, ::3] = np.nan
    limits, rgb = np.linspace(0, 100, 9), rng.uniform(0, 1, (9, 4))
    one = viroved.rgba(array, rgb, limits, threads=1, dtype=np.float32, nullvalue=float("nan"))
    for threads in (2, 3, 64, 1000, None):
        np.testing.assert_array_equal(viroved.rgba(array, rgb, limits, threads=threads, dtype=np.float32,
                                                   nullvalue=float("nan")), one)


def below(x):
    return np.nextafter(np.float32(x), np.float32(0))


def above(x):
    return np.nextafter(np.float32(x), np.float32(1))


@pytest.mark.parametrize("component, byte", [
    (0.0, 0), (-0.0, 0), (-1.0, 0), (float("nan"), 0), (float("-inf"), 0), (1.0, 255), (7.0, 255),
    (float("inf"), 255), (0.5, 128), (below(0.5), 127), (1 / 510, 1), (below(1 / 510), 0), (254.5 / 255, 254),
    (above(254.5 / 255), 255),
])
def test_eight_bit_channels_round_to_nearest_after_clamping(component, byte, target):
    rgb = np.full((1, 4), component, np.float64)
    image = viroved.rgba(np.zeros((1, 1), np.float32), rgb, np.array([0.0]))
    assert image.tolist() == [[[byte] * 4]]
    assert gl_bytes(np.float32(component)) == byte


# --- shade and origin -------------------------------------------------------


def shaded_model(image, shade):
    """The multiply blend of a float32 image (rows along j) by a shade grid
    [i, j] as documented: where the shade is neither 0 nor NaN, red, green and
    blue become float32(double(c) * s / 255) (uint8) or the float32 c * s.
    Left-out cells (all bits 0) stay as they are."""
    s = shade.T
    drawn = (image.view(np.uint32) != 0).any(-1)
    applies = (s != 0) & ~np.isnan(s.astype(np.float32)) & drawn
    if shade.dtype == np.uint8:
        blended = (image.astype(np.float64) * s[..., None].astype(np.float64) / 255.0).astype(np.float32)
    else:
        blended = image * s[..., None]
    out = image.copy()
    out[..., :3] = np.where(applies[..., None], blended[..., :3], image[..., :3])
    return out


SHADE_GRIDS = {  # [i, j] grids of 50 x 37 values (a run of 50 is more than any vector, with a partial one after)
    "float32 C order": lambda a: a.astype(np.float32),
    "float32 i along memory": lambda a: np.asfortranarray(a.astype(np.float32)),
    "float32 north up view": lambda a: np.ascontiguousarray(a.T[::-1].astype(np.float32))[::-1].T,
    "float64": lambda a: a.astype(np.float64),
    "int16 table": lambda a: np.asfortranarray(np.round(a).astype(np.int16)),
    "uint8 table": lambda a: np.asfortranarray(np.clip(np.round(a), 0, 255).astype(np.uint8)),
}


@pytest.mark.parametrize("shade_type", [np.uint8, np.float32], ids=["uint8 shade", "float32 shade"])
@pytest.mark.parametrize("stepped", [False, True], ids=["interpolated", "stepped"])
@pytest.mark.parametrize("layout", SHADE_GRIDS)
def test_shade_multiplies_red_green_blue_as_documented(layout, stepped, shade_type, target):
    rng = np.random.default_rng(7)
    values = SHADE_GRIDS[layout](rng.uniform(-5, 260, (50, 37)))
    limits, rgb = np.linspace(0, 250, 9), rng.uniform(-0.1, 1.1, (9, 4))
    if shade_type == np.uint8:
        shade = rng.integers(0, 256, values.shape).astype(np.uint8)
    else:
        shade = rng.uniform(-0.2, 1.5, values.shape).astype(np.float32)
        shade[rng.random(values.shape) < 0.1] = np.nan
    shade[rng.random(values.shape) < 0.1] = 0
    mask = rng.random(values.shape) < 0.1
    options = dict(stepped=stepped, mask=mask, nullvalue=float(values[3, 4]))
    for block, cursize in (((0, 37, 0, 50), 1), ((35, 1, 48, 2), -3)):
        plain = viroved.rgba(values, rgb, limits, dtype=np.float32, block=block, cursize=cursize, **options)
        cut = shade[block[2]:block[3]:cursize, block[0]:block[1]:cursize] if cursize > 0 else \
            shade[block[2]:block[3] if block[3] >= 0 else None:cursize, block[0]:block[1]:cursize]
        want = shaded_model(plain, cut)
        image = viroved.rgba(values, rgb, limits, dtype=np.float32, block=block, cursize=cursize, shade=shade,
                             **options)
        np.testing.assert_array_equal(image.view(np.uint32), want.view(np.uint32))
        np.testing.assert_array_equal(
            viroved.rgba(values, rgb, limits, block=block, cursize=cursize, shade=shade, **options), gl_bytes(want))


@pytest.mark.parametrize("dtype", [np.uint8, np.float32])
@pytest.mark.parametrize("layout", ["i along memory", "C order", "reversed i"])
def test_origin_upper_reverses_the_rows(layout, dtype, target):
    rng = np.random.default_rng(11)
    values = rng.uniform(0, 100, (45, 31)).astype(np.float32)
    values = {"i along memory": np.asfortranarray(values), "C order": values, "reversed i": values[::-1]}[layout]
    limits, rgb = np.linspace(0, 100, 20), rng.uniform(0, 1, (20, 4))
    for block, cursize in ((None, 1), ((2, 30, 40, 3), -2)):
        lower = viroved.rgba(values, rgb, limits, block=block, cursize=cursize, dtype=dtype)
        assert (viroved.rgba(values, rgb, limits, block=block, cursize=cursize, dtype=dtype, origin="lower")
                == lower).all()
        out = np.zeros_like(lower)
        upper = viroved.rgba(values, rgb, limits, block=block, cursize=cursize, dtype=dtype, origin="upper", out=out)
        assert upper is out
        np.testing.assert_array_equal(upper, lower[::-1])


def test_the_guides_rules_for_three_columns_and_infinite_limits(gl_calls):
    """As docs/guide.md states them: alpha given, three colour columns serve
    stepped colours only; an infinite first limit gives its class NaN colours,
    (0, 0, 0, 0) in uint8; an infinite last limit's class takes its lower row."""
    array, three = grid(np.int16), RGB[:, :3].copy()
    message = "'rgb' has 3 columns, but colours read from it need 4"
    with pytest.raises(IndexError, match=f"^rgba\\(\\): {message}$"):
        viroved.rgba(array, three, VALUES, alpha=1.0)
    with pytest.raises(IndexError, match=f"^addme_int16_pal\\(\\): {message}$"):
        viroved.addme_int16_pal(array, three, VALUES, 0.0, 0.0, 1.0, 1.0, 0, 3, 0, 4, 1, -1.0, 1.0, 0)
    assert viroved.rgba(array, three, VALUES, alpha=1.0, stepped=True).shape == (3, 4, 4)

    cells = np.array([[-5.0], [5.0]], np.float32)
    floats = viroved.rgba(cells, RGB, np.array([-np.inf, 0.0, np.inf]), dtype=np.float32)
    assert np.isnan(floats[0, 0]).all() and floats[0, 1].tolist() == RGB[1].astype(np.float32).tolist()
    assert viroved.rgba(cells, RGB, np.array([-np.inf, 0.0, np.inf]))[0, 0].tolist() == [0, 0, 0, 0]


# --- which cells are left out ----------------------------------------------


@pytest.mark.parametrize("dtype, cells, options, left_out", [
    (np.float32, [1.0, NAN, 5.0], dict(nullvalue=NAN), [False, True, False]),
    (np.float64, [NAN, 5.0, 1.0], dict(nullvalue=NAN), [True, False, False]),
    (np.float32, [1.0, NAN, 5.0], dict(nullvalue=5.0), [False, False, True]),
    (np.float32, [1.0, NAN, 5.0], dict(), [False, False, False]),
    (np.int16, [1, 5, -5], dict(nullvalue=NAN), [False, False, False]),
    (np.int16, [1, 5, -5], dict(nullvalue=-5.0), [False, False, True]),
    (np.uint8, [1, 5, 255], dict(nullvalue=-1.0), [False, False, False]),
    (np.int32, [2**24 + 1, 2**24, 0], dict(nullvalue=2.0**24), [False, True, False]),
    (np.float32, [1.0, 2.0, 3.0], dict(mask=np.array([[0], [2], [255]], np.uint8)), [False, True, True]),
    (np.uint8, [1, 2, 3], dict(mask=np.array([[True], [False], [True]])), [True, False, True]),
])
def test_left_out_cells_are_transparent_black(dtype, cells, options, left_out, target):
    array = np.array(cells, dtype).reshape(3, 1)
    rgb = np.array([[0.25, 0.5, 0.75, 1.0], [0.25, 0.5, 0.75, 1.0]])
    image = viroved.rgba(array, rgb, np.array([0.0, 10.0]), **options)
    assert image.shape == (1, 3, 4)
    assert [bool(p.sum() == 0) for p in image[0]] == left_out
    assert all(p.tolist() == [64, 128, 191, 255] for p, out in zip(image[0], left_out) if not out)


@pytest.mark.parametrize("dtype", [np.float32, np.int16], ids=lambda t: t.__name__)
@pytest.mark.parametrize("order", ["C", "F"])
def test_a_masked_arrays_mask_leaves_its_cells_out(dtype, order):
    """Joined with `mask=` when both are given; either kind of mask alone
    leaves out the same cells as the other."""
    rng = np.random.default_rng(9)
    array = np.asarray(rng.integers(-50, 50, (70, 60)), dtype, order=order)
    rgb, limits = rng.uniform(0, 1, (3, 4)), np.array([-20.0, 0.0, 20.0])
    own = array < 0
    given = np.asarray((rng.random(array.shape) < 0.3) * rng.integers(1, 256, array.shape), np.uint8, order=order)
    for masked, options, left_out in [
        (np.ma.masked_array(array, own), {}, own),
        (np.ma.masked_array(array, own), {"mask": given}, own | (given != 0)),
        (np.ma.masked_array(array), {"mask": given}, given != 0),  # nothing masked of its own
    ]:
        image = viroved.rgba(masked, rgb, limits, **options)
        np.testing.assert_array_equal(image, viroved.rgba(array, rgb, limits, mask=left_out))
        assert (image[left_out.T] == 0).all() and (image[~left_out.T][:, 3] > 0).all()


# --- shape, layout and the arrays accepted ---------------------------------


@pytest.mark.parametrize("block, cursize, shape", [
    (None, 1, (3, 4)),
    (None, 2, (2, 2)),
    (None, -1, (0, 0)),
    ((2, -1, 3, -1, ), -1, (3, 4)),
    ((0, 3, 1, 4), 2, (2, 2)),
    ((1, 1, 0, 4), 1, (0, 4)),
    ((0, 3, 2, 2), 1, (3, 0)),
    ((5, 2, 0, 4), 1, (0, 4)),  # empty: nothing is read, so j may lie outside the grid
])
def test_one_pixel_per_visited_cell_rows_along_j(block, cursize, shape):
    array = grid(shape=(4, 3))
    image = viroved.rgba(array, RGB, VALUES, block=block, cursize=cursize, dtype=np.float32, stepped=True)
    assert image.shape == shape + (4,) and image.flags.c_contiguous and image.dtype == np.float32
    b = block or (0, 3, 0, 4)
    for r, j in enumerate(range(b[0], b[1], cursize)):
        for c, i in enumerate(range(b[2], b[3], cursize)):
            want = RGB[0 if array[i, j] <= 5 else 1 if array[i, j] < 11 else 2]
            assert image[r, c].tolist() == want.astype(np.float32).tolist()


@pytest.mark.parametrize("shape, cursize, image", [
    ((1, 2**31 + 5), 2**30, (3, 1)),
    ((2**31 + 5, 1), 2**30, (1, 3)),
    ((2, 2**32 + 1), 2**31 - 1, (3, 1)),
    ((2**31 + 5, 1), -1, (0, 0)),
])
def test_axes_beyond_2_31_cells_are_visited_whole(shape, cursize, image):
    """The default block is the whole grid, as range() runs over it: a row or
    column per visited index however long the axis (stride 0: no memory)."""
    array = np.broadcast_to(np.float32(3.0), shape)
    got = viroved.rgba(array, RGB, VALUES, cursize=cursize, dtype=np.float32)
    assert got.shape == (len(range(0, shape[1], cursize)), len(range(0, shape[0], cursize)), 4) == image + (4,)
    one = viroved.rgba(np.full((1, 1), 3.0, np.float32), RGB, VALUES, dtype=np.float32)
    np.testing.assert_array_equal(got.reshape(-1, 4), np.broadcast_to(one.reshape(4), (got.size // 4, 4)))


def test_any_layout_and_read_only_arrays_are_read_in_place(tmp_path):
    base = grid(np.float64, (8, 6))
    want = viroved.rgba(base, RGB, VALUES)
    fortran = np.asfortranarray(base)
    stepped = np.zeros((16, 12))[::2, ::2]
    stepped[...] = base
    read_only = base.copy()
    read_only.flags.writeable = False
    mapped = np.lib.format.open_memmap(tmp_path / "grid.npy", "w+", np.float64, base.shape)
    mapped[...] = base
    mapped.flush()
    mapped = np.load(tmp_path / "grid.npy", mmap_mode="r")
    frozen_rgb, frozen_values = RGB.copy(), VALUES.copy()
    frozen_rgb.flags.writeable = frozen_values.flags.writeable = False
    for array in (fortran, stepped, read_only, mapped, memoryview(read_only)):
        np.testing.assert_array_equal(viroved.rgba(array, frozen_rgb, frozen_values), want)
    mask = np.zeros(base.shape, bool)
    mask.flags.writeable = False
    np.testing.assert_array_equal(viroved.rgba(base, RGB, VALUES, mask=mask), want)
    del mapped


def test_out_is_filled_and_returned():
    out = np.full((3, 4, 4), 7, np.uint8)
    before = sys.getrefcount(out)
    assert viroved.rgba(grid(), RGB, VALUES, out=out) is out
    assert sys.getrefcount(out) == before
    np.testing.assert_array_equal(out, viroved.rgba(grid(), RGB, VALUES))
    floats = np.full((2, 2, 4), 7, np.float32)
    assert viroved.rgba(grid(), RGB, VALUES, out=floats, dtype="float32", cursize=2) is floats
    np.testing.assert_array_equal(floats, viroved.rgba(grid(), RGB, VALUES, dtype=np.float32, cursize=2))


def test_dtype_takes_what_numpy_dtype_takes():
    for dtype in (np.float32, "float32", "f4", np.dtype("=f4")):
        assert viroved.rgba(grid(), RGB, VALUES, dtype=dtype).dtype == np.float32
    for dtype in (np.uint8, "uint8", "B", np.dtype("u1"), None):  # None: the default, as in NumPy's functions
        assert viroved.rgba(grid(), RGB, VALUES, dtype=dtype).dtype == np.uint8


def test_buffers_are_released_and_references_kept():
    values = pyarray.array("f", range(12))
    view = memoryview(values).cast("B").cast("f", (4, 3))
    rgb, limits = RGB.copy(), VALUES.copy()
    counts = [sys.getrefcount(x) for x in (view, rgb, limits)]
    viroved.rgba(view, rgb, limits)
    with pytest.raises(IndexError):
        viroved.rgba(view, rgb, limits, block=(0, 9, 0, 1))
    assert [sys.getrefcount(x) for x in (view, rgb, limits)] == counts
    view.release()
    values.append(1.0)  # BufferError if the module still held the buffer
    rgb.resize((4, 4), refcheck=True)
    limits.resize(4, refcheck=True)


# --- refusals, before anything is written ----------------------------------

OUT = np.zeros((3, 4, 4), np.uint8)
EXPECTED = "rgba(): 'out' must be a writable C-contiguous uint8 array of shape (3, 4, 4); "


@pytest.mark.parametrize("args, options, error, message", [
    ((grid(np.int64),), {}, TypeError,
     "rgba() argument 'array' must be an array of float32, float64, int8, uint8 (or bool), int16 or int32, not one "
     "of format 'l'"),
    ((None,), {}, TypeError, "rgba() argument 'array' must be an array of float32, float64, int8, uint8 (or bool), "
     "int16 or int32, not None"),
    ((np.zeros(3, np.float32),), {}, ValueError, "Buffer has wrong number of dimensions (expected 2, got 1)"),
    ((grid(), RGB, VALUES.astype(np.float32)), {}, ValueError, "Buffer dtype mismatch, expected 'double' but got 'float'"),
    ((grid(), None), {}, TypeError, "rgba() argument 'rgb' is None, but the palette reads it"),
    ((grid(), RGB, VALUES[:0]), {}, ValueError,
     "rgba(): the palette size (extent of 'values') must be at least 1, not 0"),
    ((grid(), RGB[:2]), {}, IndexError, "rgba(): the palette size (extent of 'values') is 3, but 'rgb' holds 2"),
    ((grid(), RGB[:, :3]), {}, IndexError, "rgba(): 'rgb' has 3 columns, but colours read from it need 4"),
    ((grid(), RGB[:, :2]), dict(alpha=1.0), IndexError,
     "rgba(): 'rgb' has 2 columns, but colours read from it need 3"),
    ((grid(),), dict(cursize=0), ValueError, "rgba(): cursize must not be zero"),
    ((grid(),), dict(cursize=1.0), TypeError, "'float' object cannot be interpreted as an integer"),
    ((grid(),), dict(threads=0), ValueError, "rgba(): threads must be None or at least 1, not 0"),
    ((grid(),), dict(block=(0, 4, 0, 4)), IndexError,
     "rgba(): index 3 is out of bounds for axis 1 of 'array' with size 3"),
    ((grid(),), dict(block=(0, 3, -1, 4)), IndexError,
     "rgba(): index -1 is out of bounds for axis 0 of 'array' with size 4"),
    ((grid(),), dict(block=(0, 3, 0)), TypeError, "rgba() argument 'block' must hold 4 numbers, not 3"),
    ((grid(),), dict(mask=np.zeros((4, 2), np.uint8)), ValueError,
     "rgba(): 'mask' has shape (4, 2), but 'array' has shape (4, 3)"),
    ((grid(),), dict(mask=np.zeros((200, 200), bool), block=(0, 1, 0, 1)), ValueError,
     "rgba(): 'mask' has shape (200, 200), but 'array' has shape (4, 3)"),
    ((grid(),), dict(dtype=np.float64), ValueError,
     "rgba() argument 'dtype' must be numpy.uint8 or numpy.float32, not float64"),
    ((grid(),), dict(dtype=">f4"), ValueError, "rgba() argument 'dtype' must be numpy.uint8 or numpy.float32, not >f4"),
    ((grid(),), dict(out=OUT[:2]), ValueError, EXPECTED + "its shape is (2, 4, 4)"),
    ((grid(),), dict(out=OUT[..., 0]), ValueError, EXPECTED + "it has 2 dimensions"),
    ((grid(),), dict(out=OUT.astype(np.float32)), ValueError, EXPECTED + "it holds float32"),
    ((grid(),), dict(out=OUT.astype(np.int64)), ValueError, EXPECTED + "it holds items of another type"),
    ((grid(),), dict(out=OUT.astype(bool)), ValueError, EXPECTED + "it holds items of another type"),
    ((grid(),), dict(out=np.zeros((4, 3, 4), np.uint8).transpose(1, 0, 2)), ValueError,
     EXPECTED + "it is not C-contiguous"),
    ((grid(),), dict(out=np.frombuffer(bytes(48), np.uint8).reshape(3, 4, 4)), ValueError, EXPECTED + "it is read-only"),
    ((grid(),), dict(out=[0] * 48), ValueError,
     "rgba() argument 'out' must be None or a writable C-contiguous array, not list"),
    ((grid(),), dict(shade=np.zeros((3, 4), np.uint8)), ValueError,
     "rgba(): 'shade' must have the shape of 'array', (4, 3), not (3, 4)"),
    ((grid(),), dict(shade=np.zeros((4, 3))), TypeError,
     "rgba() argument 'shade' must be an array of uint8 or float32, not one of format 'd'"),
    ((grid(),), dict(shade=np.zeros(12, np.uint8)), ValueError,
     "Buffer has wrong number of dimensions (expected 2, got 1)"),
    ((grid(),), dict(origin="top"), ValueError, "rgba() argument 'origin' must be 'lower' or 'upper', not 'top'"),
    ((grid(),), dict(origin=None), TypeError, "rgba() argument 'origin' must be str, not NoneType"),
    ((grid(),), dict(out=OUT, dtype=np.float32), ValueError,
     "rgba(): 'out' must be a writable C-contiguous float32 array of shape (3, 4, 4); it holds uint8"),
])
def test_refusals(args, options, error, message):
    args = args + (RGB, VALUES)[len(args) - 1:]
    sentinel = np.full((3, 4, 4), 7, np.uint8)
    with pytest.raises(error) as e:
        viroved.rgba(*args, **{"out": sentinel, **options})
    assert str(e.value) == message
    assert (sentinel == 7).all()


@pytest.mark.parametrize("args, message", [
    ((grid(), RGB, VALUES, True), "rgba() takes at most 3 positional arguments (4 given)"),
    ((grid(), RGB), "rgba() missing required argument 'values' (pos 3)"),
])
def test_keyword_only_parameters(args, message):
    with pytest.raises(TypeError) as e:
        viroved.rgba(*args)
    assert str(e.value) == message


# Class 0 holds exactly V and has limits equal as float32 (ZeroDivisionError
# when mixing); class 1 (holding 5) mixes rows of three columns (IndexError
# with alpha given); beyond the last limit a cell takes a whole row. The
# grids are large enough for the value tables of 8- and 16-bit grids.
FAILING = {
    np.float64: (float(np.float32(2.1)), "addmeall_double_pal"),
    np.int16: (2.0, "addmeall_int16_pal"),
    np.uint8: (2.0, "addmeall_uint8_pal"),
}


@pytest.mark.parametrize("dtype", FAILING, ids=lambda t: t.__name__)
@pytest.mark.parametrize("zero_division_first", [True, False])
@pytest.mark.parametrize("threads", [1, 2, None])
def test_the_earliest_failing_cell_in_drawing_order_raises(dtype, zero_division_first, threads):
    v, name = FAILING[dtype]
    limits, rgb = np.array([v - 1e-9, v + 1e-9, 10.0, 20.0]), np.full((4, 3), 0.5)
    array = np.full((520, 520), 25, dtype)
    first, later = (v, 5) if zero_division_first else (5, v)
    array[390, 350] = later  # a late cell (j = 350), in the second thread's band
    array[515, 10] = first  # the earliest failing cell in visiting order (j = 10)
    error = ZeroDivisionError if zero_division_first else IndexError
    with pytest.raises(error) as drawing:
        getattr(viroved, name)(array, rgb, limits, 0.0, 0.0, 1.0, 1.0, 0, 520, 0, 520, 1, 0.0, 0.5, 0)
    with pytest.raises(error) as image:
        viroved.rgba(array, rgb, limits, alpha=0.5, threads=threads)
    assert str(image.value) == str(drawing.value).replace(name, "rgba")


# --- the interpreter lock ----------------------------------------------------


def test_the_interpreter_lock_is_released_while_colouring():
    rng = np.random.default_rng(1)
    array = rng.uniform(0, 100, (1500, 1500)).astype(np.float32)
    limits, rgb = np.linspace(0, 100, 256), rng.uniform(0, 1, (256, 4))
    took = []

    def colour():
        start = time.perf_counter()
        viroved.rgba(array, rgb, limits, threads=1)
        took.append(time.perf_counter() - start)

    worker = threading.Thread(target=colour)
    gaps, last = [], time.perf_counter()
    worker.start()
    while worker.is_alive():
        now = time.perf_counter()
        gaps.append(now - last)
        last = now
    worker.join()
    # Holding the lock, the call would stop this loop for its whole length.
    assert max(gaps) < took[0] / 2, (max(gaps), took[0])


# A call long enough to interrupt: limits that descend far below every value,
# then one above them all, make each lookup walk every class (each value of
# the int16 grid's value table, in its filling). It reports
# when it is interrupted, whether its threads and buffers are gone, and that
# the interpreter still colours.
INTERRUPTED_CALL = """
import array, os, sys, time
import numpy as np
import viroved

kind, threads = sys.argv[1], None if sys.argv[2] == "None" else int(sys.argv[2])
rng = np.random.default_rng(7)
n, classes = (1000, 20000) if kind == "float32" else (600, 100000)
cells = array.array("f" if kind == "float32" else "h", bytes(n * n * (4 if kind == "float32" else 2)))
grid = memoryview(cells).cast("B").cast(cells.typecode, (n, n))
limits = np.append(np.linspace(-1e6, -2e6, classes - 1), 1e6)
rgb = rng.uniform(0, 1, (classes, 4))
out = np.zeros((n, n, 4), np.uint8)
tasks = len(os.listdir("/proc/self/task"))
print("calling", flush=True)
try:
    viroved.rgba(grid, rgb, limits, threads=threads, out=out)
    print("finished", flush=True)
except KeyboardInterrupt:
    print("interrupted", flush=True)
print("threads", len(os.listdir("/proc/self/task")) - tasks, sys.getrefcount(out), flush=True)
grid.release()
cells.append(0)  # BufferError if the call still held the grid's buffer
print("usable", viroved.rgba(np.zeros((2, 2), np.float32), rgb[:2], np.array([0.0, 1.0])).shape, flush=True)
"""


@pytest.mark.parametrize("kind, threads", [("float32", 1), ("float32", 2), ("int16", None)])
def test_ctrl_c_interrupts_a_long_call(kind, threads):
    with subprocess.Popen([sys.executable, "-c", INTERRUPTED_CALL, kind, str(threads)], stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True) as child:
        watchdog = threading.Timer(60, child.kill)
        watchdog.start()
        try:
            assert child.stdout.readline() == "calling\n"
            time.sleep(0.5)
            sent = time.perf_counter()
            child.send_signal(signal.SIGINT)
            line = child.stdout.readline()
            latency = time.perf_counter() - sent
            rest = child.stdout.read()
        finally:
            watchdog.cancel()
            child.kill()
    assert line == "interrupted\n", line + rest
    # Uninterrupted, each call colours for several seconds.
    assert latency < 1.0, latency
    assert rest.splitlines() == ["threads 0 2", "usable (2, 2, 4)"], rest


# --- what llvmpipe draws -----------------------------------------------------


@pytest.fixture
def fresh_context():
    """A new GL context, whose first frame is yet to be drawn. Only the
    context goes at the end: the display is shared with the session's."""
    from support.egl import GLContext

    context = GLContext()
    yield context
    context.egl.eglDestroyContext(context.display, context.context)


@pytest.mark.parametrize("cursize", [1, 2])
def test_the_image_as_a_texture_draws_the_pixels_of_the_drawing_call(fresh_context, cursize):
    from support.rgba_gl import Textures

    rng = np.random.default_rng(cursize)
    ni, nj, scale = 48, 40, 2  # each cell covers scale x scale whole pixels
    limits = np.sort(rng.uniform(0, 100, 12))
    rgb = rng.uniform(0, 1, (12, 4))
    rgb[:, 3] = rng.uniform(0.25, 1.0, 12)  # alpha above 0: drawn cells pass the alpha test
    array = rng.uniform(-10, 110, (ni, nj)).astype(np.float32)
    array[rng.random(array.shape) < 0.1] = 50.0  # left out
    size, world = (ni * scale, nj * scale), (0.0, float(ni), 0.0, float(nj))
    clear = (0.2, 0.4, 0.6, 1.0)  # bytes 51, 102, 153, 255 exactly

    drawn = fresh_context.render(  # the context's first frame
        lambda: viroved.addme_pal(array, rgb, limits, 0.0, 0.0, 1.0, 1.0, 0, nj, 0, ni, cursize, 50.0, 0.0, 0, 0.0),
        world=world, size=size, clear=clear)
    image = viroved.rgba(array, rgb, limits, nullvalue=50.0, cursize=cursize)
    rows, columns = image.shape[:2]
    textures = Textures(fresh_context)

    def draw_texture():
        texture = textures.new_texture(columns, rows)
        textures.upload(texture, image)
        textures.quad(texture, 0.0, 0.0, columns * cursize, rows * cursize)
        textures.delete(texture)

    textured = fresh_context.render(draw_texture, world=world, size=size, clear=clear)
    visited = (slice(0, rows * cursize * scale), slice(0, columns * cursize * scale))
    bottom_up = drawn[::-1][visited], textured[::-1][visited]
    np.testing.assert_array_equal(bottom_up[1], bottom_up[0])
    # and what the drawing call left to the background is exactly the left-out cells
    background = np.repeat(np.repeat(image[..., 3] == 0, cursize * scale, 0), cursize * scale, 1)
    np.testing.assert_array_equal((bottom_up[0] == [51, 102, 153, 255]).all(-1), background)
