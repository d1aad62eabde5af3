// The row view type. A row view reads and writes doubles of one palette row
// in place; it holds a reference to the keeper of the palette's buffer, so
// the palette stays acquired (and cannot be resized) while the view lives.
#include "binding/row_view.hpp"

#include <cstring>

#include "binding/convert.hpp"
#include "binding/ref.hpp"

namespace viroved {
namespace {

PyTypeObject* type = nullptr;

struct RowView {
  PyObject_HEAD
  PyObject* keeper;
  char* data;
  Py_ssize_t length;
  Py_ssize_t stride;
};

RowView* as_row(PyObject* o) { return reinterpret_cast<RowView*>(o); }

void row_dealloc(PyObject* self) {
  PyTypeObject* t = Py_TYPE(self);
  Py_XDECREF(as_row(self)->keeper);
  t->tp_free(self);
  Py_DECREF(t);
}

Py_ssize_t row_length(PyObject* self) { return as_row(self)->length; }

[[gnu::cold]] Py_ssize_t out_of_range(const RowView* v, Py_ssize_t k) {
  PyErr_Format(PyExc_IndexError, "index %zd is out of bounds for a row view of %zd items", k, v->length);
  return -1;
}

// The sequence slots receive indices that the interpreter has already
// counted from the end, so a negative one here is simply out of range.
Py_ssize_t position(const RowView* v, Py_ssize_t k) { return k < 0 || k >= v->length ? out_of_range(v, k) : k; }

// Indices through the mapping protocol (v[k] in Python) count from the end
// when negative.
Py_ssize_t position_from_end(const RowView* v, Py_ssize_t k) {
  const Py_ssize_t at = k < 0 ? k + v->length : k;
  return at < 0 || at >= v->length ? out_of_range(v, k) : at;
}

// Item `at`, or null when `position` refused the index.
PyObject* read_item(const RowView* v, Py_ssize_t at) {
  if (at < 0) return nullptr;
  double d;
  std::memcpy(&d, v->data + at * v->stride, sizeof d);
  return PyFloat_FromDouble(d);
}

int write_item(RowView* v, Py_ssize_t at, PyObject* value) {
  if (at < 0) return -1;
  if (value == nullptr) {
    PyErr_SetString(PyExc_TypeError, "cannot delete items of a row view");
    return -1;
  }
  double d;
  if (!to_double(value, d)) return -1;
  std::memcpy(v->data + at * v->stride, &d, sizeof d);
  return 0;
}

PyObject* row_item(PyObject* self, Py_ssize_t k) { return read_item(as_row(self), position(as_row(self), k)); }

int row_assign(PyObject* self, Py_ssize_t k, PyObject* value) {
  return write_item(as_row(self), position(as_row(self), k), value);
}

// Index access through the mapping protocol too, so that numpy integers and
// other __index__ objects work as indices.
PyObject* row_subscript(PyObject* self, PyObject* key) {
  const Py_ssize_t k = PyNumber_AsSsize_t(key, PyExc_IndexError);
  if (k == -1 && PyErr_Occurred()) return nullptr;
  return read_item(as_row(self), position_from_end(as_row(self), k));
}

int row_ass_subscript(PyObject* self, PyObject* key, PyObject* value) {
  const Py_ssize_t k = PyNumber_AsSsize_t(key, PyExc_IndexError);
  if (k == -1 && PyErr_Occurred()) return -1;
  return write_item(as_row(self), position_from_end(as_row(self), k), value);
}

PyObject* row_repr(PyObject* self) {
  Ref items = Ref::steal(PySequence_List(self));
  if (!items) return nullptr;
  return PyUnicode_FromFormat("<viroved._memoryviewslice %R>", items.get());
}

int row_getbuffer(PyObject* self, Py_buffer* view, int flags) {
  RowView* v = as_row(self);
  const bool strided = (flags & PyBUF_STRIDES) == PyBUF_STRIDES;
  // One dimension: C, Fortran and any contiguity are all the same thing.
  const bool contiguous = v->length <= 1 || v->stride == static_cast<Py_ssize_t>(sizeof(double));
  constexpr int wants_contiguous = (PyBUF_C_CONTIGUOUS | PyBUF_F_CONTIGUOUS | PyBUF_ANY_CONTIGUOUS) & ~PyBUF_STRIDES;
  if (!contiguous && !strided) {
    PyErr_SetString(PyExc_BufferError, "row view: a strided buffer request is required");
    return -1;
  }
  if (!contiguous && (flags & wants_contiguous) != 0) {
    PyErr_SetString(PyExc_BufferError, "row view: the row is not contiguous");
    return -1;
  }
  view->buf = v->data;
  view->obj = Py_NewRef(self);
  view->len = v->length * static_cast<Py_ssize_t>(sizeof(double));
  view->readonly = 0;
  view->itemsize = sizeof(double);
  view->format = (flags & PyBUF_FORMAT) ? const_cast<char*>("d") : nullptr;
  view->ndim = 1;
  view->shape = (flags & PyBUF_ND) ? &v->length : nullptr;
  view->strides = strided ? &v->stride : nullptr;
  view->suboffsets = nullptr;
  view->internal = nullptr;
  return 0;
}

PyType_Slot slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(row_dealloc)},
    {Py_tp_repr, reinterpret_cast<void*>(row_repr)},
    {Py_sq_length, reinterpret_cast<void*>(row_length)},
    {Py_sq_item, reinterpret_cast<void*>(row_item)},
    {Py_sq_ass_item, reinterpret_cast<void*>(row_assign)},
    {Py_mp_length, reinterpret_cast<void*>(row_length)},
    {Py_mp_subscript, reinterpret_cast<void*>(row_subscript)},
    {Py_mp_ass_subscript, reinterpret_cast<void*>(row_ass_subscript)},
    {Py_bf_getbuffer, reinterpret_cast<void*>(row_getbuffer)},
    {Py_tp_doc, const_cast<char*>("One row of a palette's colours, sharing the palette's memory.")},
    {0, nullptr},
};
PyType_Spec spec = {"viroved._memoryviewslice", sizeof(RowView), 0,
                    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION | Py_TPFLAGS_SEQUENCE, slots};

}  // namespace

bool ready_row_view_type() noexcept {
  if (type == nullptr) type = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&spec));
  return type != nullptr;
}

PyTypeObject* row_view_type() noexcept { return type; }

PyObject* new_row_view(PyObject* keeper, char* data, Py_ssize_t length, Py_ssize_t stride) noexcept {
  RowView* v = PyObject_New(RowView, type);
  if (v == nullptr) return nullptr;
  v->keeper = Py_NewRef(keeper);
  v->data = data;
  v->length = length;
  v->stride = stride;
  return reinterpret_cast<PyObject*>(v);
}

RowMemory row_memory(PyObject* row_view) noexcept {
  const RowView* v = as_row(row_view);
  return {v->data, v->length, v->stride};
}

}  // namespace viroved
