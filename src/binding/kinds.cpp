// The converters, one per kind, and the fixes their notes suggest. Each
// writes the member it is given, as the row's kind says it is typed.
#include "binding/kinds.hpp"

#include <string_view>

#include "binding/convert.hpp"
#include "binding/signature.hpp"

namespace viroved::kinds {
namespace {

// Reinterprets the untyped member pointer as the type the row's kind was chosen for. The caller
// must pass a member of exactly that type.
template <class T>
T& as(void* member) noexcept {
  return *static_cast<T*>(member);
}

// "rgba() argument 'origin' must be str, not int"
[[gnu::cold]] bool not_a_name(PyObject* o, const Parameter& p, const Function& f) noexcept {
  // Raises TypeError naming the function, the parameter and the given type, with the type name cut
  // at 200 bytes. It returns false so that a converter can return it directly.
  PyErr_Format(PyExc_TypeError, "%s() argument '%s' must be str, not %.200s", f.name, p.name, Py_TYPE(o)->tp_name);
  return false;
}

// 'lower' or 'upper'; 'Horn', 'Zevenbergen' or 'ZevenbergenThorne'
std::string listed(const Parameter& p, const char* last_joint) {
  // Quotes each choice and puts `last_joint` before the last one. For 'a', 'b', 'c', k=1 adds a
  // comma since 2 != 3 and k=2 adds the joint, giving 'a', 'b' or 'c'. One choice gets no joint,
  // and no choices give an empty string.
  std::string text;
  for (std::size_t k = 0; k < p.choices.size(); ++k) {
    if (k > 0) text += k + 1 == p.choices.size() ? last_joint : ", ";
    text.append("'").append(p.choices[k]).append("'");
  }
  return text;
}

// "rgba() argument 'origin' must be 'lower' or 'upper', not 'left'"
[[gnu::cold]] bool unknown_name(PyObject* o, const Parameter& p, const Function& f) noexcept {
  // Raises ValueError, with the given object shown by its repr (%R) after the accepted names.
  PyErr_Format(PyExc_ValueError, "%s() argument '%s' must be %s, not %R", f.name, p.name, listed(p, " or ").c_str(), o);
  return false;
}

}  // namespace

bool real(const Parameter&, PyObject* o, void* m, const Function&) noexcept { return to_double(o, as<double>(m)); }

bool single(const Parameter&, PyObject* o, void* m, const Function&) noexcept {
  // Accepts whatever to_double accepts, then narrows the result to float.
  double d;
  if (!to_double(o, d)) return false;
  as<float>(m) = static_cast<float>(d);
  return true;
}

bool drawing_int(const Parameter&, PyObject* o, void* m, const Function&) noexcept { return to_int(o, as<int>(m)); }

bool byte(const Parameter&, PyObject* o, void* m, const Function&) noexcept { return to_uint8(o, as<std::uint8_t>(m)); }

bool array(const Parameter& p, PyObject* o, void* m, const Function&) noexcept {
  return as<ArrayView>(m).acquire(o, p.name, *p.element, p.ndim, p.writable);
}

bool flag(const Parameter&, PyObject* o, void* m, const Function&) noexcept {
  // PyObject_IsTrue gives 1, 0, or -1 on error. An error leaves the member false and reports
  // failure.
  const int truth = PyObject_IsTrue(o);
  as<bool>(m) = truth > 0;
  return truth >= 0;
}

bool maybe_real(const Parameter&, PyObject* o, void* m, const Function&) noexcept {
  // None leaves the member as it was.
  if (o == Py_None) return true;
  double d;
  if (!to_double(o, d)) return false;
  as<std::optional<double>>(m) = d;
  return true;
}

bool maybe_index(const Parameter&, PyObject* o, void* m, const Function&) noexcept {
  if (o == Py_None) return true;
  int v;
  if (!to_index(o, v)) return false;
  as<std::optional<int>>(m) = v;
  return true;
}

bool indices(const Parameter& p, PyObject* o, void* m, const Function& f) noexcept {
  Numbers<int>& n = as<Numbers<int>>(m);
  // None is accepted only for an optional parameter, which leaves `given` false; for a required
  // one, None goes on to to_indices. `given` takes the conversion's result, so it stays false when
  // the conversion fails.
  if (o == Py_None && !p.required()) return true;
  return n.given = to_indices(o, p.ndim, n.v.data(), f.name, p.name);
}

bool reals(const Parameter& p, PyObject* o, void* m, const Function& f) noexcept {
  Numbers<double>& n = as<Numbers<double>>(m);
  if (o == Py_None && !p.required()) return true;
  return n.given = to_reals(o, p.ndim, n.v.data(), f.name, p.name);
}

bool index(const Parameter&, PyObject* o, void* m, const Function&) noexcept { return to_index(o, as<int>(m)); }

bool grid(const Parameter& p, PyObject* o, void* m, const Function& f) noexcept {
  if (o == Py_None && !p.required()) return true;  // an optional grid left out
  return as<ArrayView>(m).acquire_grid(o, f.name, p.name, p.ndim, *p.types);
}

bool pixel_type(const Parameter& p, PyObject* o, void* m, const Function& f) noexcept {
  if (o == Py_None) return true;  // the default, as NumPy's functions take dtype=None
  return to_pixel_type(o, as<PixelType>(m), f.name, p.name);
}

bool filled(const Parameter& p, PyObject* o, void* m, const Function& f) noexcept {
  return as<ArrayView>(m).acquire_filled(o, f.name, p.name);
}

// Only str is accepted. The member becomes the position of the exact, case-sensitive match in
// p.choices, so with 'lower', 'upper' the argument 'upper' stores 1.
bool choice(const Parameter& p, PyObject* o, void* m, const Function& f) noexcept {
  if (!PyUnicode_Check(o)) return not_a_name(o, p, f);
  for (std::size_t k = 0; k < p.choices.size(); ++k) {
    if (PyUnicode_CompareWithASCIIString(o, p.choices[k]) == 0) {
      as<int>(m) = static_cast<int>(k);
      return true;
    }
  }
  return unknown_name(o, p, f);
}

// Picks one fix in order. An object that is no array gets numpy.asarray with the element dtype. An
// array with a different number of dimensions is told the count it needs. A read-only array gets
// copy-on-write advice. Any other array gets the asarray conversion, to be done once.
void advise_array(const Parameter& p, int ndim, bool writable, std::string& note) {
  const std::string convert = std::string("numpy.asarray(") + p.name + ", numpy." + dtype_name(*p.element) + ")";
  if (ndim < 0)
    note += " Pass a NumPy array: " + convert + ".";
  else if (ndim != p.ndim)
    note.append(" Pass a ").append(std::to_string(p.ndim)).append("-D array (index or reshape this one).");
  else if (!writable)
    note +=
        " Open a memory map with mode='c' (copy-on-write: nothing is copied until written), or use "
        "viroved.rgba, which reads read-only arrays.";
  else
    note += " Convert it once with " + convert + ".";
}

// Ignores the array details and lists the accepted names.
void advise_choice(const Parameter& p, int, bool, std::string& note) { note += " Pass " + listed(p, " or ") + "."; }

}  // namespace viroved::kinds
