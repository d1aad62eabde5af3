"""Georeferenced rasters: from image order and an affine transform to ``[i, j]``.

Raster files hold a grid as an image, ``raster[row, col]`` with row 0 at the
top, placed by an affine transform. The drawing functions, ``rgba`` and
``hillshade`` take the grid ``[i, j]`` (i along x, j along y) with the corner
of cell ``(i, j)`` at ``(ox + i*dx, oy + j*dy)``. ``grid`` turns the one into
the other without copying.
"""
from __future__ import annotations

import math
from typing import Any, NamedTuple

import numpy as np
import numpy.typing as npt

__all__ = ["Grid", "grid"]


class Grid(NamedTuple):
    """A raster as the drawing functions take it: cell ``(i, j)`` spans
    ``ox + i*dx .. ox + (i+1)*dx`` along x and ``oy + j*dy .. oy + (j+1)*dy``
    along y; ``dx`` and ``dy`` are positive, so ``j`` runs north."""

    array: npt.NDArray[Any]
    ox: float
    oy: float
    dx: float
    dy: float


_AFFINE_NAMES = ("a", "b", "c", "d", "e", "f")


def _coefficients(transform: Any) -> tuple[float, float, float, float, float, float]:
    """(a, b, c, d, e, f) with x = a*col + b*row + c, y = d*col + e*row + f."""
    if all(hasattr(transform, name) for name in _AFFINE_NAMES):
        # affine.Affine (rasterio's .transform): a tuple of 9 whose attributes
        # name the coefficients, so its order never has to be guessed.
        raw = [getattr(transform, name) for name in _AFFINE_NAMES]
    elif isinstance(transform, (tuple, list)) and len(transform) == 6:
        # GDAL's GetGeoTransform(): (c, a, b, f, d, e).
        c, a, b, f, d, e = transform
        raw = [a, b, c, d, e, f]
    else:
        raise TypeError(
            "grid(): transform must be GDAL's geotransform, a tuple or list of 6 numbers "
            "(x_origin, pixel_width, row_rotation, y_origin, column_rotation, pixel_height), "
            f"or an affine.Affine as rasterio gives it, not {type(transform).__name__}"
            + (f" of length {len(transform)}" if isinstance(transform, (tuple, list)) else "")
        )
    try:
        a, b, c, d, e, f = (float(v) for v in raw)
    except (TypeError, ValueError):
        raise TypeError(f"grid(): the transform's coefficients must be numbers, not {raw!r}") from None
    return a, b, c, d, e, f


def grid(raster: npt.ArrayLike, transform: Any) -> Grid:
    """The ``[i, j]`` view of a raster in image order and the numbers that place it.

    ``raster`` is 2-D, ``raster[row, col]`` with row 0 first in the file (the
    top of a north-up image), as rasterio's ``read(1)`` and GDAL's
    ``ReadAsArray()`` give it. ``transform`` maps (col, row) to map
    coordinates; it is either

    - an ``affine.Affine`` (rasterio's ``dataset.transform``), recognised by
      its attributes ``a`` .. ``f``: ``x = a*col + b*row + c``,
      ``y = d*col + e*row + f``; or
    - GDAL's six numbers, a tuple or list of exactly 6 (``GetGeoTransform()``,
      ``Affine.to_gdal()``): ``(c, a, b, f, d, e)`` in the names above.

    Returns ``Grid(array, ox, oy, dx, dy)``: ``array`` a view of ``raster``
    (no copy; writable when ``raster`` is) with ``array[i, j]`` the cell at
    column ``i`` from the west and row ``j`` from the south, and ``dx``,
    ``dy`` > 0, so that cell ``(i, j)`` spans
    ``(ox + i*dx, oy + j*dy) .. (ox + (i+1)*dx, oy + (j+1)*dy)`` exactly where
    the transform puts it. A north-up raster (``e < 0``) gives
    ``raster[::-1].T``; ``rgba(array, ..., origin="upper")`` then returns the
    raster's own image, north up.

    Raises ValueError for a raster that is not 2-D, a rotated or sheared
    transform (``b`` or ``d`` not 0), a zero cell size or a non-finite
    coefficient; TypeError for a transform of another kind.
    """
    array = np.asanyarray(raster)
    if array.ndim != 2:
        raise ValueError(f"grid(): raster must be 2-D (rows, columns), not {array.ndim}-D of shape {array.shape}")
    a, b, c, d, e, f = _coefficients(transform)
    if not all(math.isfinite(v) for v in (a, b, c, d, e, f)):
        raise ValueError(f"grid(): the transform's coefficients must be finite, not a={a}, b={b}, c={c}, d={d}, e={e}, f={f}")
    if b != 0.0 or d != 0.0:
        raise ValueError(
            f"grid(): the transform is rotated or sheared (b={b}, d={d}); only north-up or flipped rasters "
            "can be drawn as [i, j] grids: warp the raster first (gdalwarp, rasterio.warp.reproject)"
        )
    if a == 0.0 or e == 0.0:
        raise ValueError(f"grid(): the transform's cell size must not be 0 (width a={a}, height e={e})")
    rows, cols = array.shape
    ox, dx = (c, a) if a > 0 else (c + cols * a, -a)
    oy, dy = (f, e) if e > 0 else (f + rows * e, -e)
    view = array[:: -1 if e < 0 else 1, :: -1 if a < 0 else 1].T
    return Grid(view, ox, oy, dx, dy)
