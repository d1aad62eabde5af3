// The public functions, in the order start-up enters them.
#pragma once

#include <Python.h>

namespace viroved {

// Builds the per-function records once per process: interned parameter
// names, docstrings and traceback code objects.
bool prepare_functions() noexcept;

// Creates one function object per table row and stores it in the module
// namespace, in table order; false with an exception set on failure.
bool add_functions(PyObject* module) noexcept;

}  // namespace viroved
