// The image path: a grid coloured through a palette into an RGBA array, one
// pixel per visited cell, with the colours the palette drawing bodies give.
#pragma once

#include <Python.h>

#include "binding/signature.hpp"

namespace viroved {

// rgba(array, rgb, values, *, stepped, nullvalue, mask, alpha, block,
// cursize, dtype, out, threads, shade, origin): the image, a new array or
// `out`.
PyObject* colour_image(Arguments& a, const Function& f) noexcept;

}  // namespace viroved
