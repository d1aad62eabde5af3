// Traceback entries: code objects that name each public function, and the
// entry added to an exception as it leaves the module.
#include "binding/traceback.hpp"

#include <frameobject.h>

#include "binding/ref.hpp"

namespace viroved {

PyObject* new_function_code(const char* name, int line, std::span<PyObject* const> parameter_names) noexcept {
  Ref qualified = Ref::steal(PyUnicode_FromFormat("viroved.%s", name));
  if (!qualified) return nullptr;
  Ref code =
      Ref::steal(reinterpret_cast<PyObject*>(PyCode_NewEmpty("ViroVED", PyUnicode_AsUTF8(qualified.get()), line)));
  if (!code) return nullptr;
  // Give the code object the function's parameters, for introspection.
  Ref names = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(parameter_names.size())));
  if (!names) return nullptr;
  for (std::size_t k = 0; k < parameter_names.size(); ++k)
    PyTuple_SET_ITEM(names.get(), static_cast<Py_ssize_t>(k), Py_NewRef(parameter_names[k]));
  Ref replace = Ref::steal(PyObject_GetAttrString(code.get(), "replace"));
  Ref no_args = Ref::steal(PyTuple_New(0));
  Ref fields = Ref::steal(Py_BuildValue("{sn sO sn}", "co_argcount", PyTuple_GET_SIZE(names.get()), "co_varnames",
                                        names.get(), "co_nlocals", PyTuple_GET_SIZE(names.get())));
  if (!replace || !no_args || !fields) return nullptr;
  return PyObject_Call(replace.get(), no_args.get(), fields.get());
}

void add_traceback(PyObject* code, PyObject* globals) noexcept {
  PyObject *type, *value, *traceback;
  PyErr_Fetch(&type, &value, &traceback);
  PyFrameObject* frame = PyFrame_New(PyThreadState_Get(), reinterpret_cast<PyCodeObject*>(code), globals, nullptr);
  PyErr_Restore(type, value, traceback);
  if (frame == nullptr) return;  // keep the original exception rather than a secondary one
  PyTraceBack_Here(frame);
  Py_DECREF(frame);
}

}  // namespace viroved
