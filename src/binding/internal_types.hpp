// The module's internal types, made ready at start-up and never entered in
// the module namespace: `viroved.memoryview` (keeps an exporter's buffer
// acquired for views that outlive a call), `viroved.array` and
// `viroved.Enum`.
#pragma once

#include <Python.h>

namespace viroved {

struct InternalTypes {
  PyTypeObject* memoryview;
  PyTypeObject* array;
  PyTypeObject* enumeration;
};

// Creates the types once; false with an exception set on failure.
bool ready_internal_types() noexcept;
const InternalTypes& internal_types() noexcept;

// A new `viroved.memoryview` that takes over `buffer` (left empty) and
// releases it when the last reference goes.
PyObject* new_buffer_keeper(Py_buffer& buffer) noexcept;

}  // namespace viroved
