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
  ~ArrayView() {
    if (present_) release();  // absent views hold nothing: no call for them
  }

  // Acquires `obj`, bound as parameter `name`, as an array of `ndim`
  // dimensions of `type`; None gives an absent view. False with a Python
  // exception set on refusal.
  // `writable` false accepts read-only buffers (arrays a call only reads).
  bool acquire(PyObject* obj, const char* name, const ElementType& type, int ndim, bool writable = true) noexcept;
  // As acquire(), for an array of any of `types`, read-only accepted;
  // TypeError naming them (and `function`) for any other.
  bool acquire_grid(PyObject* obj, const char* function, const char* name, int ndim,
                    const GridTypes& types = kAnyGrid) noexcept;
  // An array a call fills: any buffer of strided memory. Its dimensions,
  // element type (bool items count as none), contiguity and writability are
  // recorded for the body to check against what it makes. ValueError naming
  // `function` for an object that holds no buffer.
  bool acquire_filled(PyObject* obj, const char* function, const char* name) noexcept;

  // The parameter this view was bound as, for messages.
  const char* name() const noexcept { return name_; }
  bool present() const noexcept { return present_; }
  Py_ssize_t extent(int d) const noexcept { return shape_[d]; }
  Py_ssize_t stride(int d) const noexcept { return strides_[d]; }
  // The element type found (one of the grid types), null when none or not known.
  const ElementType* element() const noexcept { return element_; }
  // Filled arrays: the dimensions, whether the buffer may be written and is
  // in C order, and the object exporting the memory (borrowed).
  int ndim() const noexcept { return ndim_; }
  bool writable() const noexcept { return !readonly_; }
  bool c_contiguous() const noexcept { return c_contiguous_; }
  PyObject* object() const noexcept { return owns_buffer_ ? buffer_.obj : keeper_; }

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
  void take_shape(const Py_buffer& b, int ndim) noexcept;
  void release() noexcept;

  const char* name_ = "";
  char* data_ = nullptr;
  Py_ssize_t shape_[kMaxDims] = {};
  Py_ssize_t strides_[kMaxDims] = {};
  const ElementType* element_ = nullptr;
  int ndim_ = 0;
  bool present_ = false;
  bool owns_buffer_ = false;
  bool readonly_ = false, c_contiguous_ = false;
  Py_buffer buffer_;            // valid while owns_buffer_
  PyObject* keeper_ = nullptr;  // owner of the memory when not our own buffer
};

}  // namespace viroved
