"""A user's script that calls every function correctly: `mypy --strict` and
pyright must accept it against the installed stub (scripts/typecheck.sh).
It is only type-checked, never run (drawing needs a current GL context)."""
from __future__ import annotations

import numpy as np
import numpy.typing as npt

import viroved

version: str = viroved.__version__

z = np.zeros((40, 30), np.float32)
rgb = np.zeros((40, 30, 3), np.float64)
rgb8 = np.zeros((40, 30, 3), np.uint8)
limits = np.array([0.0, 10.0, 100.0])
palette = np.ones((3, 4))
mask = np.zeros((40, 30), np.bool_)
grids: dict[str, npt.NDArray[np.generic]] = {}


def lookups(value: float) -> list[float]:
    row = viroved.mapColor(value, limits, 3, palette, 1)
    colour = [float(c) for c in row]
    interpolated = viroved.mapColor(zValue=value, colorValues=limits, paletteSize=3, colorPalette=palette, cstcmap=0)
    return colour + list(interpolated)


def draw_everything(ox: float, oy: float, step: int) -> float:
    total = 0.0
    place = (ox, oy, 1.0, 1.0, 0, 30, 0, 40, step, -9999.0)
    total += viroved.addme(z, rgb, *place, 0.5)
    total += viroved.addmeall(z, rgb, *place, 0.5)
    total += viroved.addme_uint8(z, rgb8, *place, 255)
    total += viroved.addmeall_uint8(z, rgb8.view(np.bool_), *place, 255)
    total += viroved.addme_pal(z, palette, limits, *place, 1.0, 0, 0.0)
    total += viroved.addmeall_pal(array=z, rgb=palette, values=limits, ox=ox, oy=oy, dx=1.0, dy=1.0, jstart=0,
                                  jend=30, istart=0, iend=40, cursize=step, nullvalue=-9999.0, alpha=1.0,
                                  cst_cmap=1, hillshade=0.0)
    total += viroved.addme_pal_mask(z, palette, limits, *place, 1.0, 0, 0.0, mask)
    total += viroved.addmeall_pal_mask(z, palette, limits, *place, 1.0, 0, 0.0, mask.view(np.uint8))

    classes8 = np.zeros((40, 30), np.int8)
    classes_u8 = np.zeros((40, 30), np.uint8)
    classes32 = np.zeros((40, 30), np.int32)
    classes16 = np.zeros((40, 30), np.int16)
    depth = np.zeros((40, 30), np.float64)
    total += viroved.addme_int8_pal(classes8, palette, limits, *place, 1.0, 0)
    total += viroved.addmeall_int8_pal(classes8, palette, limits, *place, 1.0, 0)
    total += viroved.addme_uint8_pal(classes_u8, palette, limits, *place, 1.0, 1)
    total += viroved.addmeall_uint8_pal(classes_u8, palette, limits, *place, 1.0, 1)
    total += viroved.addme_int_pal(classes32, palette, limits, *place, 1.0, 0)
    total += viroved.addmeall_int_pal(classes32, palette, limits, *place, 1.0, 0)
    total += viroved.addme_int16_pal(classes16, palette, limits, *place, 1.0, 0)
    total += viroved.addmeall_int16_pal(classes16, palette, limits, *place, 1.0, 0)
    total += viroved.addme_double_pal(depth, palette, limits, *place, 1.0, 0)
    total += viroved.addmeall_double_pal(depth, palette, limits, *place, 1.0, 0)
    total += viroved.addme_int8_pal_mask(classes8, palette, limits, *place, 1.0, 0, mask)
    total += viroved.addmeall_int8_pal_mask(classes8, palette, limits, *place, 1.0, 0, mask)
    total += viroved.addme_uint8_pal_mask(classes_u8, palette, limits, *place, 1.0, 0, mask)
    total += viroved.addmeall_uint8_pal_mask(classes_u8, palette, limits, *place, 1.0, 0, mask)
    total += viroved.addme_int_pal_mask(classes32, palette, limits, *place, 1.0, 0, mask)
    total += viroved.addmeall_int_pal_mask(classes32, palette, limits, *place, 1.0, 0, mask)
    total += viroved.addme_int16_pal_mask(classes16, palette, limits, *place, 1.0, 0, mask)
    total += viroved.addmeall_int16_pal_mask(classes16, palette, limits, *place, 1.0, 0, mask)
    total += viroved.addme_double_pal_mask(depth, palette, limits, *place, 1.0, 0, mask)
    total += viroved.addmeall_double_pal_mask(depth, palette, limits, *place, 1.0, 0, None)
    return total


def shade(dem: npt.NDArray[np.int16]) -> float:
    relief: npt.NDArray[np.uint8] = viroved.hillshade(dem, 30.0, -30.0, nodata=-9999, edges=True)
    unit: npt.NDArray[np.float32] = viroved.hillshade(
        z, 1.0, 1.0, algorithm="ZevenbergenThorne", multidirectional=True, dtype=np.float32, threads=1)
    return float(relief.mean()) + float(unit.mean())
