// Notes on binding and conversion failures (Python 3.11 and later).
//
// The exceptions themselves keep their type and text: callers may match
// them. What helps a reader comes as a note (BaseException.add_note): the
// function and parameter, what was expected and what was given, and the
// usual fix. Everything here runs only after a call has failed.
#include "binding/notes.hpp"

#include <cmath>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

#include "binding/ref.hpp"

namespace viroved {
namespace {

std::string utf8(PyObject* o) {
  if (o == nullptr) return {};
  Py_ssize_t n = 0;
  const char* s = PyUnicode_AsUTF8AndSize(o, &n);
  if (s == nullptr) PyErr_Clear();
  return s != nullptr ? std::string(s, static_cast<std::size_t>(n)) : std::string();
}

// Set while a note is composed on this thread. Composing calls into Python
// (attribute getters, difflib), which may call this module and fail again:
// that failure goes out without a note, so notes never nest.
thread_local bool composing = false;

class Composing {
 public:
  Composing() noexcept { composing = true; }
  Composing(const Composing&) = delete;
  Composing& operator=(const Composing&) = delete;
  ~Composing() { composing = false; }
};

// o.attribute, or null when looking it up fails (the error is cleared).
// Each attribute is looked up once: a getter may run any code, even a call
// that fails and wants a note of its own. (PyObject_HasAttrString would
// report errors as unraisable from 3.13 on.)
Ref attribute(PyObject* o, const char* name) {
  Ref value = Ref::steal(PyObject_GetAttrString(o, name));
  if (!value) PyErr_Clear();
  return value;
}

// str(o), or "" when o is null or str() fails.
std::string text_of(PyObject* o) {
  Ref text = o != nullptr ? Ref::steal(PyObject_Str(o)) : Ref();
  if (!text) PyErr_Clear();
  return utf8(text.get());
}

// repr(o), its middle left out past 60 characters; "" when repr() fails.
std::string shortened_repr(PyObject* o) {
  Ref r = Ref::steal(PyObject_Repr(o));
  if (!r) PyErr_Clear();
  const std::string text = utf8(r.get());
  return text.size() <= 60 ? text : text.substr(0, 40) + "..." + text.substr(text.size() - 17);
}

// "a list", "an int": the object's type with its article.
std::string a_type(PyObject* o) {
  const char* type = Py_TYPE(o)->tp_name;
  const bool vowel = std::string_view("aeiouAEIOU").find(type[0]) != std::string_view::npos;
  return std::string(vowel ? "an " : "a ") + type;
}

// An int too long to show: "about 1.0e+5000 (an int of 16610 bits)". The
// magnitude comes from its leading bits, so no decimal conversion is made
// (which takes time quadratic in the digits).
std::string long_int(PyObject* given) {
  const std::string type = a_type(given);
  Ref magnitude = PyLong_Check(given) ? Ref::steal(PyNumber_Absolute(given)) : Ref();
  Ref bits = magnitude ? Ref::steal(PyObject_CallMethod(magnitude.get(), "bit_length", nullptr)) : Ref();
  const long long n = bits ? PyLong_AsLongLong(bits.get()) : -1;
  const long long shift = n > 60 ? n - 60 : 0;
  Ref by = Ref::steal(PyLong_FromLongLong(shift));
  Ref leading = n >= 0 && by ? Ref::steal(PyNumber_Rshift(magnitude.get(), by.get())) : Ref();
  const double m = leading ? PyLong_AsDouble(leading.get()) : -1.0;
  Ref zero = Ref::steal(PyLong_FromLong(0));
  const bool negative = zero && PyObject_RichCompareBool(given, zero.get(), Py_LT) == 1;
  if (!(m > 0)) {
    PyErr_Clear();
    return type + " too long to show";
  }
  const double digits = std::log10(m) + static_cast<double>(shift) * std::log10(2.0);
  long long exponent = static_cast<long long>(std::floor(digits));
  // powl, not pow: glibc 2.29 gave the double pow a new symbol version, which
  // the wheels' manylinux tag does not allow.
  double mantissa =
      static_cast<double>(std::pow(10.0L, static_cast<long double>(digits - static_cast<double>(exponent))));
  if (mantissa >= 9.95) {  // would print as 10.0
    mantissa /= 10.0;
    ++exponent;
  }
  char text[64];
  std::snprintf(text, sizeof text, "about %s%.1fe+%lld (", negative ? "-" : "", mantissa, exponent);
  PyErr_Clear();
  return text + type + " of " + std::to_string(n) + " bits)";
}

// A keyword as ascii() shows a str: quoted, with escapes for what is not
// printable ASCII (a lone surrogate has no UTF-8 form at all).
std::string ascii_text(PyObject* key) {
  Ref exact = Ref::steal(PyUnicode_FromObject(key));  // str's own repr, not a subclass's
  Ref text = exact ? Ref::steal(PyObject_ASCII(exact.get())) : Ref();
  if (!text) PyErr_Clear();
  return utf8(text.get());
}

// What the call passed: "a read-only array of dtype float64, shape (50, 50)",
// "3000000000 (int)", "a list". `ndim` is the array's, -1 for other objects.
std::string describe(PyObject* given, int& ndim, bool& writable) {
  ndim = -1;
  writable = true;
  // A class (numpy.float64) holds the attributes of its instances, as descriptors.
  if (PyType_Check(given)) return std::string("the type ") + reinterpret_cast<PyTypeObject*>(given)->tp_name;
  Ref dtype = attribute(given, "dtype");
  Ref dims = dtype ? attribute(given, "ndim") : Ref();
  if (dtype && dims) {
    const long n = PyLong_AsLong(dims.get());
    if (n == -1) PyErr_Clear();
    ndim = static_cast<int>(n);
    Ref flags = attribute(given, "flags");
    Ref w = flags ? attribute(flags.get(), "writeable") : Ref();
    const int truth = w ? PyObject_IsTrue(w.get()) : 1;
    if (truth < 0) PyErr_Clear();
    writable = truth != 0;
    std::string text = writable ? "an array of dtype " : "a read-only array of dtype ";
    text += text_of(dtype.get());
    text += ", shape ";
    text += text_of(attribute(given, "shape").get());
    return text;
  }
  if (PyLong_Check(given) || PyFloat_Check(given)) {
    Ref r = Ref::steal(PyObject_Repr(given));
    if (!r) PyErr_Clear();  // an int beyond the interpreter's limit on decimal digits
    const std::string text = utf8(r.get());
    if (!text.empty() && text.size() <= 40) return text + " (" + Py_TYPE(given)->tp_name + ")";
    return long_int(given);
  }
  if (given == Py_None) return "None";
  return a_type(given);
}

// The exception being raised, set aside while a note is composed (which
// calls into Python) and put back, with the note, when this goes.
class HeldError {
 public:
  HeldError() noexcept {
    PyErr_Fetch(&type_, &value_, &traceback_);
    PyErr_NormalizeException(&type_, &value_, &traceback_);
    if (value_ != nullptr && traceback_ != nullptr) PyException_SetTraceback(value_, traceback_);
  }
  HeldError(const HeldError&) = delete;
  HeldError& operator=(const HeldError&) = delete;
  ~HeldError() { PyErr_Restore(type_, value_, traceback_); }

  // Adds `text` as a note; the exception stays as it is if that fails.
  void add_note(const std::string& text) noexcept {
    PyErr_Clear();  // whatever composing the note raised
    Ref note = Ref::steal(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
    Ref done = note && value_ != nullptr ? Ref::steal(PyObject_CallMethod(value_, "add_note", "O", note.get())) : Ref();
    if (!done) PyErr_Clear();
  }

 private:
  PyObject* type_ = nullptr;
  PyObject* value_ = nullptr;
  PyObject* traceback_ = nullptr;
};

// "parameter 'array' (the grid, a writable 2-D float32 array [i, j] ...)"
std::string expected_of(const Parameter& p) {
  std::string text = "parameter '";
  text += p.name;
  text += "' (";
  text += p.help;
  if (!p.required()) text.append("; default ").append(p.default_text);
  return text + ")";
}

// The parameter closest in spelling to `key` (difflib's ratio), or "".
std::string closest(PyObject* key, PyObject* const* names, std::size_t count) {
  Ref difflib = Ref::steal(PyImport_ImportModule("difflib"));
  Ref candidates = Ref::steal(PyList_New(0));
  if (!difflib || !candidates) return {};
  for (std::size_t k = 0; k < count; ++k)
    if (PyList_Append(candidates.get(), names[k]) < 0) return {};
  Ref found =
      Ref::steal(PyObject_CallMethod(difflib.get(), "get_close_matches", "OOid", key, candidates.get(), 1, 0.5));
  if (!found || PyList_GET_SIZE(found.get()) == 0) return {};
  return utf8(PyList_GET_ITEM(found.get(), 0));
}

}  // namespace

void note_conversion(const Function& f, const Parameter& p, PyObject* given) noexcept {
  if (PY_VERSION_HEX < 0x030B0000 || composing) return;  // no add_note before 3.11
  const Composing guard;
  HeldError error;
  int ndim = -1;
  bool writable = true;
  // A dtype-like is any object numpy.dtype() takes: shown as its repr.
  const std::string what =
      p.kind == &kAsPixelType && !PyType_Check(given) ? shortened_repr(given) : describe(given, ndim, writable);
  std::string note = std::string(f.name) + "(): " + expected_of(p) + " got " + what + ".";
  if (p.kind->advise != nullptr)
    p.kind->advise(p, ndim, writable, note);
  else
    note += p.kind->advice;
  error.add_note(note);
}

void note_failure(const std::string& text) noexcept {
  if (PY_VERSION_HEX < 0x030B0000 || composing) return;
  const Composing guard;
  HeldError error;
  error.add_note(text);
}

void note_binding(const Function& f, PyObject* const* names, Py_ssize_t nargs, PyObject* kwnames) noexcept {
  if (PY_VERSION_HEX < 0x030B0000 || composing) return;
  const Composing guard;
  HeldError error;
  const std::span<const Parameter> params = f.params->view();
  const Py_ssize_t nkw = kwnames != nullptr ? PyTuple_GET_SIZE(kwnames) : 0;
  auto names_parameter = [&](PyObject* key, std::size_t p) {
    return PyUnicode_Check(key) && PyUnicode_Compare(key, names[p]) == 0;
  };

  // A few unknown keywords are listed; the rest are counted.
  constexpr int kListed = 3;
  int unknowns = 0;
  std::string missing, unknown, twice;
  for (std::size_t p = static_cast<std::size_t>(nargs); p < params.size(); ++p) {
    bool named = false;
    for (Py_ssize_t k = 0; k < nkw && !named; ++k) named = names_parameter(PyTuple_GET_ITEM(kwnames, k), p);
    if (!named && params[p].required()) missing += std::string(missing.empty() ? "'" : ", '") + params[p].name + "'";
  }
  for (Py_ssize_t k = 0; k < nkw; ++k) {
    PyObject* key = PyTuple_GET_ITEM(kwnames, k);
    bool known = !PyUnicode_Check(key);
    for (std::size_t p = 0; p < params.size() && !known; ++p) known = names_parameter(key, p);
    for (Py_ssize_t p = 0; p < nargs && p < static_cast<Py_ssize_t>(params.size()); ++p)
      if (names_parameter(key, static_cast<std::size_t>(p))) twice = params[static_cast<std::size_t>(p)].name;
    if (known || ++unknowns > kListed) continue;
    unknown += std::string(unknown.empty() ? "" : "; ") + ascii_text(key) + " names no parameter";
    if (const std::string near = closest(key, names, params.size()); !near.empty())
      unknown += " (did you mean '" + near + "'?)";
  }
  if (unknowns > kListed) unknown += "; and " + std::to_string(unknowns - kListed) + " more";

  std::string signature;
  for (const Parameter& p : params) signature += std::string(signature.empty() ? "" : ", ") + p.name;
  std::string note = std::string(f.name) + "() takes " + signature + ".";
  if (!missing.empty()) note += " Missing: " + missing + ".";
  if (!unknown.empty()) note += " Keyword " + unknown + ".";
  if (!twice.empty()) note += " '" + twice + "' was given both by position and by keyword.";
  if (nargs > static_cast<Py_ssize_t>(params.size()))
    note.append(" ").append(std::to_string(nargs)).append(" were given by position.");
  error.add_note(note);
}

}  // namespace viroved
