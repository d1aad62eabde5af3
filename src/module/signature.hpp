// Function signatures as data: each public function is a name, a list of
// parameters (name, kind, where the converted value goes) and a typed body.
// The generic entry binds, converts into `Arguments` and calls the body.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <array>
#include <cstdint>
#include <span>

#include "module/array_view.hpp"
#include "module/element_type.hpp"

namespace viroved {

// Every converted argument of a call. Each function fills the members its
// parameters name; the views give their buffers back when it goes.
struct Arguments {
  ArrayView grid;     // array
  ArrayView colours;  // rgb, colorPalette
  ArrayView limits;   // values, colorValues
  ArrayView mask;
  double ox = 0, oy = 0, dx = 0, dy = 0;
  double nullvalue = 0, alpha = 0, hillshade = 0;
  float z = 0;  // zValue
  int jstart = 0, jend = 0, istart = 0, iend = 0, cursize = 0;
  int cst_cmap = 0, palette_size = 0;
  std::uint8_t alpha8 = 0;
};

enum class Kind : std::uint8_t { Double, Single, Int, UInt8, Array };

struct Param {
  const char* name;
  Kind kind;
  double Arguments::*f64 = nullptr;
  float Arguments::*f32 = nullptr;
  int Arguments::*i32 = nullptr;
  std::uint8_t Arguments::*u8 = nullptr;
  ArrayView Arguments::*view = nullptr;
  const ElementType* element = nullptr;
  int ndim = 0;
};

constexpr Param real(const char* name, double Arguments::*m) { return {name, Kind::Double, m}; }
constexpr Param single(const char* name, float Arguments::*m) { return {name, Kind::Single, nullptr, m}; }
constexpr Param integer(const char* name, int Arguments::*m) { return {name, Kind::Int, nullptr, nullptr, m}; }
constexpr Param byte(const char* name, std::uint8_t Arguments::*m) {
  return {name, Kind::UInt8, nullptr, nullptr, nullptr, m};
}
constexpr Param array(const char* name, ArrayView Arguments::*m, const ElementType& type, int ndim) {
  return {name, Kind::Array, nullptr, nullptr, nullptr, nullptr, m, &type, ndim};
}

inline constexpr std::size_t kMaxParams = 17;

struct ParamList {
  std::array<Param, kMaxParams> items{};
  std::size_t count = 0;

  constexpr ParamList& operator<<(const Param& p) {
    items[count++] = p;
    return *this;
  }
  constexpr std::span<const Param> view() const { return {items.data(), count}; }
};

// A body returns the call's result (a new reference) or null with an
// exception set. `name` is the plain function name, for messages.
using Body = PyObject* (*)(Arguments& args, const char* name) noexcept;

struct Function {
  const char* name;
  const ParamList* params;
  Body body;
  const char* summary;  // docstring after the signature line
};

}  // namespace viroved
