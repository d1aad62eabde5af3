// simd_target(), simd_targets(), VIROVED_SIMD: the kernel's targets by
// Highway's names, best first.
#include "top/simd.hpp"

#include <cstdlib>
#include <string>

#include "binding/ref.hpp"
#include "colour/kernel.hpp"

namespace viroved {
namespace {

// Joins kernel::targets() with ", " for the error messages below. For example, the targets AVX2
// and SSE4 give "AVX2, SSE4", and an empty list gives an empty string.
std::string available() {
  std::string names;
  for (const std::string& n : kernel::targets()) names += (names.empty() ? "" : ", ") + n;
  return names;
}

// Returns the name kernel::target() reports as a new str. Both arguments are unused because the
// method is registered as METH_NOARGS.
PyObject* simd_target(PyObject*, PyObject*) noexcept { return PyUnicode_FromString(kernel::target().c_str()); }

// Builds a list the length of kernel::targets() and fills it slot by slot, so the Python list
// keeps the kernel's order.
PyObject* simd_targets(PyObject*, PyObject*) noexcept {
  const auto& names = kernel::targets();
  Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(names.size())));
  if (!list) return nullptr;
  for (std::size_t k = 0; k < names.size(); ++k) {
    PyObject* name = PyUnicode_FromString(names[k].c_str());
    if (name == nullptr) return nullptr;
    // PyList_SET_ITEM takes over the new reference in name without adding one, and it writes into
    // a slot of the fresh list that is still empty.
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(k), name);
  }
  return list.release();
}

// The test suite runs the image path's tests once per target through this.
PyObject* pin_simd(PyObject*, PyObject* name) noexcept {
  // Only str is accepted. When PyUnicode_AsUTF8 fails on a str, it has already set an exception,
  // and the check below keeps that exception instead of replacing it with the TypeError.
  const char* text = PyUnicode_Check(name) ? PyUnicode_AsUTF8(name) : nullptr;
  if (text == nullptr) {
    if (!PyErr_Occurred())
      PyErr_Format(PyExc_TypeError, "_pin_simd() argument must be str, not %.200s", Py_TYPE(name)->tp_name);
    return nullptr;
  }
  // A name that kernel::pin refuses raises ValueError. The message shows the name's repr (via %R)
  // and the targets listed by available().
  if (!kernel::pin(text)) {
    PyErr_Format(PyExc_ValueError, "_pin_simd(): %R is not one of this processor's targets: %s", name,
                 available().c_str());
    return nullptr;
  }
  Py_RETURN_NONE;
}

// This table is handed to PyModule_AddFunctions, and the all-null entry ends it. In each
// docstring, the "name(...)\n--\n\n" prefix is CPython's form for a text signature.
PyMethodDef methods[] = {
    {"simd_target", simd_target, METH_NOARGS,
     "simd_target()\n--\n\nThe name of the SIMD target rgba() colours with (Highway's name, e.g. 'AVX3' or\n"
     "'AVX2'): the best of simd_targets(), or the one VIROVED_SIMD pinned at import."},
    {"simd_targets", simd_targets, METH_NOARGS,
     "simd_targets()\n--\n\nThe SIMD targets this processor can run rgba() on, best first (Highway's names);\n"
     "VIROVED_SIMD=NAME in the environment at import pins one of them."},
    {"_pin_simd", pin_simd, METH_O, "_pin_simd(name)\n--\n\nPins a SIMD target by name (for the test suite)."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// Returns true when VIROVED_SIMD is unset or empty, so nothing is pinned, or when kernel::pin
// accepts its value. Otherwise it sets ImportError and returns false, so the caller can fail the
// import.
bool pin_simd_from_environment() noexcept {
  const char* wanted = std::getenv("VIROVED_SIMD");
  if (wanted == nullptr || *wanted == '\0') return true;
  if (kernel::pin(wanted)) return true;
  // "VIROVED_SIMD is 'AVX9', which this processor cannot run; it runs: AVX2, SSE4, SSSE3, SCALAR"
  PyErr_Format(PyExc_ImportError, "VIROVED_SIMD is '%s', which this processor cannot run; it runs: %s", wanted,
               available().c_str());
  return false;
}

// PyModule_AddFunctions returns 0 on success. Any other result leaves an exception set, and this
// function then returns false.
bool add_simd_functions(PyObject* module) noexcept { return PyModule_AddFunctions(module, methods) == 0; }

}  // namespace viroved
