"""grid(): a raster in image order and its transform, as the [i, j] view that
the drawing functions, rgba and hillshade place where the transform says."""
from __future__ import annotations

import itertools

import numpy as np
import pytest
from affine import Affine

import viroved

ROWS, COLS = 5, 7


def affine(a, e, c=1000.0, f=2000.0):
    return Affine(a, 0.0, c, 0.0, e, f)


TRANSFORMS = {
    "affine": lambda t: t,
    "gdal-tuple": lambda t: t.to_gdal(),
    "gdal-list": lambda t: list(t.to_gdal()),
}


@pytest.mark.parametrize("kind", TRANSFORMS)
@pytest.mark.parametrize(
    ("a", "e"), list(itertools.product([30.0, -30.0], [-20.0, 20.0])), ids=lambda v: f"{v:+g}"
)
def test_every_cell_lands_where_the_transform_puts_it(a, e, kind):
    raster = np.arange(ROWS * COLS, dtype=np.float32).reshape(ROWS, COLS)
    transform = affine(a, e)
    g = viroved.grid(raster, TRANSFORMS[kind](transform))
    assert g.dx > 0 and g.dy > 0
    assert g.array.shape == (COLS, ROWS)
    assert np.shares_memory(g.array, raster)
    for i, j in itertools.product(range(COLS), range(ROWS)):
        # The raster cell whose value sits at [i, j] has its centre at the
        # centre of the drawn quad.
        row, col = np.argwhere(raster == g.array[i, j])[0]
        x = transform.a * (col + 0.5) + transform.c
        y = transform.e * (row + 0.5) + transform.f
        assert (g.ox + (i + 0.5) * g.dx, g.oy + (j + 0.5) * g.dy) == pytest.approx((x, y))


def test_a_north_up_raster_is_flipped_so_that_j_runs_north():
    raster = np.arange(6, dtype=np.int16).reshape(2, 3)
    g = viroved.grid(raster, (10.0, 1.0, 0.0, 50.0, 0.0, -2.0))
    np.testing.assert_array_equal(g.array, raster[::-1].T)
    assert tuple(g)[1:] == (10.0, 46.0, 1.0, 2.0)
    g.array[0, 0] = 99  # the view writes through
    assert raster[1, 0] == 99


def test_the_view_colours_as_the_raster_reads_north_up():
    raster = np.array([[9, 9, 9], [1, 2, 3]], np.int16)  # north row of 9s
    g = viroved.grid(raster, (0.0, 1.0, 0.0, 2.0, 0.0, -1.0))
    rgb = np.array([[0.0, 0, 0, 1], [1.0, 1, 1, 1]])
    image = viroved.rgba(g.array, rgb, np.array([0.0, 9.0]), stepped=True)
    # rgba's rows run from j = 0 (south) up: reversed, the raster's own order.
    np.testing.assert_array_equal(image[::-1, :, 0] == 255, raster == 9)


@pytest.mark.parametrize(
    ("raster", "transform", "error", "text"),
    [
        (np.zeros((2, 2)), (0, 1, 0.5, 0, 0, -1), ValueError, "rotated or sheared (b=0.5, d=0.0)"),
        (np.zeros((2, 2)), Affine.rotation(30), ValueError, "rotated or sheared"),
        (np.zeros((2, 2)), Affine.shear(10), ValueError, "rotated or sheared"),
        (np.zeros((2, 2)), (0, 0, 0, 0, 0, -1), ValueError, "cell size must not be 0 (width a=0.0, height e=-1.0)"),
        (np.zeros((2, 2)), (0, 1, 0, 0, 0, 0), ValueError, "cell size must not be 0"),
        (np.zeros((2, 2)), (0, float("nan"), 0, 0, 0, -1), ValueError, "must be finite"),
        (np.zeros((2, 2)), (float("inf"), 1, 0, 0, 0, -1), ValueError, "must be finite"),
        (np.zeros((2, 2, 3)), (0, 1, 0, 0, 0, -1), ValueError, "raster must be 2-D (rows, columns), not 3-D"),
        (np.zeros(4), (0, 1, 0, 0, 0, -1), ValueError, "not 1-D"),
        (np.zeros((2, 2)), (0, 1, 0, 0, 0, -1, 0, 0, 1), TypeError, "tuple or list of 6 numbers"),
        (np.zeros((2, 2)), np.array([0, 1, 0, 0, 0, -1]), TypeError, "not ndarray"),
        (np.zeros((2, 2)), (0, 1, 0, 0, 0, "x"), TypeError, "coefficients must be numbers"),
    ],
    ids=["rotated-gdal", "rotated-affine", "sheared", "zero-width", "zero-height", "nan", "inf", "3-D", "1-D",
         "nine-numbers", "array", "text"],
)
def test_refusals(raster, transform, error, text):
    with pytest.raises(error, match="^grid\\(\\): ") as info:
        viroved.grid(raster, transform)
    assert text in str(info.value)
