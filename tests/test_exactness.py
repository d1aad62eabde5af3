"""The drawing paths that avoid a linear walk per cell (class bisection over
ascending limits, per-call colour tables of 8- and 16-bit grids) give exactly
the GL stream of the plain lookup, on randomised palettes and grids."""
from __future__ import annotations

import numpy as np
import pytest

import viroved
from support import gl, model
from support.model import LIMIT_KINDS, PAIRS, random_grid, random_limits

def plain_stream(name, array, rgb, limits, mask, nullvalue, alpha, cst_cmap):
    """The calls of one draw over the whole grid, and the error it ends with."""
    return model.palette_stream(name, array, rgb, limits, model.Block.whole(array.shape), nullvalue=nullvalue,
                                mask=mask, cst_cmap=cst_cmap, alpha=alpha)


# What the null value and the mask leave out: (null test, masked).
LEFT_OUT = {"null test": (True, False), "mask": (False, True), "null test and mask": (True, True),
            "nothing left out": (False, False)}
# Each kind of limits with two of them: every element type below meets every
# kind of limits and every way of leaving cells out.
CASES = [("ascending", "null test"), ("ascending", "mask"),
         ("duplicates", "null test and mask"), ("duplicates", "nothing left out"),
         ("descending somewhere", "null test"), ("descending somewhere", "null test and mask"),
         ("with NaN", "mask"), ("with NaN", "nothing left out"),
         ("equal as float32", "null test and mask"), ("equal as float32", "null test")]
assert {k for k, _ in CASES} == set(LIMIT_KINDS) and {o for _, o in CASES} == set(LEFT_OUT)


@pytest.mark.parametrize("limit_kind, left_out", CASES, ids=[f"{k}, {o}" for k, o in CASES])
@pytest.mark.parametrize("pair", PAIRS, ids=str)
def test_optimised_paths_draw_what_the_plain_lookup_gives(gl_calls, pair, limit_kind, left_out):
    # The grid's element type also says where alpha comes from (the float32
    # functions take it from the palette); the seed only makes the data.
    null_test, masked = LEFT_OUT[left_out]
    rng = np.random.default_rng([PAIRS.index(pair), CASES.index((limit_kind, left_out))])
    n = int(rng.choice([2, 3, 15, 16, 17, 64, 255, 300]))
    span = (-40, 40) if pair.dtype in (np.int8, np.uint8) else (-300, 300)
    limits = random_limits(rng, limit_kind, n, *span)
    rgb = rng.uniform(-0.25, 1.25, (n, 4))
    shape = (131, 131) if pair.dtype == np.int16 else (40, 30)  # large enough for the 16-bit table
    array = random_grid(rng, pair.dtype, limits, shape)
    mask = (rng.random(shape) < 0.3).astype(np.uint8) if masked else None
    name = pair.name(null_test, masked)
    nullvalue = float(array[3, 4])
    cst_cmap = int(rng.integers(0, 2))
    args = [array, rgb, limits, 0.0, 0.0, 1.0, 1.0, 0, shape[1], 0, shape[0], 1, nullvalue, 0.5, cst_cmap]
    if pair.alpha_from_palette:
        args.append(1.0)
    if masked:
        args.append(mask)

    want, error = plain_stream(name, array, rgb, limits, mask, nullvalue, 0.5, cst_cmap)
    if error is None:
        assert getattr(viroved, name)(*args) == 0.0
    else:
        with pytest.raises(ZeroDivisionError, match="^float division$"):
            getattr(viroved, name)(*args)
    gl.assert_calls(gl_calls(), want)


def test_every_byte_value_through_the_table(gl_calls):
    """All 256 values of both 8-bit types, against a 17-class palette (bisected)."""
    limits = np.linspace(-130.0, 260.0, 17)
    rgb = np.random.default_rng(1).uniform(0, 1, (17, 4))
    for dtype, name in ((np.int8, "addmeall_int8_pal"), (np.uint8, "addmeall_uint8_pal")):
        gl_calls.clear()
        array = np.arange(256).astype(dtype).reshape(16, 16)
        getattr(viroved, name)(array, rgb, limits, 0.0, 0.0, 1.0, 1.0, 0, 16, 0, 16, 1, 0.0, 0.75, 0)
        want, _ = plain_stream(name, array, rgb, limits, None, 0.0, 0.75, 0)
        gl.assert_calls(gl_calls(), want)
