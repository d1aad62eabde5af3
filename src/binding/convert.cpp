// Conversions beyond a plain float. The drawing functions' ints: an int (or
// int subclass) is taken by value, anything else goes through its type's
// __int__, so floats truncate toward zero, within the ranges of a 32-bit C
// long whatever this platform's long is. The newer functions follow Python's
// own conventions: ints by __index__, N numbers from one sequence, and the
// pixel type from anything numpy.dtype() takes.
#include "binding/convert.hpp"

#define PY_ARRAY_UNIQUE_SYMBOL viroved_ARRAY_API
#define NO_IMPORT_ARRAY
#include <numpy/arrayobject.h>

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

bool to_index(PyObject* o, int& out) noexcept {
  Ref index = Ref::steal(PyNumber_Index(o));
  if (!index) return false;
  int overflow = 0;
  const long v = PyLong_AsLongAndOverflow(index.get(), &overflow);
  if (v == -1 && PyErr_Occurred()) return false;
  if (overflow != 0 || v < INT_MIN || v > INT_MAX) {
    PyErr_SetString(PyExc_OverflowError, "Python int too large to convert to C int");
    return false;
  }
  out = static_cast<int>(v);
  return true;
}

namespace {

// "view_block() argument 'view' must be a sequence of 4 numbers, not int"
// "view_block() argument 'view' must hold 4 numbers, not 3"
[[gnu::cold]] bool not_numbers(PyObject* o, int count, const char* function, const char* param) noexcept {
  PyErr_Format(PyExc_TypeError, "%s() argument '%s' must be a sequence of %d numbers, not %.200s", function, param,
               count, Py_TYPE(o)->tp_name);
  return false;
}

template <class T, class Convert>
bool to_numbers(PyObject* o, int count, T* out, const char* function, const char* param, Convert convert) noexcept {
  if (!PySequence_Check(o) || PyUnicode_Check(o) || PyBytes_Check(o)) return not_numbers(o, count, function, param);
  Ref items = Ref::steal(PySequence_Fast(o, ""));
  if (!items) {
    // A sequence that cannot be iterated (a 0-d array): PySequence_Fast's
    // TypeError carries no text of its own, so say what was expected.
    if (PyErr_ExceptionMatches(PyExc_TypeError)) {
      PyErr_Clear();
      return not_numbers(o, count, function, param);
    }
    return false;
  }
  const Py_ssize_t n = PySequence_Fast_GET_SIZE(items.get());
  if (n != count) {
    PyErr_Format(PyExc_TypeError, "%s() argument '%s' must hold %d numbers, not %zd", function, param, count, n);
    return false;
  }
  for (Py_ssize_t k = 0; k < n; ++k)
    if (!convert(PySequence_Fast_GET_ITEM(items.get(), k), out[k])) return false;
  return true;
}

}  // namespace

bool to_indices(PyObject* o, int count, int* out, const char* function, const char* param) noexcept {
  return to_numbers(o, count, out, function, param, [](PyObject* item, int& v) { return to_index(item, v); });
}

bool to_reals(PyObject* o, int count, double* out, const char* function, const char* param) noexcept {
  return to_numbers(o, count, out, function, param, [](PyObject* item, double& v) { return to_double(item, v); });
}

namespace {

// "rgba() argument 'dtype' must be numpy.uint8 or numpy.float32, not float64"
[[gnu::cold]] bool not_a_pixel_type(PyArray_Descr* d, const char* function, const char* param) noexcept {
  PyErr_Format(PyExc_ValueError, "%s() argument '%s' must be numpy.uint8 or numpy.float32, not %S", function, param,
               reinterpret_cast<PyObject*>(d));
  return false;
}

}  // namespace

bool to_pixel_type(PyObject* o, PixelType& out, const char* function, const char* param) noexcept {
  PyArray_Descr* d = nullptr;
  if (!PyArray_DescrConverter(o, &d)) return false;
  Ref owner = Ref::steal(reinterpret_cast<PyObject*>(d));
  if (!PyArray_ISNBO(d->byteorder)) return not_a_pixel_type(d, function, param);
  if (d->type_num == NPY_UBYTE) {
    out = PixelType::UInt8;
  } else if (d->type_num == NPY_FLOAT) {
    out = PixelType::Float32;
  } else {
    return not_a_pixel_type(d, function, param);
  }
  return true;
}

}  // namespace viroved
