// Function signatures as data: each public function is a name, a list of
// parameters (name, where the converted value goes, a line of help) and a
// typed body. The generic entry binds, converts into `Arguments` and calls
// the body; parameter names live in the table rows alone, and messages take
// them from the bound views or from the table.
#pragma once

#include <Python.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <type_traits>

#include "binding/array_view.hpp"
#include "binding/element_type.hpp"

namespace viroved {

// A fixed number of numbers given as one argument (a tuple or any
// sequence), such as a block (jstart, jend, istart, iend) or a view
// rectangle; `given` is false when the call left it out or passed None.
template <class T>
struct Numbers {
  std::array<T, 4> v;  // set when given; not cleared, so calls that take none pay nothing
  bool given = false;
};

// Every converted argument of a call. Each function fills the members its
// parameters name; the views give their buffers back when it goes.
struct Arguments {
  ArrayView grid;             // the values drawn, indexed [i, j]
  ArrayView cell_colours;     // one RGB triple per cell, [i, j, channel]
  ArrayView limits;           // ascending class limits of a palette
  ArrayView palette_colours;  // one RGBA row per limit
  ArrayView mask;             // a byte per cell; non-zero leaves the cell out
  double ox = 0, oy = 0, dx = 0, dy = 0;
  double nullvalue = 0, alpha = 0, hillshade = 0;
  float value = 0;  // the one value mapColor looks up
  int jstart = 0, jend = 0, istart = 0, iend = 0, cursize = 1;
  int cst_cmap = 0, palette_size = 0;
  std::uint8_t byte_alpha = 0;
  // The image path: what a left-out cell and alpha come from, the block as
  // one argument, the result's type and the array to fill, the threads.
  bool stepped = false;
  PixelType pixels = PixelType::UInt8;
  std::optional<double> null_value, fixed_alpha;
  std::optional<int> threads;
  Numbers<int> block;
  ArrayView out;
  // view_block: a grid's shape and placement, a view and its viewport
  Numbers<int> shape, viewport;
  Numbers<double> origin, cell, view;
  double min_quad_pixels = 1.0;
  // hillshade: the light, the relief's exaggeration, what is nodata, the
  // slope's algorithm (an index into its choices) and the options.
  double azimuth = 315.0, altitude = 45.0, z_factor = 1.0;
  std::optional<double> nodata;
  int algorithm = 0;
  bool multidirectional = false, edges = false;
};

// The drawing functions' kinds, then those of the functions beyond them:
// a truth value, a number or None, an index (int or __index__) or None, N
// numbers in one argument (ints by __index__, or reals), an index, an array
// of any grid element type, a dtype and an array the call fills.
enum class Kind : std::uint8_t {
  Double,
  Single,
  Int,
  UInt8,
  Array,
  Flag,
  MaybeReal,
  MaybeIndex,
  Indices,
  Reals,
  Index,
  AnyGrid,
  Pixels,
  Filled,
  Choice
};

// Array parameters beyond one fixed element type: any of kGridTypes (the
// view records which), or an array the call writes into (any type; the body
// checks it against what it makes).
struct AnyGridType {};
struct FilledArray {};

// One parameter. The constructor taken follows the member's type, so a row
// reads {"name", &Arguments::member, help} (arrays add type and dimensions).
struct Param {
  using A = Arguments;

  const char* name;
  Kind kind;
  double A::*f64 = nullptr;
  float A::*f32 = nullptr;
  int A::*i32 = nullptr;
  std::uint8_t A::*u8 = nullptr;
  ArrayView A::*view = nullptr;
  bool A::*flag = nullptr;
  std::optional<double> A::*maybe_real = nullptr;
  std::optional<int> A::*maybe_index = nullptr;
  Numbers<int> A::*indices = nullptr;
  Numbers<double> A::*reals = nullptr;
  PixelType A::*pixels = nullptr;
  const ElementType* element = nullptr;
  const char* const* choices = nullptr;  // Choice: the accepted strings, null-terminated
  int ndim = 0;                          // arrays: dimensions; Indices and Reals: how many numbers
  const char* help = "";
  // Beyond the positional-or-keyword parameters that every call gives:
  // keyword-only parameters, and defaults (shown in the signature line,
  // the member keeps its initial value when the call leaves it out).
  bool keyword_only = false;
  const char* default_text = nullptr;
  bool writable = true;  // arrays: refuse read-only buffers

  constexpr Param(const char* n, double A::*m, const char* h) : name(n), kind(Kind::Double), f64(m), help(h) {}
  constexpr Param(const char* n, float A::*m, const char* h) : name(n), kind(Kind::Single), f32(m), help(h) {}
  constexpr Param(const char* n, int A::*m, const char* h) : name(n), kind(Kind::Int), i32(m), help(h) {}
  constexpr Param(const char* n, std::uint8_t A::*m, const char* h) : name(n), kind(Kind::UInt8), u8(m), help(h) {}
  constexpr Param(const char* n, ArrayView A::*m, const ElementType& type, int dims, const char* h)
      : name(n), kind(Kind::Array), view(m), element(&type), ndim(dims), help(h) {}
  constexpr Param(const char* n, ArrayView A::*m, AnyGridType, int dims, const char* h)
      : name(n), kind(Kind::AnyGrid), view(m), ndim(dims), help(h), writable(false) {}
  constexpr Param(const char* n, ArrayView A::*m, FilledArray, int dims, const char* h)
      : name(n), kind(Kind::Filled), view(m), ndim(dims), help(h) {}
  constexpr Param(const char* n, PixelType A::*m, const char* h) : name(n), kind(Kind::Pixels), pixels(m), help(h) {}
  // A string among `options` (null-terminated), stored as its index.
  constexpr Param(const char* n, int A::*m, const char* const* options, const char* h)
      : name(n), kind(Kind::Choice), i32(m), choices(options), help(h) {}
  constexpr Param(const char* n, bool A::*m, const char* h) : name(n), kind(Kind::Flag), flag(m), help(h) {}
  constexpr Param(const char* n, std::optional<double> A::*m, const char* h)
      : name(n), kind(Kind::MaybeReal), maybe_real(m), help(h) {}
  constexpr Param(const char* n, std::optional<int> A::*m, const char* h)
      : name(n), kind(Kind::MaybeIndex), maybe_index(m), help(h) {}
  constexpr Param(const char* n, Numbers<int> A::*m, int count, const char* h)
      : name(n), kind(Kind::Indices), indices(m), ndim(count), help(h) {}
  constexpr Param(const char* n, Numbers<double> A::*m, int count, const char* h)
      : name(n), kind(Kind::Reals), reals(m), ndim(count), help(h) {}
  constexpr Param() : name(""), kind(Kind::Double) {}

  // This parameter as keyword-only, defaulting to the member's initial value
  // (`shown` is how the signature line writes that default).
  constexpr Param keyword(const char* shown) const {
    Param p = *this;
    p.keyword_only = true;
    p.default_text = shown;
    return p;
  }
  constexpr bool required() const { return default_text == nullptr; }
  // An array that the call only reads: read-only buffers are accepted.
  constexpr Param read_only() const {
    Param p = *this;
    p.writable = false;
    return p;
  }
  // An int by Python's own rules (__index__, floats refused), not the
  // drawing functions' conversion.
  constexpr Param by_index() const {
    Param p = *this;
    if (p.kind == Kind::Int) p.kind = Kind::Index;
    return p;
  }
};

inline constexpr std::size_t kMaxParams = 17;

struct ParamList {
  std::array<Param, kMaxParams> items{};
  std::size_t count = 0;

  constexpr ParamList& operator<<(const Param& p) {
    items[count++] = p;
    return *this;
  }
  constexpr std::span<const Param> view() const { return {items.data(), count}; }
  // Positional-or-keyword parameters come first; the rest are keyword-only.
  constexpr std::size_t positional() const {
    std::size_t n = 0;
    while (n < count && !items[n].keyword_only) ++n;
    return n;
  }
  // Every parameter required, by position or keyword: the drawing
  // functions' binding rules and messages.
  constexpr bool all_required() const {
    for (std::size_t k = 0; k < count; ++k)
      if (!items[k].required() || items[k].keyword_only) return false;
    return true;
  }
};

struct Function;

// A body returns the call's result (a new reference) or null with an
// exception set. `f` is its table row, for the names messages use.
using Body = PyObject* (*)(Arguments& args, const Function& f) noexcept;

struct Function {
  const char* name;
  const ParamList* params;
  Body body;
  const char* summary;  // docstring after the signature line
  const char* returns;  // what a call gives back and raises, for the docstring

  // The name under which member `m` is bound, for messages.
  template <class M>
  constexpr const char* parameter(M Arguments::*m) const {
    for (const Param& p : params->view()) {
      if constexpr (std::is_same_v<M, int>) {
        if (p.i32 == m) return p.name;
      } else if constexpr (std::is_same_v<M, double>) {
        if (p.f64 == m) return p.name;
      } else if constexpr (std::is_same_v<M, Numbers<int>>) {
        if (p.indices == m) return p.name;
      } else if constexpr (std::is_same_v<M, Numbers<double>>) {
        if (p.reals == m) return p.name;
      } else if constexpr (std::is_same_v<M, std::optional<int>>) {
        if (p.maybe_index == m) return p.name;
      }
    }
    return "?";
  }
};

}  // namespace viroved
