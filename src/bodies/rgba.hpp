// The image path: a grid coloured through a palette into an RGBA array, one
// pixel per visited cell, with the colours the palette drawing bodies give.
#pragma once

#include <Python.h>

#include "binding/signature.hpp"

namespace viroved {

// rgba's arguments: the grid and palette, what leaves a cell out and where
// alpha comes from, the block, the result's pixel type and the array to
// fill, the threads.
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
};

// rgba(array, rgb, values, *, stepped, nullvalue, mask, alpha, block,
// cursize, dtype, out, threads): the image, a new array or `out`.
PyObject* colour_image(RgbaArgs& a, const Function& f) noexcept;

}  // namespace viroved
