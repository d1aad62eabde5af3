// The one entry routine of every public function: bind the vector call's
// arguments to parameters, convert them in declaration order into the
// family's arguments struct, run the body.
#pragma once

#include <Python.h>

#include <cstddef>

#include "binding/signature.hpp"

namespace viroved {

// What start-up builds per function: interned parameter names, where each
// parameter's member lies in the arguments struct, and the code object that
// traceback entries show.
struct EntryRecord {
  const Function* function = nullptr;
  PyObject* names[kMaxParams] = {};
  std::ptrdiff_t offsets[kMaxParams] = {};
  PyObject* code = nullptr;
  PyObject* globals = nullptr;  // borrowed module namespace
  bool python_rules = false;    // keyword-only or defaulted parameters: bind as Python does
};

// Binds the call's arguments and converts them into the arguments struct at
// `arguments`: the steps that do not depend on the family. False when one
// fails, with the exception raised, its note and a traceback entry.
bool take_arguments(const EntryRecord& r, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames,
                    char* arguments) noexcept;
// The body failed: traceback entries for the failing step and the function.
[[gnu::cold]] void body_failed(const EntryRecord& r) noexcept;

// One instance per family, the body called through its pointer: the
// struct's construction and release are made four times, not once per
// function, which leaves the compiler's inlining budget for the bodies.
template <class S>
[[gnu::noinline]] PyObject* enter_family(const EntryRecord& r, PyObject* const* args, Py_ssize_t nargsf,
                                         PyObject* kwnames, Body<S> body) noexcept {
  S a;
  if (!take_arguments(r, args, nargsf, kwnames, reinterpret_cast<char*>(&a))) [[unlikely]]
    return nullptr;
  PyObject* result = body(a, *r.function);
  if (result == nullptr) [[unlikely]]
    body_failed(r);
  return result;
}

template <auto B>
PyObject* enter(const EntryRecord& r, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) noexcept {
  return enter_family<ArgumentsOf<B>>(r, args, nargsf, kwnames, B);
}

}  // namespace viroved
