// Notes added to binding and conversion failures (Python 3.11 and later):
// which function and parameter, what was expected, what was given and the
// usual fix. The exception keeps its type and text. Called only after a
// call has failed, with that failure set.
#pragma once

#include <Python.h>

#include <string>

#include "binding/signature.hpp"

namespace viroved {

// Conversion of `given` for parameter `p` of `f` failed.
[[gnu::cold]] void note_conversion(const Function& f, const Parameter& p, PyObject* given) noexcept;

// A body's failure (set) gains `text` as a note; nothing before 3.11, nor
// while another note is composed on this thread.
[[gnu::cold]] void note_failure(const std::string& text) noexcept;

// Binding failed: `names` are the interned parameter names, `nargs` and
// `kwnames` the call's positional count and keywords.
[[gnu::cold]] void note_binding(const Function& f, PyObject* const* names, Py_ssize_t nargs,
                                PyObject* kwnames) noexcept;

}  // namespace viroved
