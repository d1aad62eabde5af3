// Typed, strided views of array arguments.
//
// A view reads the exporter's memory in place through its strides and keeps
// the exporter's buffer acquired for as long as it lives; it never copies.
#pragma once

#include <Python.h>

#include "binding/element_type.hpp"
#include "colour/strided.hpp"

namespace viroved {

class ArrayView {
 public:
  static constexpr int kMaxDims = 3;

  ArrayView() = default;
  ArrayView(const ArrayView&) = delete;
  ArrayView& operator=(const ArrayView&) = delete;
  ~ArrayView() { release(); }

  // Acquires `obj`, bound as parameter `name`, as an array of `ndim`
  // dimensions of `type`; None gives an absent view. False with a Python
  // exception set on refusal.
  bool acquire(PyObject* obj, const char* name, const ElementType& type, int ndim) noexcept;

  // The parameter this view was bound as, for messages.
  const char* name() const noexcept { return name_; }
  bool present() const noexcept { return present_; }
  Py_ssize_t extent(int d) const noexcept { return shape_[d]; }
  Py_ssize_t stride(int d) const noexcept { return strides_[d]; }

  // The address of element [i, j], and the view's address and strides as
  // plain values for loops; callers keep the indices inside the extents.
  char* address(Py_ssize_t i, Py_ssize_t j) const noexcept { return data_ + i * strides_[0] + j * strides_[1]; }
  Strided1 line() const noexcept { return {data_, strides_[0]}; }
  Strided2 plane() const noexcept { return {data_, strides_[0], strides_[1]}; }

  // A new reference to an object that keeps this view's memory alive, for
  // results that outlive the call (row views). The buffer moves into it.
  PyObject* keeper() noexcept;

 private:
  bool fill(const Py_buffer& b, const ElementType& type, int ndim) noexcept;
  void release() noexcept;

  const char* name_ = "";
  char* data_ = nullptr;
  Py_ssize_t shape_[kMaxDims] = {};
  Py_ssize_t strides_[kMaxDims] = {};
  bool present_ = false;
  bool owns_buffer_ = false;
  Py_buffer buffer_;  // valid while owns_buffer_
  PyObject* keeper_ = nullptr;  // owner of the memory when not our own buffer
};

}  // namespace viroved
