// view_block: the block and step that draw a view of a grid, as arguments
// ready for the drawing functions (jstart, jend, istart, iend, cursize).
#pragma once

#include <Python.h>

#include "binding/signature.hpp"

namespace viroved {

// The visited cells of a world rectangle seen through a viewport of
// `pixels`: the tuple (jstart, jend, istart, iend, cursize).
PyObject* view_block(Arguments& a, const Function& f) noexcept;

}  // namespace viroved
