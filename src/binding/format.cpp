// Buffer format check: the reader of format_reader.hpp, with its failures
// raised as ValueError.
#include "binding/format.hpp"

#include <Python.h>

#include "binding/format_reader.hpp"

namespace viroved {
namespace {

// Turns a failed outcome into a ValueError and returns false; Failure::None raises nothing and
// returns true, so a caller can write `ok || raise(...)`.
[[gnu::cold, gnu::noinline]] bool raise(const format::Outcome& o, const ElementType& expected) noexcept {
  using format::Failure;
  // The byte goes through unsigned char first so that a byte above 127 reaches %c as a
  // non-negative int.
  const int c = static_cast<unsigned char>(o.character);
  switch (o.failure) {
    case Failure::None:
      return true;
    case Failure::Mismatch:
      // Set when the expected item was already matched, or items came before a "T{", so the format
      // should have ended where this item stands.
      if (o.expected_end)
        PyErr_Format(PyExc_ValueError, "Buffer dtype mismatch, expected end but got %s", o.found);
      else
        PyErr_Format(PyExc_ValueError, "Buffer dtype mismatch, expected '%s' but got %s", expected.name, o.found);
      break;
    case Failure::Offset:
      // %zd reads a Py_ssize_t, so the reader's ptrdiff_t offset is converted to that type.
      PyErr_Format(PyExc_ValueError, "Buffer dtype mismatch; next field is at offset %zd but 0 expected",
                   static_cast<Py_ssize_t>(o.offset));
      break;
    case Failure::BigEndian:
      PyErr_SetString(PyExc_ValueError, "Big-endian buffer not supported on little-endian compiler");
      break;
    case Failure::UnexpectedCharacter:
      PyErr_Format(PyExc_ValueError, "Unexpected format string character: '%c'", c);
      break;
    case Failure::NotUnderstood:
      PyErr_Format(PyExc_ValueError, "Does not understand character buffer dtype format string ('%c')", c);
      break;
    case Failure::LongDoubleStandard:
      PyErr_SetString(PyExc_ValueError, "Python does not define a standard format string size for long double ('g')..");
      break;
    case Failure::ExpectedBrace:
      PyErr_SetString(PyExc_ValueError, "Buffer acquisition: Expected '{' after 'T'");
      break;
    case Failure::RepeatedArray:
      PyErr_SetString(PyExc_ValueError, "Cannot handle repeated arrays in format string");
      break;
    case Failure::ExpectedComma:
      PyErr_Format(PyExc_ValueError, "Expected a comma in format string, got '%c'", c);
      break;
    case Failure::Dimensions:
      PyErr_Format(PyExc_ValueError, "Expected 0 dimension(s), got %d", o.dimensions);
      break;
    case Failure::UnterminatedShape:
      PyErr_SetString(PyExc_ValueError, "Unexpected end of format string, expected ')'");
      break;
    case Failure::UnterminatedStruct:
      PyErr_SetString(PyExc_ValueError, "Unexpected end of format string, expected '}'");
      break;
  }
  // Every failing case breaks out of the switch to here, with its exception set.
  return false;
}

}  // namespace

bool check_format(const char* format, const ElementType& expected) noexcept {
  // The common case, an array's own letter alone, without the reader.
  if (format != nullptr && format[0] == expected.letter && format[1] == '\0') return true;
  // A format the fast path misses goes through the full reader: for kDouble, "<d" is a
  // standard-mode 8-byte real at offset 0, so it passes, while "2d" is refused because it
  // describes two items.
  const format::Outcome o = format::read_format(format != nullptr ? format : "B", expected);
  // raise runs only when the outcome is a failure, and its false becomes check_format's result.
  return o.ok() || raise(o, expected);
}

}  // namespace viroved
