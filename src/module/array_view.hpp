// Typed, strided views of array arguments.
//
// A view reads the exporter's memory in place through its strides and keeps
// the exporter's buffer acquired for as long as it lives; it never copies.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstring>

#include "module/element_type.hpp"

namespace viroved {

// Loops copy the address and strides of a view into one of these once per
// call, so that they stay in registers across the GL calls.
struct Strided1 {
  const char* data;
  Py_ssize_t s0;

  template <class T>
  T at(Py_ssize_t i) const noexcept {
    T v;  // strides need not be multiples of the item size
    std::memcpy(&v, data + i * s0, sizeof v);
    return v;
  }
};

struct Strided2 {
  const char* data;
  Py_ssize_t s0, s1;

  const char* address(Py_ssize_t i, Py_ssize_t j) const noexcept { return data + i * s0 + j * s1; }
  template <class T>
  T at(Py_ssize_t i, Py_ssize_t j) const noexcept {
    T v;
    std::memcpy(&v, address(i, j), sizeof v);
    return v;
  }
};

class ArrayView {
 public:
  static constexpr int kMaxDims = 3;

  ArrayView() = default;
  ArrayView(const ArrayView&) = delete;
  ArrayView& operator=(const ArrayView&) = delete;
  ~ArrayView() { release(); }

  // Acquires `obj` as an array of `ndim` dimensions of `type`; None gives an
  // absent view. False with a Python exception set on refusal.
  bool acquire(PyObject* obj, const ElementType& type, int ndim) noexcept;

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

  char* data_ = nullptr;
  Py_ssize_t shape_[kMaxDims] = {};
  Py_ssize_t strides_[kMaxDims] = {};
  bool present_ = false;
  bool owns_buffer_ = false;
  Py_buffer buffer_;  // valid while owns_buffer_
  PyObject* keeper_ = nullptr;  // owner of the memory when not our own buffer
};

}  // namespace viroved
