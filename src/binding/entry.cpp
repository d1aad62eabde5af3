// Binding and conversion.
//
// Binding follows a fixed order so that the first problem reported is always
// the same one: positional count, then each parameter in declaration order
// taking the first keyword that names it (names matched by identity first,
// then by equality), then leftover keywords in the caller's order. A keyword
// counts as used once it has bound a parameter, however many it bound (a
// str subclass may compare equal to several names). Binding allocates
// nothing.
//
// Functions whose parameters are all required bind by the drawing
// functions' rules and messages; functions with keyword-only or defaulted
// parameters bind as a Python function of the same signature would.
#include "binding/entry.hpp"

#include <algorithm>
#include <cassert>

#include "binding/convert.hpp"
#include "binding/notes.hpp"
#include "binding/traceback.hpp"

namespace viroved {
namespace {

// "addme() takes exactly 13 positional arguments (12 given)"
[[gnu::cold]] bool wrong_count(const Function& f, Py_ssize_t expected, Py_ssize_t given) noexcept {
  PyErr_Format(PyExc_TypeError, "%.200s() takes exactly %zd positional arguments (%zd given)", f.name, expected, given);
  return false;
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

// The keywords that bound a parameter, each counted once.
class TakenKeywords {
 public:
  void add(Py_ssize_t k) noexcept {
    if (!contains(k)) keys_[count_++] = k;
  }
  bool contains(Py_ssize_t k) const noexcept { return std::find(keys_, keys_ + count_, k) != keys_ + count_; }
  Py_ssize_t count() const noexcept { return static_cast<Py_ssize_t>(count_); }
  // The first keyword of the call that bound nothing; there is one when
  // fewer keywords were taken than given.
  Py_ssize_t first_unused() const noexcept {
    Py_ssize_t k = 0;
    while (contains(k)) ++k;
    return k;
  }

 private:
  Py_ssize_t keys_[kMaxParams];
  std::size_t count_ = 0;
};

// Reports keyword `k`, which bound no parameter: not a string, a second
// value for a positional parameter, or no parameter's name.
[[gnu::cold]] bool bad_keyword(const EntryRecord& r, PyObject* kwnames, Py_ssize_t k, Py_ssize_t nargs,
                               bool python_rules) noexcept {
  const char* name = r.function->name;
  PyObject* key = PyTuple_GET_ITEM(kwnames, k);
  if (!PyUnicode_Check(key)) {
    PyErr_Format(PyExc_TypeError, "%.200s() keywords must be strings", name);
    return false;
  }
  for (Py_ssize_t p = 0; p < nargs; ++p) {
    const int same = same_name(key, r.names[p]);
    if (same < 0) return false;
    if (same > 0) {
      if (python_rules)
        PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%U' (pos %zd)", name, r.names[p], p + 1);
      else
        PyErr_Format(PyExc_TypeError, "%s() got multiple values for keyword argument '%U'", name, key);
      return false;
    }
  }
  PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", name, key);
  return false;
}

// The drawing functions' rules: every parameter required.
bool bind_all_required(const EntryRecord& r, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                       PyObject** bound) noexcept {
  const auto n = static_cast<Py_ssize_t>(r.function->params->count);
  const Py_ssize_t nkw = kwnames != nullptr ? PyTuple_GET_SIZE(kwnames) : 0;
  if (nkw == 0 ? nargs != n : nargs > n) return wrong_count(*r.function, n, nargs);
  for (Py_ssize_t p = 0; p < nargs; ++p) bound[p] = args[p];
  if (nkw == 0) return true;

  TakenKeywords taken;
  for (Py_ssize_t p = nargs; p < n; ++p) {
    const Py_ssize_t k = find_keyword(kwnames, nkw, r.names[p]);
    if (k == -2) return false;
    if (k < 0) return wrong_count(*r.function, n, p);
    bound[p] = args[nargs + k];
    taken.add(k);
  }
  if (taken.count() == nkw) return true;
  return bad_keyword(r, kwnames, taken.first_unused(), nargs, false);
}

// "rgba() takes at most 3 positional arguments (4 given)"
[[gnu::cold]] bool too_many_positional(const Function& f, Py_ssize_t most, Py_ssize_t given) noexcept {
  PyErr_Format(PyExc_TypeError, "%.200s() takes at most %zd positional argument%s (%zd given)", f.name, most,
               most == 1 ? "" : "s", given);
  return false;
}

// "rgba() missing required argument 'values' (pos 3)"
[[gnu::cold]] bool missing(const Function& f, const Parameter& p, std::size_t position) noexcept {
  if (p.keyword_only)
    PyErr_Format(PyExc_TypeError, "%.200s() missing required keyword-only argument '%s'", f.name, p.name);
  else
    PyErr_Format(PyExc_TypeError, "%.200s() missing required argument '%s' (pos %zu)", f.name, p.name, position + 1);
  return false;
}

// As a Python function of the same signature binds; parameters left out
// stay null and keep their defaults.
bool bind_python(const EntryRecord& r, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                 PyObject** bound) noexcept {
  const Signature& params = *r.function->params;
  const auto n = static_cast<Py_ssize_t>(params.count);
  const auto positional = static_cast<Py_ssize_t>(params.positional());
  const Py_ssize_t nkw = kwnames != nullptr ? PyTuple_GET_SIZE(kwnames) : 0;
  if (nargs > positional) return too_many_positional(*r.function, positional, nargs);
  for (Py_ssize_t p = 0; p < nargs; ++p) bound[p] = args[p];
  TakenKeywords taken;
  for (Py_ssize_t p = nargs; p < n; ++p) {
    const Py_ssize_t k = nkw > 0 ? find_keyword(kwnames, nkw, r.names[p]) : -1;
    if (k == -2) return false;
    if (k < 0) {
      if (params.items[p].required()) return missing(*r.function, params.items[p], p);
      bound[p] = nullptr;
      continue;
    }
    bound[p] = args[nargs + k];
    taken.add(k);
  }
  if (taken.count() == nkw) return true;
  return bad_keyword(r, kwnames, taken.first_unused(), nargs, true);
}

// The drawing functions' kinds make up most of an empty call: their
// converters' bodies run here without a call.
[[gnu::always_inline]] inline bool convert(const Parameter& p, PyObject* o, char* member, const Function& f) noexcept {
  if (p.convert == kinds::real) return to_double(o, *reinterpret_cast<double*>(member));
  if (p.convert == kinds::drawing_int) return to_int(o, *reinterpret_cast<int*>(member));
  if (p.convert == kinds::array)
    return reinterpret_cast<ArrayView*>(member)->acquire(o, p.name, *p.element, p.ndim, p.writable);
  return p.convert(p, o, member, f);
}

// Converts every bound argument into the struct at `arguments`. With
// `LeftOut`, a null argument is a parameter the call left out, which keeps
// its default.
template <bool LeftOut>
bool convert_each(const EntryRecord& r, PyObject* const* bound, char* arguments) noexcept {
  const Function& f = *r.function;
  const std::span<const Parameter> params = f.params->view();
  for (std::size_t p = 0; p < params.size(); ++p) {
    if (LeftOut && bound[p] == nullptr) continue;
    if (!convert(params[p], bound[p], arguments + r.offsets[p], f)) [[unlikely]] {
      assert(PyErr_Occurred());
      note_conversion(f, params[p], bound[p]);
      add_traceback(r.code, r.globals);
      return false;
    }
  }
  return true;
}

[[gnu::cold]] bool binding_failed(const EntryRecord& r, Py_ssize_t nargs, PyObject* kwnames) noexcept {
  assert(PyErr_Occurred());
  note_binding(*r.function, r.names, nargs, kwnames);
  add_traceback(r.code, r.globals);
  return false;
}

}  // namespace

bool take_arguments(const EntryRecord& r, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames,
                    char* arguments) noexcept {
  PyObject* bound[kMaxParams];
  const Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
  if (r.python_rules) {
    if (!bind_python(r, args, nargs, kwnames, bound)) return binding_failed(r, nargs, kwnames);
    return convert_each<true>(r, bound, arguments);
  }
  if (!bind_all_required(r, args, nargs, kwnames, bound)) return binding_failed(r, nargs, kwnames);
  return convert_each<false>(r, bound, arguments);
}

void body_failed(const EntryRecord& r) noexcept {
  assert(PyErr_Occurred());
  add_traceback(r.code, r.globals);  // the failing step
  add_traceback(r.code, r.globals);  // the function
}

}  // namespace viroved
