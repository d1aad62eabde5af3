// Number conversions of the calling convention: double, single, 32-bit int
// and 8-bit unsigned int, with the interpreter's own messages.
#pragma once

#include <Python.h>

#include <cstdint>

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

}  // namespace viroved
