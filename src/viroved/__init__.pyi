"""Type stubs for viroved: the drawing functions' parameters are all required, by position or keyword;
rgba's are keyword-only after the palette, view_block's min_quad_pixels after the view's numbers,
hillshade's after the cell sizes."""
import numpy as np
import numpy.typing as npt
from collections.abc import Sequence
from typing import Any, Literal, overload

_Grid = (
    npt.NDArray[np.float32] | npt.NDArray[np.float64] | npt.NDArray[np.int8] | npt.NDArray[np.uint8]
    | npt.NDArray[np.bool_] | npt.NDArray[np.int16] | npt.NDArray[np.int32]
)

__version__: str

_Bytes = npt.NDArray[np.uint8] | npt.NDArray[np.bool_]
_Shade = npt.NDArray[np.uint8] | npt.NDArray[np.float32]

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

@overload
def rgba(
    array: _Grid, rgb: npt.NDArray[np.float64], values: npt.NDArray[np.float64] | _memoryviewslice, *,
    stepped: bool = False, nullvalue: float | None = None, mask: _Bytes | None = None, alpha: float | None = None,
    block: tuple[int, int, int, int] | Sequence[int] | None = None, cursize: int = 1,
    dtype: type[np.uint8] | Literal["uint8", "u1", "B"] | None = "uint8",
    out: npt.NDArray[np.uint8] | None = None, threads: int | None = None, shade: _Shade | None = None,
    origin: Literal["lower", "upper"] = "lower",
) -> npt.NDArray[np.uint8]: ...
@overload
def rgba(
    array: _Grid, rgb: npt.NDArray[np.float64], values: npt.NDArray[np.float64] | _memoryviewslice, *,
    stepped: bool = False, nullvalue: float | None = None, mask: _Bytes | None = None, alpha: float | None = None,
    block: tuple[int, int, int, int] | Sequence[int] | None = None, cursize: int = 1,
    dtype: type[np.float32] | Literal["float32", "f4", "f"], out: npt.NDArray[np.float32] | None = None,
    threads: int | None = None, shade: _Shade | None = None, origin: Literal["lower", "upper"] = "lower",
) -> npt.NDArray[np.float32]: ...
@overload
def rgba(
    array: _Grid, rgb: npt.NDArray[np.float64], values: npt.NDArray[np.float64] | _memoryviewslice, *,
    stepped: bool = False, nullvalue: float | None = None, mask: _Bytes | None = None, alpha: float | None = None,
    block: tuple[int, int, int, int] | Sequence[int] | None = None, cursize: int = 1,
    dtype: Any = "uint8", out: npt.NDArray[Any] | None = None, threads: int | None = None,
    shade: _Shade | None = None, origin: Literal["lower", "upper"] = "lower",
) -> npt.NDArray[Any]: ...

def view_block(
    shape: Sequence[int], origin: Sequence[float], cell: Sequence[float], view: Sequence[float], pixels: Sequence[int],
    *, min_quad_pixels: float = 1.0,
) -> tuple[int, int, int, int, int]: ...

def simd_target() -> str: ...
def simd_targets() -> list[str]: ...
def _pin_simd(name: str) -> None: ...

_SlopeAlgorithm = Literal["Horn", "ZevenbergenThorne"]

@overload
def hillshade(
    array: _Grid, dx: float, dy: float, *, azimuth: float = 315.0, altitude: float = 45.0, z_factor: float = 1.0,
    nodata: float | None = None, algorithm: _SlopeAlgorithm = "Horn", multidirectional: bool = False,
    edges: bool = False, dtype: type[np.uint8] | Literal["uint8", "u1", "B"] = "uint8",
    out: npt.NDArray[np.uint8] | None = None, threads: int | None = None,
) -> npt.NDArray[np.uint8]: ...
@overload
def hillshade(
    array: _Grid, dx: float, dy: float, *, azimuth: float = 315.0, altitude: float = 45.0, z_factor: float = 1.0,
    nodata: float | None = None, algorithm: _SlopeAlgorithm = "Horn", multidirectional: bool = False,
    edges: bool = False, dtype: type[np.float32] | Literal["float32", "f4", "f"],
    out: npt.NDArray[np.float32] | None = None, threads: int | None = None,
) -> npt.NDArray[np.float32]: ...
@overload
def hillshade(
    array: _Grid, dx: float, dy: float, *, azimuth: float = 315.0, altitude: float = 45.0, z_factor: float = 1.0,
    nodata: float | None = None, algorithm: _SlopeAlgorithm = "Horn", multidirectional: bool = False,
    edges: bool = False, dtype: Any = "uint8", out: npt.NDArray[Any] | None = None, threads: int | None = None,
) -> npt.NDArray[Any]: ...
