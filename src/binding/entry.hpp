// The one entry routine of every public function: bind the vector call's
// arguments to parameters, convert them in declaration order, run the body.
#pragma once

#include <Python.h>

#include "binding/signature.hpp"

namespace viroved {

// What start-up builds per function: interned parameter names and the code
// object that traceback entries show.
struct EntryRecord {
  const Function* function = nullptr;
  PyObject* names[kMaxParams] = {};
  PyObject* code = nullptr;
  PyObject* globals = nullptr;  // borrowed module namespace
  bool python_rules = false;    // keyword-only or defaulted parameters: bind as Python does
};

PyObject* enter(const EntryRecord& record, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) noexcept;

}  // namespace viroved
