// Shaded relief: hillshade(), the values of `gdaldem hillshade`.
#pragma once

#include <Python.h>

#include "binding/signature.hpp"

namespace viroved {

// hillshade(array, dx, dy, *, azimuth, altitude, z_factor, nodata,
// algorithm, multidirectional, edges, dtype, out, threads): a new array or
// `out`, shaped and indexed like the grid.
PyObject* shade_relief(Arguments& a, const Function& f) noexcept;

}  // namespace viroved
