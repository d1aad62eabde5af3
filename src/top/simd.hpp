// The SIMD target of the image path's kernel: shown by simd_target() and
// simd_targets(), pinned by the VIROVED_SIMD environment variable at import.
#pragma once

#include <Python.h>

namespace viroved {

// Pins the target VIROVED_SIMD names, if set; ImportError naming the
// available targets when this processor cannot run it.
bool pin_simd_from_environment() noexcept;
// Adds simd_target(), simd_targets() and the test suite's _pin_simd(name).
bool add_simd_functions(PyObject* module) noexcept;

}  // namespace viroved
