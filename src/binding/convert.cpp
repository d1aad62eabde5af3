// Integer conversions. An int (or int subclass) is taken by value; anything
// else goes through its type's __int__, so floats truncate toward zero. The
// ranges are those of a 32-bit C long, whatever this platform's long is.
#include "binding/convert.hpp"

#include <climits>

#include "binding/ref.hpp"

namespace viroved {
namespace {

constexpr const char kLongOverflow[] = "Python int too large to convert to C long";
constexpr const char kULongOverflow[] = "Python int too large to convert to C unsigned long";

// A new reference to `o` as an int, through __int__ when it is not one.
[[gnu::cold]] PyObject* via_int_method(PyObject* o) noexcept {
  PyNumberMethods* number = Py_TYPE(o)->tp_as_number;
  if (number == nullptr || number->nb_int == nullptr) {
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_TypeError, "an integer is required");
    return nullptr;
  }
  Ref result = Ref::steal(number->nb_int(o));
  if (!result || PyLong_CheckExact(result.get())) return result.release();
  if (!PyLong_Check(result.get())) {
    PyErr_Format(PyExc_TypeError, "__int__ returned non-int (type %.200s)", Py_TYPE(result.get())->tp_name);
    return nullptr;
  }
  if (PyErr_WarnFormat(PyExc_DeprecationWarning, 1,
                       "__int__ returned non-int (type %.200s).  The ability to return an instance of a strict "
                       "subclass of int is deprecated, and may be removed in a future version of Python.",
                       Py_TYPE(result.get())->tp_name) < 0)
    return nullptr;
  return result.release();
}

// "Python int too large to convert to C long", "... C unsigned long",
// "can't convert negative value to npy_uint8", "value too large to convert to npy_uint8"
[[gnu::cold]] bool overflow(const char* message) noexcept {
  PyErr_SetString(PyExc_OverflowError, message);
  return false;
}

}  // namespace

// Everything but an int within range: other objects, overflow, errors.
bool to_int_slow(PyObject* o, int& out) noexcept {
  Ref converted;
  if (!PyLong_Check(o)) {
    converted = Ref::steal(via_int_method(o));
    if (!converted) return false;
    o = converted.get();
  }
  const long v = PyLong_AsLong(o);
  if (v == -1 && PyErr_Occurred()) return false;
  if (v < INT_MIN || v > INT_MAX) return overflow(kLongOverflow);
  out = static_cast<int>(v);
  return true;
}

bool to_uint8(PyObject* o, std::uint8_t& out) noexcept {
  Ref converted;
  if (!PyLong_Check(o)) {
    converted = Ref::steal(via_int_method(o));
    if (!converted) return false;
    o = converted.get();
  }
  int sign = 0;
  const long v = PyLong_AsLongAndOverflow(o, &sign);
  if (sign == 0 && v == -1 && PyErr_Occurred()) return false;
  if (sign < 0 || (sign == 0 && v < 0)) return overflow("can't convert negative value to npy_uint8");
  if (sign > 0 || v > 0xFFFFFFFFL) return overflow(kULongOverflow);
  if (v > 0xFF) return overflow("value too large to convert to npy_uint8");
  out = static_cast<std::uint8_t>(v);
  return true;
}

}  // namespace viroved
