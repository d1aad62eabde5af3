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
[[gnu::cold]] bool missing(const Function& f, const Param& p, std::size_t position) noexcept {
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
  const ParamList& params = *r.function->params;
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

// The kinds of the functions beyond the drawing ones, out of line so that
// the drawing functions' conversions stay small enough to inline.
[[gnu::noinline]] bool convert_beyond(const Param& p, PyObject* o, Arguments& a, const Function& f) noexcept {
  switch (p.kind) {
    case Kind::Flag: {
      const int truth = PyObject_IsTrue(o);
      a.*p.flag = truth > 0;
      return truth >= 0;
    }
    case Kind::MaybeReal: {
      if (o == Py_None) return true;
      double d;
      if (!to_double(o, d)) return false;
      a.*p.maybe_real = d;
      return true;
    }
    case Kind::MaybeIndex: {
      if (o == Py_None) return true;
      int v;
      if (!to_index(o, v)) return false;
      a.*p.maybe_index = v;
      return true;
    }
    case Kind::Indices: {
      Numbers<int>& n = a.*p.indices;
      if (o == Py_None && !p.required()) return true;
      return n.given = to_indices(o, p.ndim, n.v.data(), f.name, p.name);
    }
    case Kind::Reals: {
      Numbers<double>& n = a.*p.reals;
      if (o == Py_None && !p.required()) return true;
      return n.given = to_reals(o, p.ndim, n.v.data(), f.name, p.name);
    }
    case Kind::Index:
      return to_index(o, a.*p.i32);
    case Kind::AnyGrid:
      return (a.*p.view).acquire_grid(o, f.name, p.name, p.ndim);
    case Kind::Pixels:
      return to_pixel_type(o, a.*p.pixels, f.name, p.name);
    case Kind::Filled:
      return (a.*p.view).acquire_filled(o, f.name, p.name);
    case Kind::Choice:
      return to_choice(o, p.choices, a.*p.i32, f.name, p.name);
    default:
      return false;
  }
}

[[gnu::always_inline]] inline bool convert(const Param& p, PyObject* o, Arguments& a, const Function& f) noexcept {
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
      return (a.*p.view).acquire(o, p.name, *p.element, p.ndim, p.writable);
    default:
      return convert_beyond(p, o, a, f);
  }
}

// Converts every bound argument into `a`. With `LeftOut`, a null argument
// is a parameter the call left out, which keeps its default.
template <bool LeftOut>
bool convert_all(const Function& f, PyObject* const* bound, Arguments& a) noexcept {
  const std::span<const Param> params = f.params->view();
  for (std::size_t p = 0; p < params.size(); ++p) {
    if (LeftOut && bound[p] == nullptr) continue;
    if (!convert(params[p], bound[p], a, f)) [[unlikely]] {
      assert(PyErr_Occurred());
      note_conversion(f, params[p], bound[p]);
      return false;
    }
  }
  return true;
}

}  // namespace

PyObject* enter(const EntryRecord& r, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) noexcept {
  PyObject* bound[kMaxParams];
  const Function& f = *r.function;
  const Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
  const bool ok =
      r.python_rules ? bind_python(r, args, nargs, kwnames, bound) : bind_all_required(r, args, nargs, kwnames, bound);
  if (!ok) {
    assert(PyErr_Occurred());
    note_binding(f, r.names, nargs, kwnames);
    add_traceback(r.code, r.globals);
    return nullptr;
  }
  Arguments a;
  const bool converted = r.python_rules ? convert_all<true>(f, bound, a) : convert_all<false>(f, bound, a);
  if (!converted) [[unlikely]] {
    add_traceback(r.code, r.globals);
    return nullptr;
  }
  PyObject* result = f.body(a, f);
  if (result == nullptr) {
    assert(PyErr_Occurred());
    add_traceback(r.code, r.globals);  // the failing step
    add_traceback(r.code, r.globals);  // the function
  }
  return result;
}

}  // namespace viroved
