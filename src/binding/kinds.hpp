// The kinds of parameter: for each, the converter that turns the argument
// into the member's value, and the fix that a note on its failure suggests.
// A row's kind follows its member's type (KindOf), or the extra argument of
// the row (an element type, a set of grid types, a count, a list of names).
#pragma once

#include <Python.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "binding/array_view.hpp"
#include "binding/element_type.hpp"

namespace viroved {

struct Parameter;
struct Function;

// A fixed number of numbers given as one argument (a tuple or any
// sequence), such as a block (jstart, jend, istart, iend) or a view
// rectangle; `given` is false when the call left it out or passed None.
template <class T>
struct Numbers {
  std::array<T, 4> v;  // set when given; not cleared, so calls that take none pay nothing
  bool given = false;
};

// An array the call fills (any type: the body checks it against what it makes).
struct FilledArray {};

// Converts `o` into the member at `member`; false with an exception set.
using Convert = bool (*)(const Parameter& p, PyObject* o, void* member, const Function& f) noexcept;
// Appends to `note` the usual fix, given the array's dimensions and
// writability (`ndim` -1 for objects that are no array).
using Advise = void (*)(const Parameter& p, int ndim, bool writable, std::string& note);

struct Kind {
  Convert convert;
  const char* advice = "";  // the usual fix, when it does not depend on what was given
  Advise advise = nullptr;  // otherwise
};

namespace kinds {
bool real(const Parameter&, PyObject*, void*, const Function&) noexcept;
bool single(const Parameter&, PyObject*, void*, const Function&) noexcept;
bool drawing_int(const Parameter&, PyObject*, void*, const Function&) noexcept;
bool byte(const Parameter&, PyObject*, void*, const Function&) noexcept;
bool array(const Parameter&, PyObject*, void*, const Function&) noexcept;
bool flag(const Parameter&, PyObject*, void*, const Function&) noexcept;
bool maybe_real(const Parameter&, PyObject*, void*, const Function&) noexcept;
bool maybe_index(const Parameter&, PyObject*, void*, const Function&) noexcept;
bool indices(const Parameter&, PyObject*, void*, const Function&) noexcept;
bool reals(const Parameter&, PyObject*, void*, const Function&) noexcept;
bool index(const Parameter&, PyObject*, void*, const Function&) noexcept;
bool grid(const Parameter&, PyObject*, void*, const Function&) noexcept;
bool pixel_type(const Parameter&, PyObject*, void*, const Function&) noexcept;
bool filled(const Parameter&, PyObject*, void*, const Function&) noexcept;
bool choice(const Parameter&, PyObject*, void*, const Function&) noexcept;
void advise_array(const Parameter&, int, bool, std::string&);
void advise_choice(const Parameter&, int, bool, std::string&);
}  // namespace kinds

// The drawing functions' kinds: numbers and ints by their conversions,
// arrays of one element type.
inline constexpr Kind kAsReal{kinds::real, " Pass a number (int or float)."};
inline constexpr Kind kAsSingle{kinds::single, " Pass a number (int or float)."};
inline constexpr Kind kAsInt{kinds::drawing_int, " Pass an int from -2**31 to 2**31 - 1."};
inline constexpr Kind kAsByte{kinds::byte, " Pass an int from 0 to 255."};
inline constexpr Kind kAsArray{kinds::array, "", kinds::advise_array};
// Those of the functions beyond them, by Python's own conventions: a truth
// value, a number or None, an index or None, N numbers in one argument, an
// index (__index__, floats refused), a grid of a set of element types (None
// leaves an optional one out), a dtype, an array the call fills, one of a
// few names.
inline constexpr Kind kAsFlag{kinds::flag};
inline constexpr Kind kAsMaybeReal{kinds::maybe_real};
inline constexpr Kind kAsMaybeIndex{kinds::maybe_index};
inline constexpr Kind kAsIndices{kinds::indices};
inline constexpr Kind kAsReals{kinds::reals};
inline constexpr Kind kAsIndex{kinds::index};
inline constexpr Kind kAsGrid{kinds::grid};
inline constexpr Kind kAsPixelType{kinds::pixel_type, " Pass numpy.uint8 (or None) or numpy.float32."};
inline constexpr Kind kAsFilled{kinds::filled};
inline constexpr Kind kAsChoice{kinds::choice, "", kinds::advise_choice};

// The kind of a member given by its type alone. (A flag, not a pointer that
// may be null: sanitizer builds cannot compare an address with null, nor
// test a reference, at compile time.)
template <class M>
struct KindOf {
  static constexpr bool known = false;
};
template <>
struct KindOf<double> {
  static constexpr bool known = true;
  static constexpr const Kind& kind = kAsReal;
};
template <>
struct KindOf<float> {
  static constexpr bool known = true;
  static constexpr const Kind& kind = kAsSingle;
};
template <>
struct KindOf<int> {
  static constexpr bool known = true;
  static constexpr const Kind& kind = kAsInt;
};
template <>
struct KindOf<std::uint8_t> {
  static constexpr bool known = true;
  static constexpr const Kind& kind = kAsByte;
};
template <>
struct KindOf<bool> {
  static constexpr bool known = true;
  static constexpr const Kind& kind = kAsFlag;
};
template <>
struct KindOf<std::optional<double>> {
  static constexpr bool known = true;
  static constexpr const Kind& kind = kAsMaybeReal;
};
template <>
struct KindOf<std::optional<int>> {
  static constexpr bool known = true;
  static constexpr const Kind& kind = kAsMaybeIndex;
};
template <>
struct KindOf<PixelType> {
  static constexpr bool known = true;
  static constexpr const Kind& kind = kAsPixelType;
};

}  // namespace viroved
