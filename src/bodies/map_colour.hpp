// mapColor's body: the palette lookup of one value, as Python objects.
#pragma once

#include <Python.h>

#include "binding/signature.hpp"

namespace viroved {

// mapColor's arguments: one value and a palette of `palette_size` classes.
struct MapColourArgs {
  float value = 0;            // rounded to single precision, as the drawing functions read grids
  ArrayView limits;           // ascending class limits
  int palette_size = 0;       // how many limits and colour rows to use
  ArrayView palette_colours;  // one RGBA row per limit
  int cst_cmap = 0;           // 1: stepped colours
};

// The colour of `value`: a row view of the palette's row, or a list of the
// 4 interpolated floats.
PyObject* map_colour(MapColourArgs& a, const Function& f) noexcept;

}  // namespace viroved
