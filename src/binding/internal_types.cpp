// The internal types: the buffer keeper, and two types that exist only to
// complete the view machinery.
#include "binding/internal_types.hpp"

#include <utility>

namespace viroved {
namespace {

InternalTypes types{};

// viroved.memoryview: owns one acquired buffer; its reference count is the
// number of holds on it.
struct BufferKeeper {
  PyObject_HEAD
  Py_buffer buffer;
};

void keeper_dealloc(PyObject* self) {
  PyBuffer_Release(&reinterpret_cast<BufferKeeper*>(self)->buffer);
  PyTypeObject* type = Py_TYPE(self);
  type->tp_free(self);
  Py_DECREF(type);
}

int keeper_getbuffer(PyObject* self, Py_buffer* view, int flags) {
  const Py_buffer& b = reinterpret_cast<BufferKeeper*>(self)->buffer;
  if ((flags & PyBUF_WRITABLE) && b.readonly) {
    PyErr_SetString(PyExc_BufferError, "buffer is read-only");
    return -1;
  }
  *view = b;
  view->obj = Py_NewRef(self);
  view->internal = nullptr;
  if (!(flags & PyBUF_FORMAT)) view->format = nullptr;
  return 0;
}

PyType_Slot keeper_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(keeper_dealloc)},
    {Py_bf_getbuffer, reinterpret_cast<void*>(keeper_getbuffer)},
    {Py_tp_doc, const_cast<char*>("Holds an exporter's buffer acquired while views of it live.")},
    {0, nullptr},
};
// Made only by new_buffer_keeper(): a blank instance would export a buffer
// that points nowhere.
PyType_Spec keeper_spec = {"viroved.memoryview", sizeof(BufferKeeper), 0,
                           Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION, keeper_slots};

// viroved.array and viroved.Enum have no instances of their own making;
// they exist so that the module's view machinery is complete and typed.
PyType_Slot array_slots[] = {
    {Py_tp_doc, const_cast<char*>("Typed array storage of the module's views.")},
    {0, nullptr},
};
PyType_Spec array_spec = {"viroved.array", sizeof(PyObject), 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION,
                          array_slots};

PyType_Slot enum_slots[] = {
    {Py_tp_doc, const_cast<char*>("Access mode of a view's dimensions.")},
    {0, nullptr},
};
PyType_Spec enum_spec = {"viroved.Enum", sizeof(PyObject), 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION,
                         enum_slots};

PyTypeObject* make(PyType_Spec& spec) { return reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&spec)); }

}  // namespace

bool ready_internal_types() noexcept {
  if (types.memoryview != nullptr) return true;
  InternalTypes made{make(keeper_spec), make(array_spec), make(enum_spec)};
  if (made.memoryview == nullptr || made.array == nullptr || made.enumeration == nullptr) {
    Py_XDECREF(made.memoryview);
    Py_XDECREF(made.array);
    Py_XDECREF(made.enumeration);
    return false;
  }
  types = made;
  return true;
}

const InternalTypes& internal_types() noexcept { return types; }

PyObject* new_buffer_keeper(Py_buffer& buffer) noexcept {
  auto* k = PyObject_New(BufferKeeper, types.memoryview);
  if (k == nullptr) return nullptr;
  k->buffer = std::exchange(buffer, Py_buffer{});
  return reinterpret_cast<PyObject*>(k);
}

}  // namespace viroved
