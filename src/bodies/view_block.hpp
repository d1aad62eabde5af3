// view_block: the block and step that draw a view of a grid, as arguments
// ready for the drawing functions (jstart, jend, istart, iend, cursize).
#pragma once

#include <Python.h>

#include "binding/signature.hpp"

namespace viroved {

// view_block's arguments: a grid's shape and placement, a view and its viewport.
struct ViewArgs {
  Numbers<int> shape;
  Numbers<double> origin, cell, view;
  Numbers<int> viewport;
  double min_quad_pixels = 1.0;
};

// The visited cells of a world rectangle seen through a viewport of
// `pixels`: the tuple (jstart, jend, istart, iend, cursize).
PyObject* view_block(ViewArgs& a, const Function& f) noexcept;

}  // namespace viroved
