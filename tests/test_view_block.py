"""view_block: the block and step for a view, checked against a plain model
of its rules, and a pan in Mesa that moves the picture without shimmer."""
from __future__ import annotations

import math
from fractions import Fraction

import numpy as np
import pytest

import viroved

INT_MAX = 2**31 - 1


def quad_covers(step: int, cell: float, lo: float, hi: float, pixels: int, wanted: float) -> bool:
    """Whether a quad of `step` cells covers `wanted` pixels, exactly."""
    return step * abs(Fraction(cell)) * pixels >= Fraction(wanted) * (Fraction(hi) - Fraction(lo))


def touched(n: int, origin: float, cell: float, lo: float, hi: float) -> np.ndarray:
    """Indices of the cells whose open span meets the open interval (lo, hi)."""
    k = np.arange(n, dtype=np.float64)
    a, b = origin + k * cell, origin + (k + 1) * cell
    return np.flatnonzero((np.minimum(a, b) < hi) & (np.maximum(a, b) > lo))


def check_rules(shape, origin, cell, view, pixels, min_quad_pixels=1.0):
    """Checks every rule of one result; returns it."""
    jstart, jend, istart, iend, step = result = viroved.view_block(
        shape, origin, cell, view, pixels, min_quad_pixels=min_quad_pixels)
    assert all(type(v) is int for v in result)
    x0, x1 = sorted(view[0::2])
    y0, y1 = sorted(view[1::2])
    if x0 == x1 or y0 == y1:
        assert result == (0, 0, 0, 0, 1)
        return result

    def covers(s: int) -> bool:
        return (quad_covers(s, cell[0], x0, x1, pixels[0], min_quad_pixels)
                and quad_covers(s, cell[1], y0, y1, pixels[1], min_quad_pixels))

    # the smallest step whose quad covers min_quad_pixels on both axes
    assert 1 <= step <= INT_MAX
    assert covers(step) or step == INT_MAX
    assert step == 1 or not covers(step - 1)
    i = touched(shape[0], origin[0], cell[0], x0, x1)
    j = touched(shape[1], origin[1], cell[1], y0, y1)
    if len(i) == 0 or len(j) == 0:
        assert result == (0, 0, 0, 0, step)
        return result
    # aligned, clipped, covering every touched cell and no more than needed
    assert istart % step == 0 and jstart % step == 0
    assert 0 <= istart <= i[0] < istart + step and iend == i[-1] + 1 <= shape[0]
    assert 0 <= jstart <= j[0] < jstart + step and jend == j[-1] + 1 <= shape[1]
    return result


@pytest.mark.parametrize("shape, origin, cell, view, pixels, expected", [
    # inside: a 40x40-unit view in 400x400 pixels, 10 pixels a cell
    ((100, 80), (0, 0), (1, 1), (10.5, 20.2, 50.5, 60.2), (400, 400), (20, 61, 10, 51, 1)),
    # the whole grid in a small viewport: 100 cells in 25 pixels
    ((100, 80), (0, 0), (1, 1), (0, 0, 100, 80), (25, 20), (0, 80, 0, 100, 4)),
    # partly outside, left and below: clipped at 0
    ((100, 80), (0, 0), (1, 1), (-30, -30, 30, 30), (60, 60), (0, 30, 0, 30, 1)),
    # partly outside, right and above: clipped at the shape, start aligned down
    ((100, 80), (0, 0), (1, 1), (77, 45, 177, 145), (25, 25), (44, 80, 76, 100, 4)),
    # beyond each edge: empty, the step still given
    ((100, 80), (0, 0), (1, 1), (-50, 0, 0, 80), (50, 80), (0, 0, 0, 0, 1)),
    ((100, 80), (0, 0), (1, 1), (100, 0, 150, 80), (50, 80), (0, 0, 0, 0, 1)),
    ((100, 80), (0, 0), (1, 1), (0, -50, 100, 0), (100, 50), (0, 0, 0, 0, 1)),
    ((100, 80), (0, 0), (1, 1), (0, 80, 100, 130), (100, 50), (0, 0, 0, 0, 1)),
    # a north-up raster: dy < 0 from the top edge, the view given top-down
    ((100, 80), (0, 80), (1, -1), (0, 80, 50, 40), (100, 80), (0, 40, 0, 50, 1)),
    # both sizes negative: cells run towards -x and -y from the origin
    ((100, 80), (0, 0), (-2, -2), (-41, -41, -1, -1), (10, 10), (0, 21, 0, 21, 2)),
    # the smaller cell on screen decides: y cells are half as tall
    ((100, 80), (0, 0), (1, 0.5), (0, 0, 100, 40), (50, 80), (0, 80, 0, 100, 2)),
    # zoomed far in: a thousandth of a cell fills the screen
    ((100, 80), (0, 0), (1, 1), (50.2, 30.7, 50.201, 30.701), (1000, 1000), (30, 31, 50, 51, 1)),
    # zoomed far out: a million-cell grid in 10 pixels
    ((10**6, 10**6), (0, 0), (1, 1), (0, 0, 10**6, 10**6), (10, 10), (0, 10**6, 0, 10**6, 10**5)),
    # so far out that the step would pass the int range: the largest int
    ((100, 80), (0, 0), (1e-300, 1e-300), (-1e300, -1e300, 1e300, 1e300), (100, 100), (0, 80, 0, 100, INT_MAX)),
    # a view wider than a double can span over a huge grid at a huge origin: no overflow
    ((2**31 - 1, 5), (1e300, 0), (1e290, 1), (-1e308, 0, 1.7e308, 5), (1000, 5), (0, 5, 0, 2**31 - 1, INT_MAX)),
    # empty: no cells, or a view with no width
    ((0, 80), (0, 0), (1, 1), (0, 0, 10, 10), (10, 10), (0, 0, 0, 0, 1)),
    ((100, 80), (0, 0), (1, 1), (5, 0, 5, 10), (10, 10), (0, 0, 0, 0, 1)),
])
def test_views(shape, origin, cell, view, pixels, expected):
    assert viroved.view_block(shape, origin, cell, view, pixels) == expected
    if min(shape) > 0 and max(shape) < 10**6:
        check_rules(shape, origin, cell, view, pixels)


def test_min_quad_pixels_scales_the_step():
    args = ((1000, 1000), (0, 0), (1, 1), (0, 0, 1000, 1000), (1000, 1000))
    assert [viroved.view_block(*args, min_quad_pixels=m)[4] for m in (0.25, 1, 1.5, 8, 2000)] == [1, 1, 2, 8, 2000]
    assert viroved.view_block(*args) == viroved.view_block(*args, min_quad_pixels=1.0)
    assert viroved.view_block(shape=(3, 4), origin=[0, 0], cell=np.array([1.0, 1.0]), view=(0, 0, 3, 4),
                              pixels=(3, 4)) == (0, 4, 0, 3, 1)


def test_random_views_keep_every_rule():
    rng = np.random.default_rng(11)
    for _ in range(3000):
        shape = tuple(int(n) for n in rng.integers(1, 300, 2))
        cell = tuple(float(c) for c in rng.choice([-1, 1], 2) * 10 ** rng.uniform(-2, 2, 2))
        origin = tuple(float(o) for o in rng.uniform(-500, 500, 2))
        grid_x = sorted([origin[0], origin[0] + shape[0] * cell[0]])
        grid_y = sorted([origin[1], origin[1] + shape[1] * cell[1]])
        centre = [rng.uniform(grid_x[0] - 20 * abs(cell[0]), grid_x[1] + 20 * abs(cell[0])),
                  rng.uniform(grid_y[0] - 20 * abs(cell[1]), grid_y[1] + 20 * abs(cell[1]))]
        half = [abs(cell[0]) * 10 ** rng.uniform(-1, 3), abs(cell[1]) * 10 ** rng.uniform(-1, 3)]
        view = [centre[0] - half[0], centre[1] - half[1], centre[0] + half[0], centre[1] + half[1]]
        if rng.random() < 0.3:
            view = [view[2], view[3], view[0], view[1]]
        pixels = tuple(int(p) for p in rng.integers(1, 2000, 2))
        check_rules(shape, origin, cell, view, pixels, float(10 ** rng.uniform(-1, 1.5)))


GOOD = dict(shape=(10, 10), origin=(0, 0), cell=(1, 1), view=(0, 0, 10, 10), pixels=(100, 100))
NAN, INF = math.nan, math.inf


@pytest.mark.parametrize("change, message", [
    (dict(shape=(-1, 10)), "argument 'shape' must hold sizes >= 0, got (-1, 10)"),
    (dict(pixels=(0, 100)), "argument 'pixels' must hold sizes > 0, got (0, 100)"),
    (dict(pixels=(100, -5)), "argument 'pixels' must hold sizes > 0, got (100, -5)"),
    (dict(cell=(0.0, 1.0)), "argument 'cell' must hold non-zero finite sizes, got (0.0, 1.0)"),
    (dict(cell=(1.0, INF)), "argument 'cell' must hold non-zero finite sizes, got (1.0, inf)"),
    (dict(origin=(NAN, 0.0)), "argument 'origin' must be finite, got (nan, 0.0)"),
    (dict(view=(0.0, 0.0, INF, 1.0)), "argument 'view' must be finite, got (0.0, 0.0, inf, 1.0)"),
    (dict(view=(0.0, NAN, 1.0, 1.0)), "argument 'view' must be finite, got (0.0, nan, 1.0, 1.0)"),
    (dict(min_quad_pixels=0.0), "argument 'min_quad_pixels' must be a finite number > 0, got 0.0"),
    (dict(min_quad_pixels=-1), "argument 'min_quad_pixels' must be a finite number > 0, got -1.0"),
    (dict(min_quad_pixels=NAN), "argument 'min_quad_pixels' must be a finite number > 0, got nan"),
    (dict(min_quad_pixels=INF), "argument 'min_quad_pixels' must be a finite number > 0, got inf"),
])
def test_bad_values_are_refused_by_name(change, message):
    with pytest.raises(ValueError) as e:
        viroved.view_block(**{**GOOD, **change})
    assert str(e.value) == f"view_block() {message}"


@pytest.mark.parametrize("call, error, message", [
    (lambda: viroved.view_block((10,), (0, 0), (1, 1), (0, 0, 1, 1), (1, 1)), TypeError,
     "view_block() argument 'shape' must hold 2 numbers, not 1"),
    (lambda: viroved.view_block((10, 10), 0, (1, 1), (0, 0, 1, 1), (1, 1)), TypeError,
     "view_block() argument 'origin' must be a sequence of 2 numbers, not int"),
    (lambda: viroved.view_block((10.0, 10), (0, 0), (1, 1), (0, 0, 1, 1), (1, 1)), TypeError,
     "'float' object cannot be interpreted as an integer"),
    (lambda: viroved.view_block((10, 10), (0, 0), (1, 1), (0, 0, 1, 1), (1, 1), 2.0), TypeError,
     "view_block() takes at most 5 positional arguments (6 given)"),
    (lambda: viroved.view_block((10, 10), (0, 0), (1, 1), (0, 0, 1, 1)), TypeError,
     "view_block() missing required argument 'pixels' (pos 5)"),
    (lambda: viroved.view_block((10, 10), (0, 0), (1, 1), (0, 0, 1, 1), None), TypeError,
     "view_block() argument 'pixels' must be a sequence of 2 numbers, not NoneType"),
    # a 0-d array claims the sequence protocol but cannot be iterated
    (lambda: viroved.view_block((10, 10), np.array(1.5), (1, 1), (0, 0, 1, 1), (1, 1)), TypeError,
     "view_block() argument 'origin' must be a sequence of 2 numbers, not numpy.ndarray"),
])
def test_bad_arguments_are_type_errors(call, error, message):
    with pytest.raises(error) as e:
        call()
    assert str(e.value) == message


def test_a_one_cell_pan_moves_the_picture_and_changes_nothing_else(gl_context):
    """Cells of one pixel, quads of 8x8 cells: a pan by one cell shifts the
    picture by one pixel. With aligned starts each quad stays on its cell,
    so only the newly exposed column is new; starting at the first visible
    cell instead makes every quad stand for another cell (shimmer)."""
    size = 128
    rng = np.random.default_rng(3)
    classes = rng.integers(0, 256, (400, 300), dtype=np.uint8)
    limits = np.arange(256.0)
    colours = np.column_stack([rng.integers(0, 256, (256, 3)) / 255.0, np.ones(256)])

    def picture(x0: float, aligned: bool) -> np.ndarray:
        view = (x0, 40.0, x0 + size, 40.0 + size)
        jstart, jend, istart, iend, step = viroved.view_block(classes.shape, (0, 0), (1, 1), view, (size, size),
                                                              min_quad_pixels=8)
        assert step == 8
        if not aligned:
            istart, jstart = int(view[0]), int(view[1])
        return gl_context.render(
            lambda: viroved.addmeall_uint8_pal(classes, colours, limits, 0.0, 0.0, 1.0, 1.0,
                                               jstart, jend, istart, iend, step, 0.0, 1.0, 1),
            world=(view[0], view[2], view[1], view[3]), size=(size, size))

    first, panned = picture(104.0, True), picture(105.0, True)
    assert first[..., 3].min() == 255  # the view is filled
    np.testing.assert_array_equal(panned[:, :-1], first[:, 1:])
    assert (panned[:, -1] != first[:, -1]).any(axis=-1).mean() > 0.5  # the exposed column is new

    first, panned = picture(104.0, False), picture(105.0, False)
    changed = (panned[:, :-1] != first[:, 1:]).any(axis=-1).mean()
    assert changed > 0.5
