// mapColor's body: the palette lookup of one value, as Python objects.
#pragma once

#include <Python.h>

#include "binding/signature.hpp"

namespace viroved {

// The colour of `value`: a row view of the palette's row, or a list of the
// 4 interpolated floats.
PyObject* map_colour(Arguments& a, const Function& f) noexcept;

}  // namespace viroved
