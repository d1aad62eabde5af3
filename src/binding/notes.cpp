// Notes on binding and conversion failures (Python 3.11 and later).
//
// The exceptions themselves keep their type and text: callers may match
// them. What helps a reader comes as a note (BaseException.add_note): the
// function and parameter, what was expected and what was given, and the
// usual fix. Everything here runs only after a call has failed.
#include "binding/notes.hpp"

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
  return s != nullptr ? std::string(s, static_cast<std::size_t>(n)) : std::string();
}

// str(o.attribute), or "" when there is none.
std::string attribute_text(PyObject* o, const char* attribute) {
  Ref value = Ref::steal(PyObject_GetAttrString(o, attribute));
  Ref text = value ? Ref::steal(PyObject_Str(value.get())) : Ref();
  return utf8(text.get());
}

// Whether `o` has the attribute; errors raised while looking count as no.
// (PyObject_HasAttrString would report them as unraisable from 3.13 on.)
bool has_attribute(PyObject* o, const char* attribute) {
  Ref value = Ref::steal(PyObject_GetAttrString(o, attribute));
  if (!value) PyErr_Clear();
  return static_cast<bool>(value);
}

// What the call passed: "a read-only array of dtype float64, shape (50, 50)",
// "3000000000 (int)", "a list". `ndim` is the array's, -1 for other objects.
std::string describe(PyObject* given, int& ndim, bool& writable) {
  ndim = -1;
  writable = true;
  if (has_attribute(given, "dtype") && has_attribute(given, "ndim")) {
    Ref dims = Ref::steal(PyObject_GetAttrString(given, "ndim"));
    ndim = dims ? static_cast<int>(PyLong_AsLong(dims.get())) : -1;
    Ref flags = Ref::steal(PyObject_GetAttrString(given, "flags"));
    Ref w = flags ? Ref::steal(PyObject_GetAttrString(flags.get(), "writeable")) : Ref();
    writable = !w || PyObject_IsTrue(w.get()) != 0;
    std::string text = writable ? "an array of dtype " : "a read-only array of dtype ";
    text += attribute_text(given, "dtype");
    text += ", shape ";
    text += attribute_text(given, "shape");
    return text;
  }
  if (PyLong_Check(given) || PyFloat_Check(given)) {
    Ref r = Ref::steal(PyObject_Repr(given));
    std::string text = utf8(r.get()).substr(0, 40);
    text += " (";
    text += Py_TYPE(given)->tp_name;
    return text + ")";
  }
  if (given == Py_None) return "None";
  const char* type = Py_TYPE(given)->tp_name;
  const bool vowel = std::string_view("aeiouAEIOU").find(type[0]) != std::string_view::npos;
  return std::string(vowel ? "an " : "a ") + type;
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
  if (PY_VERSION_HEX < 0x030B0000) return;  // no add_note before 3.11
  HeldError error;
  int ndim = -1;
  bool writable = true;
  const std::string what = describe(given, ndim, writable);
  std::string note = std::string(f.name) + "(): " + expected_of(p) + " got " + what + ".";
  if (p.kind->advise != nullptr)
    p.kind->advise(p, ndim, writable, note);
  else
    note += p.kind->advice;
  error.add_note(note);
}

void note_binding(const Function& f, PyObject* const* names, Py_ssize_t nargs, PyObject* kwnames) noexcept {
  if (PY_VERSION_HEX < 0x030B0000) return;
  HeldError error;
  const std::span<const Parameter> params = f.params->view();
  const Py_ssize_t nkw = kwnames != nullptr ? PyTuple_GET_SIZE(kwnames) : 0;
  auto names_parameter = [&](PyObject* key, std::size_t p) {
    return PyUnicode_Check(key) && PyUnicode_Compare(key, names[p]) == 0;
  };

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
    if (known) continue;
    unknown += std::string(unknown.empty() ? "" : "; ") + "'" + utf8(key) + "' names no parameter";
    if (const std::string near = closest(key, names, params.size()); !near.empty())
      unknown += " (did you mean '" + near + "'?)";
  }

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
