"""Type stubs for viroved: every parameter is required, by position or keyword."""
import numpy as np
import numpy.typing as npt
from collections.abc import Sequence

_Bytes = npt.NDArray[np.uint8] | npt.NDArray[np.bool_]

class _memoryviewslice(Sequence[float]):
    """One row of a palette's colours, sharing the palette's memory."""
    def __len__(self) -> int: ...
    def __getitem__(self, index: int) -> float: ...  # type: ignore[override]
    def __setitem__(self, index: int, value: float) -> None: ...

def mapColor(
    zValue: float, colorValues: npt.NDArray[np.float64] | _memoryviewslice, paletteSize: int,
    colorPalette: npt.NDArray[np.float64], cstcmap: int,
) -> _memoryviewslice | list[float]: ...

def addme(
    array: npt.NDArray[np.float32] | None, rgb: npt.NDArray[np.float64] | None,
    ox: float, oy: float, dx: float, dy: float, jstart: int, jend: int, istart: int, iend: int, cursize: int, nullvalue: float,
    alpha: float,
) -> float: ...
def addmeall(
    array: npt.NDArray[np.float32] | None, rgb: npt.NDArray[np.float64] | None,
    ox: float, oy: float, dx: float, dy: float, jstart: int, jend: int, istart: int, iend: int, cursize: int, nullvalue: float,
    alpha: float,
) -> float: ...
def addme_uint8(
    array: npt.NDArray[np.float32] | None, rgb: _Bytes | None,
    ox: float, oy: float, dx: float, dy: float, jstart: int, jend: int, istart: int, iend: int, cursize: int, nullvalue: float,
    alpha: int,
) -> float: ...
def addmeall_uint8(
    array: npt.NDArray[np.float32] | None, rgb: _Bytes | None,
    ox: float, oy: float, dx: float, dy: float, jstart: int, jend: int, istart: int, iend: int, cursize: int, nullvalue: float,
    alpha: int,
) -> float: ...
def addme_pal(
    array: npt.NDArray[np.float32] | None, rgb: npt.NDArray[np.float64] | None,
    values: npt.NDArray[np.float64] | _memoryviewslice | None,
    ox: float, oy: float, dx: float, dy: float, jstart: int, jend: int, istart: int, iend: int, cursize: int, nullvalue: float,
    alpha: float, cst_cmap: int, hillshade: float,
) -> float: ...
def addmeall_pal(
    array: npt.NDArray[np.float32] | None, rgb: npt.NDArray[np.float64] | None,
    values: npt.NDArray[np.float64] | _memoryviewslice | None,
    ox: float, oy: float, dx: float, dy: float, jstart: int, jend: int, istart: int, iend: int, cursize: int, nullvalue: float,
    alpha: float, cst_cmap: int, hillshade: float,
) -> float: ...
def addme_int8_pal(
    array: npt.NDArray[np.int8] | None, rgb: npt.NDArray[np.float64] | None,
    values: npt.NDArray[np.float64] | _memoryviewslice | None,
    ox: float, oy: float, dx: float, dy: float, jstart: int, jend: int, istart: int, iend: int, cursize: int, nullvalue: float,
    alpha: float, cst_cmap: int,
) -> float: ...
def addmeall_int8_pal(
    array: npt.NDArray[np.int8] | None, rgb: npt.NDArray[np.float64] | None,
    values: npt.NDArray[np.float64] | _memoryviewslice | None,
    ox: float, oy: float, dx: float, dy: float, jstart: int, jend: int, istart: int, iend: int, cursize: int, nullvalue: float,
    alpha: float, cst_cmap: int,
) -> float: ...
def addme_uint8_pal(
    array: _Bytes | None, rgb: npt.NDArray[np.float64] | None,
    values: npt.NDArray[np.float64] | _memoryviewslice | None,
    ox: float, oy: float, dx: float, dy: float, jstart: int, jend: int, istart: int, iend: int, cursize: int, nullvalue: float,
    alpha: float, cst_cmap: int,
) -> float: ...
def addmeall_uint8_pal(
    array: _Bytes | None, rgb: npt.NDArray[np.float64] | None,
    values: npt.NDArray[np.float64] | _memoryviewslice | None,
    ox: float, oy: float, dx: float, dy: float, jstart: int, jend: int, istart: int, iend: int, cursize: int, nullvalue: float,
    alpha: float, cst_cmap: int,
) -> float: ...
def addme_int_pal(
    array: npt.NDArray[np.int32] | None, rgb: npt.NDArray[np.float64] | None,
    values: npt.NDArray[np.float64] | _memoryviewslice | None,
    ox: float, oy: float, dx: float, dy: float, jstart: int, jend: int, istart: int, iend: int, cursize: int, nullvalue: float,
    alpha: float, cst_cmap: int,
) -> float: ...
def addmeall_int_pal(
    array: npt.NDArray[np.int32] | None, rgb: npt.NDArray[np.float64] | None,
    values: npt.NDArray[np.float64] | _memoryviewslice | None,
    ox: float, oy: float, dx: float, dy: float, jstart: int, jend: int, istart: int, iend: int, cursize: int, nullvalue: float,
    alpha: float, cst_cmap: int,
) -> float: ...
def addme_int16_pal(
    array: npt.NDArray[np.int16] | None, rgb: npt.NDArray[np.float64] | None,
    values: npt.NDArray[np.float64] | _memoryviewslice | None,
    ox: float, oy: float, dx: float, dy: float, jstart: int, jend: int, istart: int, iend: int, cursize: int, nullvalue: float,
    alpha: float, cst_cmap: int,
) -> float: ...
def addmeall_int16_pal(
    array: npt.NDArray[np.int16] | None, rgb: npt.NDArray[np.float64] | None,
    values: npt.NDArray[np.float64] | _memoryviewslice | None,
    ox: float, oy: float, dx: float, dy: float, jstart: int, jend: int, istart: int, iend: int, cursize: int, nullvalue: float,
    alpha: float, cst_cmap: int,
) -> float: ...
def addme_double_pal(
    array: npt.NDArray[np.float64] | None, rgb: npt.NDArray[np.float64] | None,
    values: npt.NDArray[np.float64] | _memoryviewslice | None,
    ox: float, oy: float, dx: float, dy: float, jstart: int, jend: int, istart: int, iend: int, cursize: int, nullvalue: float,
    alpha: float, cst_cmap: int,
) -> float: ...
def addmeall_double_pal(
    array: npt.NDArray[np.float64] | None, rgb: npt.NDArray[np.float64] | None,
    values: npt.NDArray[np.float64] | _memoryviewslice | None,
    ox: float, oy: float, dx: float, dy: float, jstart: int, jend: int, istart: int, iend: int, cursize: int, nullvalue: float,
    alpha: float, cst_cmap: int,
) -> float: ...
def addme_pal_mask(
    array: npt.NDArray[np.float32] | None, rgb: npt.NDArray[np.float64] | None,
    values: npt.NDArray[np.float64] | _memoryviewslice | None,
    ox: float, oy: float, dx: float, dy: float, jstart: int, jend: int, istart: int, iend: int, cursize: int, nullvalue: float,
    alpha: float, cst_cmap: int, hillshade: float, mask: _Bytes | None,
) -> float: ...
def addmeall_pal_mask(
    array: npt.NDArray[np.float32] | None, rgb: npt.NDArray[np.float64] | None,
    values: npt.NDArray[np.float64] | _memoryviewslice | None,
    ox: float, oy: float, dx: float, dy: float, jstart: int, jend: int, istart: int, iend: int, cursize: int, nullvalue: float,
    alpha: float, cst_cmap: int, hillshade: float, mask: _Bytes | None,
) -> float: ...
def addme_int8_pal_mask(
    array: npt.NDArray[np.int8] | None, rgb: npt.NDArray[np.float64] | None,
    values: npt.NDArray[np.float64] | _memoryviewslice | None,
    ox: float, oy: float, dx: float, dy: float, jstart: int, jend: int, istart: int, iend: int, cursize: int, nullvalue: float,
    alpha: float, cst_cmap: int, mask: _Bytes | None,
) -> float: ...
def addmeall_int8_pal_mask(
    array: npt.NDArray[np.int8] | None, rgb: npt.NDArray[np.float64] | None,
    values: npt.NDArray[np.float64] | _memoryviewslice | None,
    ox: float, oy: float, dx: float, dy: float, jstart: int, jend: int, istart: int, iend: int, cursize: int, nullvalue: float,
    alpha: float, cst_cmap: int, mask: _Bytes | None,
) -> float: ...
def addme_uint8_pal_mask(
    array: _Bytes | None, rgb: npt.NDArray[np.float64] | None,
    values: npt.NDArray[np.float64] | _memoryviewslice | None,
    ox: float, oy: float, dx: float, dy: float, jstart: int, jend: int, istart: int, iend: int, cursize: int, nullvalue: float,
    alpha: float, cst_cmap: int, mask: _Bytes | None,
) -> float: ...
def addmeall_uint8_pal_mask(
    array: _Bytes | None, rgb: npt.NDArray[np.float64] | None,
    values: npt.NDArray[np.float64] | _memoryviewslice | None,
    ox: float, oy: float, dx: float, dy: float, jstart: int, jend: int, istart: int, iend: int, cursize: int, nullvalue: float,
    alpha: float, cst_cmap: int, mask: _Bytes | None,
) -> float: ...
def addme_int_pal_mask(
    array: npt.NDArray[np.int32] | None, rgb: npt.NDArray[np.float64] | None,
    values: npt.NDArray[np.float64] | _memoryviewslice | None,
    ox: float, oy: float, dx: float, dy: float, jstart: int, jend: int, istart: int, iend: int, cursize: int, nullvalue: float,
    alpha: float, cst_cmap: int, mask: _Bytes | None,
) -> float: ...
def addmeall_int_pal_mask(
    array: npt.NDArray[np.int32] | None, rgb: npt.NDArray[np.float64] | None,
    values: npt.NDArray[np.float64] | _memoryviewslice | None,
    ox: float, oy: float, dx: float, dy: float, jstart: int, jend: int, istart: int, iend: int, cursize: int, nullvalue: float,
    alpha: float, cst_cmap: int, mask: _Bytes | None,
) -> float: ...
def addme_int16_pal_mask(
    array: npt.NDArray[np.int16] | None, rgb: npt.NDArray[np.float64] | None,
    values: npt.NDArray[np.float64] | _memoryviewslice | None,
    ox: float, oy: float, dx: float, dy: float, jstart: int, jend: int, istart: int, iend: int, cursize: int, nullvalue: float,
    alpha: float, cst_cmap: int, mask: _Bytes | None,
) -> float: ...
def addmeall_int16_pal_mask(
    array: npt.NDArray[np.int16] | None, rgb: npt.NDArray[np.float64] | None,
    values: npt.NDArray[np.float64] | _memoryviewslice | None,
    ox: float, oy: float, dx: float, dy: float, jstart: int, jend: int, istart: int, iend: int, cursize: int, nullvalue: float,
    alpha: float, cst_cmap: int, mask: _Bytes | None,
) -> float: ...
def addme_double_pal_mask(
    array: npt.NDArray[np.float64] | None, rgb: npt.NDArray[np.float64] | None,
    values: npt.NDArray[np.float64] | _memoryviewslice | None,
    ox: float, oy: float, dx: float, dy: float, jstart: int, jend: int, istart: int, iend: int, cursize: int, nullvalue: float,
    alpha: float, cst_cmap: int, mask: _Bytes | None,
) -> float: ...
def addmeall_double_pal_mask(
    array: npt.NDArray[np.float64] | None, rgb: npt.NDArray[np.float64] | None,
    values: npt.NDArray[np.float64] | _memoryviewslice | None,
    ox: float, oy: float, dx: float, dy: float, jstart: int, jend: int, istart: int, iend: int, cursize: int, nullvalue: float,
    alpha: float, cst_cmap: int, mask: _Bytes | None,
) -> float: ...

def view_block(
    shape: Sequence[int], origin: Sequence[float], cell: Sequence[float], view: Sequence[float], pixels: Sequence[int],
    *, min_quad_pixels: float = 1.0,
) -> tuple[int, int, int, int, int]: ...
