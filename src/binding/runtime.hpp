// Process-wide records that start-up sets once and calls only read.
#pragma once

#include <Python.h>

namespace viroved {

struct Runtime {
  PyObject* range = nullptr;  // the built-in, for the zero-step refusal
  PyObject* zero = nullptr;   // 0.0, the drawing functions' result
};

inline Runtime& runtime() noexcept {
  static Runtime r;
  return r;
}

}  // namespace viroved
