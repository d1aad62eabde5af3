// Palette lookup: the colour of one value, from ascending class limits and
// one colour row per limit. At or beyond the first or last limit the value
// takes that limit's row; inside, it takes the row of its class's lower
// limit (constant colours) or a mix of the class's two rows.
//
// `find_colour` is the one lookup: mapColor wraps its result as a Python
// object, the drawing bodies turn it into GL calls and the image path into
// pixels. It touches no Python object and raises nothing: a failure comes
// back as a `Lookup` code, which the caller raises (or, with the interpreter
// lock released, carries out of the loop first).
#pragma once

#include <cstdint>

#include "colour/strided.hpp"

namespace viroved {

// A checked palette, as the lookup reads it: `size` limits and colour rows
// are known to exist.
struct Palette {
  Strided1 limits;         // doubles
  Strided2 colours;        // doubles, columns red, green, blue, alpha
  std::ptrdiff_t columns;  // of `colours`
  int size;                // classes in use
  bool constant;           // class colours, no interpolation
  bool ascending = false;  // limits known not to descend and hold no NaN: classes found by bisection

  // For callers that look up many values: bisect when the limits in use do
  // not descend and hold no NaN, which finds the same class as the walk
  // without a mispredicted branch per class. A lone limit is checked too:
  // the end tests are both false for a NaN limit, and bisection would then
  // read a second limit that is not there.
  void prepare_search() noexcept {
    if (limits.at<double>(0) != limits.at<double>(0)) return;
    for (int k = 0; k + 1 < size; ++k)
      if (!(limits.at<double>(k) <= limits.at<double>(k + 1))) return;
    ascending = true;
  }
};

// Alpha from the palette's fourth column (float32 grids), or the caller's.
enum class AlphaFrom : bool { Palette, Argument };

// What a lookup gave. The values of the short-row codes are the number of
// colour columns the read needed.
enum class Lookup : std::uint8_t {
  Ok = 0,
  EqualLimits = 1,  // two bracketing limits round to one float: no mix
  NeedsThreeColumns = 3,
  NeedsFourColumns = 4,
};

struct Found {
  int row;       // >= 0: the colour is this whole row of the palette
  float mix[4];  // row < 0: the interpolated red, green, blue, alpha
};

// The first class k with limits[k] < v <= limits[k + 1], or -1 when none
// is (v is NaN, or the limits do not ascend). Called with
// limits[0] < v < limits[size - 1] or v NaN.
inline int bracketing_class(double v, const Palette& p) noexcept {
  const Strided1 limits = p.limits;
  if (p.ascending) {
    if (v != v || p.size < 2) return -1;
    // The first m >= 1 with limits[m] >= v (limits[size - 1] is); then
    // limits[m - 1] < v, and no earlier class can bracket v since its upper
    // limit lies below v. Branch-free halving: the values drawn are random.
    int base = 1;
    for (int n = p.size - 1; n > 1;) {
      const int half = n / 2;
      base = limits.at<double>(base + half - 1) < v ? base + half : base;
      n -= half;
    }
    return base - 1;
  }
  for (int k = 0; k < p.size - 1; ++k)
    if (v > limits.at<double>(k) && v <= limits.at<double>(k + 1)) return k;
  return -1;
}

// Sets `out` for value `z`. Values and limits meet in double precision; a
// mix is computed from the single-precision limits, as the colours are.
[[gnu::always_inline]] inline Lookup find_colour(float z, const Palette& p, Found& out) noexcept {
  const double v = z;
  const Strided1 limits = p.limits;
  if (limits.at<double>(0) >= v) {
    out.row = 0;
    return Lookup::Ok;
  }
  if (v >= limits.at<double>(p.size - 1)) {
    out.row = p.size - 1;
    return Lookup::Ok;
  }
  const int k = bracketing_class(v, p);
  if (k >= 0) {
    const double lo = limits.at<double>(k);
    const double hi = limits.at<double>(k + 1);
    if (p.constant) {
      out.row = k;
      return Lookup::Ok;
    }
    const float lo32 = static_cast<float>(lo);
    const float d = static_cast<float>(hi) - lo32;
    if (d == 0.0f) return Lookup::EqualLimits;
    if (p.columns < 4) return Lookup::NeedsFourColumns;
    const float t = (z - lo32) / d;
    const double tw = t;
    for (int c = 0; c < 4; ++c)
      out.mix[c] = static_cast<float>((1.0 - tw) * p.colours.at<double>(k, c) + tw * p.colours.at<double>(k + 1, c));
    out.row = -1;
    return Lookup::Ok;
  }
  out.row = 0;  // NaN, or limits that do not ascend
  return Lookup::Ok;
}

}  // namespace viroved
