// Row views: one-dimensional double views over one row of a palette,
// sharing the palette's memory (type `viroved._memoryviewslice`).
#pragma once

#include <Python.h>

namespace viroved {

bool ready_row_view_type() noexcept;
PyTypeObject* row_view_type() noexcept;

// A new row view of `length` doubles at `data`, `stride` bytes apart, kept
// valid by a reference to `keeper`.
PyObject* new_row_view(PyObject* keeper, char* data, Py_ssize_t length, Py_ssize_t stride) noexcept;

// The memory behind a row view, for reuse as an array argument.
struct RowMemory {
  char* data;
  Py_ssize_t length;
  Py_ssize_t stride;
};
inline bool is_row_view(PyObject* o) noexcept { return Py_IS_TYPE(o, row_view_type()); }
RowMemory row_memory(PyObject* row_view) noexcept;

}  // namespace viroved
