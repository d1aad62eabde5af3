// Buffer format check (interim: one item letter after an optional size mode).
#include "module/format.hpp"

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace viroved {
namespace {

// One buffer format letter: the text that mismatch() reports for it, and the kind and size that an
// expected ElementType must share with it.
struct Item {
  char letter;
  const char* description;
  ItemKind kind;
  std::size_t size;
};

constexpr Item kItems[] = {
    {'?', "'bool'", ItemKind::Unsigned, 1},          {'B', "'unsigned char'", ItemKind::Unsigned, 1},
    {'H', "'unsigned short'", ItemKind::Unsigned, 2}, {'I', "'unsigned int'", ItemKind::Unsigned, 4},
    {'L', "'unsigned long'", ItemKind::Unsigned, 8},  {'Q', "'unsigned long long'", ItemKind::Unsigned, 8},
    {'b', "'signed char'", ItemKind::Signed, 1},      {'h', "'short'", ItemKind::Signed, 2},
    {'i', "'int'", ItemKind::Signed, 4},              {'l', "'long'", ItemKind::Signed, 8},
    {'q', "'long long'", ItemKind::Signed, 8},        {'s', "a string", ItemKind::Signed, 1},
    {'p', "a string", ItemKind::Signed, 1},           {'c', "'char'", ItemKind::Char, 1},
    {'f', "'float'", ItemKind::Real, 4},              {'d', "'double'", ItemKind::Real, 8},
    {'g', "'long double'", ItemKind::Real, 16},       {'O', "Python object", ItemKind::Object, 8},
};

// Returns false, so callers can return its result directly.
[[gnu::cold]] bool mismatch(const ElementType& expected, const char* found) {
  PyErr_Format(PyExc_ValueError, "Buffer dtype mismatch, expected %s%s%s but got %s", "'", expected.name, "'",
               found);
  return false;
}

}  // namespace

// Accepts at most one leading mode character from '@', '^', '=' and '<', followed by exactly one
// letter; a null format is read as "B". For an expected 8-byte Real type, "<d" passes and "<f"
// raises a mismatch naming 'float'. "dd" breaks out of the loop into the not-understood message,
// and "@" alone reports "end".
bool check_format(const char* format, const ElementType& expected) noexcept {
  if (format == nullptr) format = "B";
  if (*format == '@' || *format == '^' || *format == '=' || *format == '<') ++format;
  if (*format == '\0') return mismatch(expected, "end");
  for (const Item& item : kItems) {
    if (item.letter != format[0]) continue;
    if (format[1] != '\0') break;
    // A 'c' item passes for any expected kind of the same size.
    if (item.size == expected.size && (item.kind == expected.kind || item.kind == ItemKind::Char)) return true;
    return mismatch(expected, item.description);
  }
  PyErr_Format(PyExc_ValueError, "Does not understand character buffer dtype format string ('%c')", *format);
  return false;
}

}  // namespace viroved
