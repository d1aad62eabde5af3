// Module definition and start-up.
//
// Two-phase initialisation with one module object per process: the create
// step refuses a second interpreter and hands back the existing module on a
// second import; the exec step runs once and leaves nothing half-made.
#include <Python.h>

// Defining the API-table symbol before the NumPy headers makes this translation unit own NumPy's
// C-API pointer table, which import_numpy_api fills during start-up.
#define PY_ARRAY_UNIQUE_SYMBOL viroved_ARRAY_API
#include <numpy/arrayobject.h>
#include <numpy/ufuncobject.h>

#include <cstdint>
#include <cstdio>

#include "binding/internal_types.hpp"
#include "binding/ref.hpp"
#include "binding/row_view.hpp"
#include "binding/runtime.hpp"
#include "binding/traceback.hpp"
#include "top/functions.hpp"
#include "top/simd.hpp"

namespace viroved {

namespace {

// ID of the first interpreter that reached create; it stays -1 until a create call gets past the
// ID lookup, and later interpreters are compared against it.
std::int64_t first_interpreter = -1;
// The one module object of the process. Held for good: functions and their
// traceback entries use its namespace even after sys.modules lets it go.
PyObject* the_module = nullptr;
// Set only once initialise has succeeded, so exec can tell a repeated exec on the cached module
// apart from an attempt to initialise a different module object.
bool initialised = false;

constexpr const char kNumpyFailed[] =
    "numpy.core.multiarray failed to import (auto-generated because you didn't call 'numpy.import_array()' after "
    "cimporting numpy; use '<void>numpy._import_array' to disable if you are certain you don't need it).";

// Copies spec.<attribute> to module.<name>, leaving it out when the spec has none.
bool copy_spec_attribute(PyObject* spec, PyObject* module, const char* attribute, const char* name, bool none_allowed) {
  // A missing attribute (AttributeError) just means the module gets no such field; any other
  // lookup error is passed on and aborts create.
  Ref value = Ref::steal(PyObject_GetAttrString(spec, attribute));
  if (!value) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return false;
    PyErr_Clear();
    return true;
  }
  // With none_allowed false, None counts as absent, so a spec whose submodule_search_locations is
  // None leaves __path__ unset rather than setting it to None.
  if (!none_allowed && value.get() == Py_None) return true;
  return PyObject_SetAttrString(module, name, value.get()) == 0;
}

// The interpreter check runs before the cached-module return, so a second interpreter is refused
// even after the first has built the module.
PyObject* create(PyObject* spec, PyModuleDef*) {
  const std::int64_t current = PyInterpreterState_GetID(PyInterpreterState_Get());
  if (current == -1) return nullptr;
  if (first_interpreter == -1) {
    first_interpreter = current;
  } else if (current != first_interpreter) {
    PyErr_SetString(PyExc_ImportError,
                    "Interpreter change detected - this module can only be loaded into one interpreter per process.");
    return nullptr;
  }
  // A second import in the same interpreter gets a new reference to the cached module; exec then
  // sees initialised with module == the_module and returns 0.
  if (the_module != nullptr) return Py_NewRef(the_module);
  Ref name = Ref::steal(PyObject_GetAttrString(spec, "name"));
  if (!name) return nullptr;
  Ref module = Ref::steal(PyModule_NewObject(name.get()));
  if (!module || !copy_spec_attribute(spec, module.get(), "loader", "__loader__", true) ||
      !copy_spec_attribute(spec, module.get(), "origin", "__file__", true) ||
      !copy_spec_attribute(spec, module.get(), "parent", "__package__", true) ||
      !copy_spec_attribute(spec, module.get(), "submodule_search_locations", "__path__", false))
    return nullptr;
  // the_module keeps its own reference in addition to the one handed to the import machinery; exec
  // drops it if initialisation fails.
  the_module = Py_NewRef(module.get());
  return module.release();
}

bool check_interpreter_version() {
  int major = 0, minor = 0;
  // Py_GetVersion begins with "X.Y.Z ...", which parses into major X and minor Y; a mismatch only
  // emits a RuntimeWarning, and start-up fails only if that warning is configured to raise.
  std::sscanf(Py_GetVersion(), "%d.%d", &major, &minor);
  if (major == PY_MAJOR_VERSION && minor == PY_MINOR_VERSION) return true;
  return PyErr_WarnFormat(PyExc_RuntimeWarning, 1,
                          "compile time Python version %d.%d of module 'viroved' does not match runtime version %d.%d",
                          PY_MAJOR_VERSION, PY_MINOR_VERSION, major, minor) == 0;
}

bool import_numpy_api() {
  // Whatever exception _import_array left is replaced by ImportError carrying kNumpyFailed.
  if (_import_array() == 0) return true;
  PyErr_SetString(PyExc_ImportError, kNumpyFailed);
  return false;
}

// Imitates a failed global lookup: AttributeError becomes NameError, other errors pass through,
// and success returns a new reference.
PyObject* builtin(PyObject* builtins, const char* name) {
  PyObject* o = PyObject_GetAttrString(builtins, name);
  if (o == nullptr && PyErr_ExceptionMatches(PyExc_AttributeError)) {
    PyErr_Clear();
    PyErr_Format(PyExc_NameError, "name '%s' is not defined", name);
  }
  return o;
}

enum class SizeCheck { Warn, Ignore };

// The type `module.name`, checked against the size its layout had at build time.
bool import_type(const char* module, const char* name, Py_ssize_t expected, SizeCheck check) {
  Ref owner = Ref::steal(PyImport_ImportModule(module));
  if (!owner) return false;
  Ref type = Ref::steal(PyObject_GetAttrString(owner.get(), name));
  if (!type) return false;
  if (!PyType_Check(type.get())) {
    PyErr_Format(PyExc_TypeError, "%.200s.%.200s is not a type object", module, name);
    return false;
  }
  // tp_basicsize is the runtime instance size; smaller than the build-time struct is an error,
  // larger passes, with a RuntimeWarning only for Warn entries.
  const Py_ssize_t size = reinterpret_cast<PyTypeObject*>(type.get())->tp_basicsize;
  if (size < expected) {
    PyErr_Format(PyExc_ValueError,
                 "%.200s.%.200s size changed, may indicate binary incompatibility. Expected %zd from C header, got %zd "
                 "from PyObject",
                 module, name, expected, size);
    return false;
  }
  if (check == SizeCheck::Warn && size > expected) {
    return PyErr_WarnFormat(PyExc_RuntimeWarning, 0,
                            "%.200s.%.200s size changed, may indicate binary incompatibility. Expected %zd from C "
                            "header, got %zd from PyObject",
                            module, name, expected, size) == 0;
  }
  return true;
}

bool import_types() {
  struct Expected {
    const char* module;
    const char* name;
    Py_ssize_t size;
    SizeCheck check;
  };
  // Entries are checked in order and the first failure stops the loop; Ignore entries accept a
  // larger runtime size silently.
  const Expected types[] = {
      {"builtins", "type", sizeof(PyHeapTypeObject), SizeCheck::Warn},
      {"numpy", "dtype", sizeof(PyArray_Descr), SizeCheck::Ignore},
      {"numpy", "flatiter", sizeof(PyArrayIterObject), SizeCheck::Ignore},
      {"numpy", "broadcast", sizeof(PyArrayMultiIterObject), SizeCheck::Ignore},
      {"numpy", "ndarray", sizeof(PyArrayObject), SizeCheck::Ignore},
      {"numpy", "generic", sizeof(PyObject), SizeCheck::Warn},
      {"numpy", "number", sizeof(PyObject), SizeCheck::Warn},
      {"numpy", "integer", sizeof(PyObject), SizeCheck::Warn},
      {"numpy", "signedinteger", sizeof(PyObject), SizeCheck::Warn},
      {"numpy", "unsignedinteger", sizeof(PyObject), SizeCheck::Warn},
      {"numpy", "inexact", sizeof(PyObject), SizeCheck::Warn},
      {"numpy", "floating", sizeof(PyObject), SizeCheck::Warn},
      {"numpy", "complexfloating", sizeof(PyObject), SizeCheck::Warn},
      {"numpy", "flexible", sizeof(PyObject), SizeCheck::Warn},
      {"numpy", "character", sizeof(PyObject), SizeCheck::Warn},
      {"numpy", "ufunc", sizeof(PyUFuncObject), SizeCheck::Ignore},
  };
  for (const Expected& t : types)
    if (!import_type(t.module, t.name, t.size, t.check)) return false;
  return true;
}

// Registering with collections.abc.Sequence makes isinstance(x, Sequence) true for these types;
// the first failing register call aborts the rest.
bool register_as_sequence(std::initializer_list<PyTypeObject*> types) {
  Ref abc = Ref::steal(PyImport_ImportModule("collections.abc"));
  Ref sequence = abc ? Ref::steal(PyObject_GetAttrString(abc.get(), "Sequence")) : Ref();
  if (!sequence) return false;
  for (PyTypeObject* t : types) {
    Ref done = Ref::steal(PyObject_CallMethod(sequence.get(), "register", "O", reinterpret_cast<PyObject*>(t)));
    if (!done) return false;
  }
  return true;
}

// The package's Python-level functions (palettes, georeferencing, tiles) live
// in viroved/_api.py and its siblings; they join the module's namespace here,
// after the C functions they call are in place.
bool add_python_functions(PyObject* module) {
  // Each name in __all__ is read from viroved._api and set on this module; a name missing from
  // _api aborts start-up with AttributeError.
  Ref api = Ref::steal(PyImport_ImportModule("viroved._api"));
  Ref names = api ? Ref::steal(PyObject_GetAttrString(api.get(), "__all__")) : Ref();
  Ref list = names ? Ref::steal(PySequence_Fast(names.get(), "viroved._api.__all__ must be a sequence")) : Ref();
  if (!list) return false;
  for (Py_ssize_t k = 0; k < PySequence_Fast_GET_SIZE(list.get()); ++k) {
    PyObject* name = PySequence_Fast_GET_ITEM(list.get(), k);
    Ref value = Ref::steal(PyObject_GetAttr(api.get(), name));
    if (!value || PyObject_SetAttr(module, name, value.get()) < 0) return false;
  }
  return true;
}

// Steps depend on their order: NumPy's C API must be loaded before import_types, and types must be
// readied before they are registered as sequences.
bool initialise(PyObject* module) {
  Ref builtins = Ref::steal(PyImport_ImportModule("builtins"));
  if (!builtins || PyObject_SetAttrString(module, "__builtins__", builtins.get()) < 0) return false;
  if (!check_interpreter_version()) return false;

  Runtime& rt = runtime();
  // rt.zero and rt.range are filled only when empty, so a later import after a failed start-up
  // reuses them instead of leaking new objects.
  if (rt.zero == nullptr && (rt.zero = PyFloat_FromDouble(0.0)) == nullptr) return false;

  if (!import_numpy_api()) return false;

  Ref name = Ref::steal(PyModule_GetNameObject(module));
  if (!name) return false;
  PyObject* modules = PyImport_GetModuleDict();
  const int listed = PyDict_Contains(modules, name.get());
  // listed is -1 on error and 0 when absent; putting the module in sys.modules first means a
  // nested import of it, e.g. from viroved._api, gets this object instead of starting a new
  // import.
  if (listed < 0 || (listed == 0 && PyDict_SetItem(modules, name.get(), module) < 0)) return false;

  if (rt.range == nullptr && (rt.range = builtin(builtins.get(), "range")) == nullptr) return false;
  // The looked-up objects are released at once; this only checks that each name resolves in
  // builtins.
  for (const char* b : {"IndexError", "TypeError", "ValueError", "MemoryError"})
    if (!Ref::steal(builtin(builtins.get(), b))) return false;

  if (!pin_simd_from_environment()) return false;
  if (!prepare_functions()) return false;
  if (!ready_internal_types() || !ready_row_view_type()) return false;
  if (!import_types()) return false;
  // Needs the types readied at the step above and the collections.abc import to succeed.
  if (!register_as_sequence({row_view_type(), internal_types().array})) return false;

  Ref numpy = Ref::steal(PyImport_ImportModule("numpy"));
  if (!numpy || PyModule_AddObjectRef(module, "np", numpy.get()) < 0) return false;
  if (PyModule_AddStringConstant(module, "__version__", VIROVED_VERSION) < 0) return false;
  // && stops at the first failure, so the Python-level functions are copied only once the C and
  // SIMD functions are in place.
  return add_functions(module) && add_simd_functions(module) && add_python_functions(module);
}

int exec(PyObject* module) {
  if (initialised) {
    if (module == the_module) return 0;
    PyErr_SetString(PyExc_RuntimeError,
                    "Module 'tavoogl' has already been imported. Re-initialisation is not supported.");
    return -1;
  }
  if (initialise(module)) {
    initialised = true;
    return 0;
  }
  // Makes sure an exception is set even when initialise returned false without one, then adds a
  // traceback entry pointing at module initialisation.
  if (!PyErr_Occurred()) PyErr_SetString(PyExc_ImportError, "init tavoogl");
  if (Ref code = Ref::steal(reinterpret_cast<PyObject*>(PyCode_NewEmpty("ViroVED", "init tavoogl", 1))))
    add_traceback(code.get(), PyModule_GetDict(module));
  // initialised stays false, so with the_module cleared the next import goes through create and
  // initialise from scratch.
  if (module == the_module) Py_CLEAR(the_module);  // a later import starts again
  return -1;
}

PyModuleDef_Slot slots[] = {
    {Py_mod_create, reinterpret_cast<void*>(create)},
    {Py_mod_exec, reinterpret_cast<void*>(exec)},
    {0, nullptr},
};

// m_size is 0, so the module has no per-module state; all start-up state lives in this file's
// statics.
PyModuleDef definition = {
    PyModuleDef_HEAD_INIT,
    "viroved",
    "Draws 2-D raster grids held in NumPy arrays into the current OpenGL context,\n"
    "one filled quad per visited cell, coloured directly or through a palette.",
    0,
    nullptr,
    slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace
}  // namespace viroved

// Multi-phase init: this returns the definition, and the import system then calls create and exec
// through the slots.
PyMODINIT_FUNC PyInit_viroved(void) { return PyModuleDef_Init(&viroved::definition); }
