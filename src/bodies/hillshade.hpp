// Shaded relief: hillshade(), the values of `gdaldem hillshade`.
#pragma once

#include <Python.h>

#include <optional>

#include "binding/signature.hpp"

namespace viroved {

// hillshade's arguments: the elevations and cell sizes, the light, what is
// nodata, the slopes' algorithm (its position in the table's choices) and
// options, the result's type and the array to fill, the threads.
struct ReliefArgs {
  ArrayView grid;  // any of the grid element types, indexed [i, j]
  double dx = 0, dy = 0;
  double azimuth = 315.0, altitude = 45.0, z_factor = 1.0;
  std::optional<double> nodata;
  int algorithm = 0;  // 0: Horn, 1: ZevenbergenThorne
  bool multidirectional = false, edges = false;
  PixelType pixel_type = PixelType::UInt8;
  ArrayView out;
  std::optional<int> threads;
};

// hillshade(array, dx, dy, *, azimuth, altitude, z_factor, nodata,
// algorithm, multidirectional, edges, dtype, out, threads): a new array or
// `out`, shaped and indexed like the grid.
PyObject* shade_relief(ReliefArgs& a, const Function& f) noexcept;

}  // namespace viroved
