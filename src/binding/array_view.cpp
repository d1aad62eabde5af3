// Acquisition of array arguments: the dimension, format, item-size and
// suboffset checks, in that order, then the strided view.
#include "binding/array_view.hpp"

#include <cstring>
#include <utility>

#include "binding/format.hpp"
#include "binding/format_reader.hpp"
#include "binding/internal_types.hpp"
#include "binding/row_view.hpp"

namespace viroved {
namespace {

// Returns false so that callers can refuse with a single `return wrong_dimensions(...)`.
[[gnu::cold]] bool wrong_dimensions(int expected, int got) {
  PyErr_Format(PyExc_ValueError, "Buffer has wrong number of dimensions (expected %d, got %d)", expected, got);
  return false;
}

// "Item size of buffer (8 bytes) does not match size of 'float' (4 bytes)",
// "... (1 byte) does not match size of 'double' (8 bytes)"
[[gnu::cold]] bool wrong_item_size(Py_ssize_t got, const ElementType& type) {
  // The plural "s" is added only for sizes above one, so one byte reads "1 byte".
  PyErr_Format(PyExc_ValueError, "Item size of buffer (%zu byte%s) does not match size of '%s' (%zu byte%s)",
               static_cast<size_t>(got), got > 1 ? "s" : "", type.name, type.size, type.size > 1 ? "s" : "");
  return false;
}

// True when no dimension needs an indirection; false, with a ValueError set, otherwise.
[[gnu::cold]] bool indirect(const Py_buffer& b) {
  for (int d = 0; d < b.ndim; ++d) {
    // Suboffsets without strides are refused only if some dimension has more than one element.
    if (b.strides == nullptr && b.shape[d] > 1) {
      PyErr_SetString(PyExc_ValueError, "Buffer exposes suboffsets but no strides");
      return false;
    }
    if (b.suboffsets[d] >= 0) {
      PyErr_Format(PyExc_ValueError, "Buffer not compatible with direct access in dimension %d.", d);
      return false;
    }
  }
  return true;
}

// The one of `types` that `b` holds, or null.
const ElementType* grid_type(const Py_buffer& b, const GridTypes& types = kAnyGrid) noexcept {
  // A buffer without a format holds unsigned bytes.
  const char* format = b.format != nullptr ? b.format : "B";
  // The fast path is a single-letter format of the right item size.
  for (const ElementType* t : types.types)
    if (format[0] == t->letter && format[1] == '\0' && static_cast<size_t>(b.itemsize) == t->size) return t;
  // The slow path runs the full format reader for each type of matching item size; the first match
  // in `types` order wins.
  for (const ElementType* t : types.types)
    if (static_cast<size_t>(b.itemsize) == t->size && format::read_format(format, *t).ok()) return t;
  return nullptr;
}

// "rgba() argument 'array' must be an array of float32, ... or int32, not one of format 'q'"
[[gnu::cold]] bool not_a_grid_type(const char* function, const char* name, const Py_buffer& b, const GridTypes& types) {
  PyErr_Format(PyExc_TypeError, "%s() argument '%s' must be an array of %s, not one of format '%s'", function, name,
               types.names, b.format != nullptr ? b.format : "B");
  return false;
}

}  // namespace

// `name_` is set before any check, so that even a refused view names its parameter.
bool ArrayView::acquire_grid(PyObject* obj, const char* function, const char* name, int ndim,
                             const GridTypes& types) noexcept {
  name_ = name;
  if (obj == Py_None) {
    PyErr_Format(PyExc_TypeError, "%s() argument '%s' must be an array of %s, not None", function, name, types.names);
    return false;
  }
  if (PyObject_GetBuffer(obj, &buffer_, PyBUF_RECORDS_RO) < 0) return false;
  // Ownership is recorded as soon as the buffer is held, so every later refusal still gives it
  // back through the destructor.
  owns_buffer_ = true;
  present_ = true;
  // Dimensions are checked before the type, so a wrong rank reports ValueError rather than a type
  // mismatch.
  if (buffer_.ndim != ndim) return wrong_dimensions(ndim, buffer_.ndim);
  element_ = grid_type(buffer_, types);
  if (element_ == nullptr) return not_a_grid_type(function, name, buffer_, types);
  return fill(buffer_, *element_, ndim);
}

bool ArrayView::acquire_filled(PyObject* obj, const char* function, const char* name) noexcept {
  name_ = name;
  if (obj == Py_None) return true;
  if (PyObject_GetBuffer(obj, &buffer_, PyBUF_RECORDS_RO) < 0) {
    // "rgba() argument 'out' must be None or a writable C-contiguous array, not list"
    if (PyErr_ExceptionMatches(PyExc_TypeError) || PyErr_ExceptionMatches(PyExc_BufferError)) {
      PyErr_Clear();
      PyErr_Format(PyExc_ValueError, "%s() argument '%s' must be None or a writable C-contiguous array, not %.200s",
                   function, name, Py_TYPE(obj)->tp_name);
    }
    return false;
  }
  owns_buffer_ = true;
  present_ = true;
  // Filled arrays are not checked here; the body compares `ndim_`, `element_`, `readonly_` and
  // `c_contiguous_` with what it makes.
  ndim_ = buffer_.ndim;
  element_ = grid_type(buffer_);
  // bool items read as bytes, but only 0 and 1 may be written into them
  if (element_ != nullptr && buffer_.format != nullptr && std::strchr(buffer_.format, '?') != nullptr)
    element_ = nullptr;
  readonly_ = buffer_.readonly != 0;
  c_contiguous_ = PyBuffer_IsContiguous(&buffer_, 'C') != 0;
  // Only shapes that fit the fixed arrays are copied; a larger `ndim_` is still recorded so the
  // caller can refuse it.
  if (ndim_ <= kMaxDims) take_shape(buffer_, ndim_);
  data_ = static_cast<char*>(buffer_.buf);
  return true;
}

bool ArrayView::acquire(PyObject* obj, const char* name, const ElementType& type, int ndim, bool writable) noexcept {
  name_ = name;
  if (obj == Py_None) return true;
  // A row view supplies its memory directly: no buffer is taken, and `keeper_` holds the reference
  // that `release()` drops.
  if (type == kDouble && is_row_view(obj)) {
    if (ndim != 1) return wrong_dimensions(ndim, 1);
    const RowMemory row = row_memory(obj);
    data_ = row.data;
    shape_[0] = row.length;
    strides_[0] = row.stride;
    keeper_ = Py_NewRef(obj);
    present_ = true;
    return true;
  }
  // `writable` asks the exporter for a writable buffer, so a read-only array fails at this point.
  if (PyObject_GetBuffer(obj, &buffer_, writable ? PyBUF_RECORDS : PyBUF_RECORDS_RO) < 0) return false;
  owns_buffer_ = true;
  present_ = true;  // from here on, release() gives the buffer back
  return fill(buffer_, type, ndim);
}

bool ArrayView::fill(const Py_buffer& b, const ElementType& type, int ndim) noexcept {
  if (b.ndim != ndim) return wrong_dimensions(ndim, b.ndim);
  if (!check_format(b.format, type)) return false;
  if (static_cast<size_t>(b.itemsize) != type.size) return wrong_item_size(b.itemsize, type);
  // Suboffsets are examined only for non-empty buffers.
  if (b.len > 0 && b.suboffsets != nullptr && !indirect(b)) return false;
  take_shape(b, ndim);
  data_ = static_cast<char*>(b.buf);
  return true;
}

// When strides are missing, C-order strides are built from the last dimension backwards. For
// example, an itemsize of 4 with shape (2, 3) gives strides 12 and 4.
void ArrayView::take_shape(const Py_buffer& b, int ndim) noexcept {
  Py_ssize_t step = b.itemsize;
  for (int d = ndim - 1; d >= 0; --d) {
    // A missing shape takes the whole length in items.
    shape_[d] = b.shape != nullptr ? b.shape[d] : b.len / b.itemsize;
    strides_[d] = b.strides != nullptr ? b.strides[d] : step;
    step *= shape_[d];
  }
}

// The first call moves the buffer into a new keeper; later calls return the same keeper. On
// failure it returns null and the view still owns the buffer.
PyObject* ArrayView::keeper() noexcept {
  if (owns_buffer_) {
    PyObject* k = new_buffer_keeper(buffer_);
    if (k == nullptr) return nullptr;
    owns_buffer_ = false;
    keeper_ = k;
  }
  return Py_NewRef(keeper_);
}

// Clearing `present_` keeps the destructor from releasing the view a second time.
void ArrayView::release() noexcept {
  if (owns_buffer_) PyBuffer_Release(&buffer_);
  Py_CLEAR(keeper_);
  owns_buffer_ = false;
  present_ = false;
}

}  // namespace viroved
