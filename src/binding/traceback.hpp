// Traceback entries for failures inside the module's functions: each names
// the function as `viroved.<name>` in the source module "ViroVED".
#pragma once

#include <Python.h>

#include <span>

namespace viroved {

// A code object for function `name` defined at `line`, carrying its
// parameter names. New reference, or null with an exception set.
PyObject* new_function_code(const char* name, int line, std::span<PyObject* const> parameter_names) noexcept;

// Adds one traceback entry for `code` to the exception being raised.
void add_traceback(PyObject* code, PyObject* globals) noexcept;

}  // namespace viroved
