// Number conversions of the calling convention: double, single, 32-bit int
// and 8-bit unsigned int, with the interpreter's own messages.
#pragma once

#define PY_SSIZE_T_CLEAN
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

bool to_int(PyObject* o, int& out) noexcept;
bool to_uint8(PyObject* o, std::uint8_t& out) noexcept;

}  // namespace viroved
