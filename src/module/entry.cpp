// Binding and conversion.
//
// Binding follows a fixed order so that the first problem reported is always
// the same one: positional count, then each parameter in declaration order
// taking its keyword (names matched by identity first, then by equality),
// then leftover keywords in the caller's order. Binding allocates nothing.
#include "module/entry.hpp"

#include <algorithm>

#include "module/convert.hpp"
#include "module/traceback.hpp"

namespace viroved {
namespace {

[[gnu::cold]] PyObject* wrong_count(const Function& f, Py_ssize_t expected, Py_ssize_t given) noexcept {
  PyErr_Format(PyExc_TypeError, "%.200s() takes %.8s %zd positional argument%.1s (%zd given)", f.name, "exactly",
               expected, "s", given);
  return nullptr;
}

// 1 when keyword `key` names the parameter `name`, 0 when not, -1 on error.
int same_name(PyObject* key, PyObject* name) noexcept {
  if (key == name) return 1;
  if (PyUnicode_CheckExact(key) && PyUnicode_CheckExact(name))
    return PyUnicode_GET_LENGTH(key) == PyUnicode_GET_LENGTH(name) && PyUnicode_Compare(key, name) == 0;
  return PyObject_RichCompareBool(key, name, Py_EQ);
}

// Index in `kwnames` of the keyword naming `name`, -1 if none, -2 on error.
Py_ssize_t find_keyword(PyObject* kwnames, Py_ssize_t nkw, PyObject* name) noexcept {
  for (Py_ssize_t k = 0; k < nkw; ++k)
    if (PyTuple_GET_ITEM(kwnames, k) == name) return k;
  for (Py_ssize_t k = 0; k < nkw; ++k) {
    const int same = same_name(PyTuple_GET_ITEM(kwnames, k), name);
    if (same != 0) return same > 0 ? k : -2;
  }
  return -1;
}

// Reports the first keyword of the call that bound no parameter.
[[gnu::cold]] PyObject* bad_keyword(const EntryRecord& r, PyObject* kwnames, Py_ssize_t nargs,
                                    std::span<const Py_ssize_t> taken) noexcept {
  const char* name = r.function->name;
  for (Py_ssize_t k = 0; k < PyTuple_GET_SIZE(kwnames); ++k) {
    if (std::find(taken.begin(), taken.end(), k) != taken.end()) continue;
    PyObject* key = PyTuple_GET_ITEM(kwnames, k);
    if (!PyUnicode_Check(key)) {
      PyErr_Format(PyExc_TypeError, "%.200s() keywords must be strings", name);
      return nullptr;
    }
    for (Py_ssize_t p = 0; p < nargs; ++p) {
      const int same = same_name(key, r.names[p]);
      if (same < 0) return nullptr;
      if (same > 0) {
        PyErr_Format(PyExc_TypeError, "%s() got multiple values for keyword argument '%U'", name, key);
        return nullptr;
      }
    }
    PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", name, key);
    return nullptr;
  }
  return nullptr;
}

// Binds every parameter to an argument object (borrowed) or fails.
bool bind(const EntryRecord& r, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
          PyObject** bound) noexcept {
  const auto n = static_cast<Py_ssize_t>(r.function->params->count);
  const Py_ssize_t nkw = kwnames != nullptr ? PyTuple_GET_SIZE(kwnames) : 0;
  if (nkw == 0 ? nargs != n : nargs > n) return wrong_count(*r.function, n, nargs);
  for (Py_ssize_t p = 0; p < nargs; ++p) bound[p] = args[p];
  if (nkw == 0) return true;

  Py_ssize_t taken[kMaxParams];  // keywords that bound a parameter
  std::size_t used = 0;
  for (Py_ssize_t p = nargs; p < n; ++p) {
    const Py_ssize_t k = find_keyword(kwnames, nkw, r.names[p]);
    if (k == -2) return false;
    if (k < 0) return wrong_count(*r.function, n, p);
    bound[p] = args[nargs + k];
    taken[used++] = k;
  }
  if (static_cast<Py_ssize_t>(used) == nkw) return true;
  bad_keyword(r, kwnames, nargs, {taken, used});
  return false;
}

bool convert(const Param& p, PyObject* o, Arguments& a) noexcept {
  switch (p.kind) {
    case Kind::Double:
      return to_double(o, a.*p.f64);
    case Kind::Single: {
      double d;
      if (!to_double(o, d)) return false;
      a.*p.f32 = static_cast<float>(d);
      return true;
    }
    case Kind::Int:
      return to_int(o, a.*p.i32);
    case Kind::UInt8:
      return to_uint8(o, a.*p.u8);
    case Kind::Array:
      return (a.*p.view).acquire(o, *p.element, p.ndim);
  }
  return false;
}

}  // namespace

PyObject* enter(const EntryRecord& r, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) noexcept {
  PyObject* bound[kMaxParams];
  if (!bind(r, args, PyVectorcall_NARGS(nargsf), kwnames, bound)) {
    add_traceback(r.code, r.globals);
    return nullptr;
  }
  Arguments a;
  const std::span<const Param> params = r.function->params->view();
  for (std::size_t p = 0; p < params.size(); ++p) {
    if (!convert(params[p], bound[p], a)) {
      add_traceback(r.code, r.globals);
      return nullptr;
    }
  }
  PyObject* result = r.function->body(a, r.function->name);
  if (result == nullptr) {
    add_traceback(r.code, r.globals);  // the failing step
    add_traceback(r.code, r.globals);  // the function
  }
  return result;
}

}  // namespace viroved
