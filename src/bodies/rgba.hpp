// The image path: a grid coloured through a palette into an RGBA array, one
// pixel per visited cell, with the colours the palette drawing bodies give.
#pragma once

#include <Python.h>

#include "binding/signature.hpp"

namespace viroved {

// rgba's arguments: the grid and palette, what leaves a cell out and where
// alpha comes from, the block, the result's pixel type and the array to
// fill, the threads, the shade and the order of the rows.
struct RgbaArgs {
  ArrayView grid;             // any of the grid element types, indexed [i, j]
  ArrayView palette_colours;  // one RGBA row per limit
  ArrayView limits;           // ascending class limits
  bool stepped = false;
  std::optional<double> null_value;
  ArrayView mask;
  std::optional<double> fixed_alpha;  // the alpha of every coloured cell, else the colours' fourth column
  Numbers<int> block;
  int cursize = 1;
  PixelType pixel_type = PixelType::UInt8;
  ArrayView out;
  std::optional<int> threads;
  ArrayView shade;  // uint8 or float32 per cell, [i, j]: multiplies red, green and blue
  int origin = 0;   // kOrigins: 0 "lower" (the first visited j first), 1 "upper"
};

// rgba's origin= names, in the order of RgbaArgs::origin's values.
inline constexpr const char* kOrigins[] = {"lower", "upper"};

// rgba(array, rgb, values, *, stepped, nullvalue, mask, alpha, block,
// cursize, dtype, out, threads, shade, origin): the image, a new array or
// `out`.
PyObject* colour_image(RgbaArgs& a, const Function& f) noexcept;

}  // namespace viroved
