// Number conversions of the calling convention: double, single, 32-bit int
// and 8-bit unsigned int, with the interpreter's own messages.
#pragma once

#include <Python.h>

#include <cstdint>

#include "binding/element_type.hpp"

namespace viroved {

inline bool to_double(PyObject* o, double& out) noexcept {
  if (PyFloat_CheckExact(o)) {
    out = PyFloat_AS_DOUBLE(o);
    return true;
  }
  out = PyFloat_AsDouble(o);
  return !(out == -1.0 && PyErr_Occurred());
}

bool to_int_slow(PyObject* o, int& out) noexcept;

inline bool to_int(PyObject* o, int& out) noexcept {
  if (!PyLong_Check(o)) return to_int_slow(o, out);
  const long v = PyLong_AsLong(o);
  if (v == -1 && PyErr_Occurred()) return false;
  if (v < -0x80000000L || v > 0x7FFFFFFFL) return to_int_slow(o, out);  // raises the overflow
  out = static_cast<int>(v);
  return true;
}
bool to_uint8(PyObject* o, std::uint8_t& out) noexcept;

// For the functions beyond the drawing ones, which follow Python's own
// conventions: an int or an object with __index__ (floats are refused), in
// the range of a C int.
bool to_index(PyObject* o, int& out) noexcept;

// `count` numbers from one sequence argument into `out`, each by `to_index`
// (ints) or `to_double` (reals). `function` and `param` name the argument in
// the TypeError for anything that is not a sequence of that length.
bool to_indices(PyObject* o, int count, int* out, const char* function, const char* param) noexcept;
bool to_reals(PyObject* o, int count, double* out, const char* function, const char* param) noexcept;

// A dtype (anything numpy.dtype() takes) that names uint8 or float32, in
// native byte order; ValueError naming `function` and `param` for another.
bool to_pixel_type(PyObject* o, PixelType& out, const char* function, const char* param) noexcept;

}  // namespace viroved
