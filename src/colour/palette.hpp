// Palette lookup: the colour of one value, from ascending class limits and
// one colour row per limit. At or beyond the first or last limit the value
// takes that limit's row; inside, it takes the row of its class's lower
// limit (constant colours) or a mix of the class's two rows.
//
// `find_colour` is the one lookup: mapColor wraps its result as a Python
// object, and the palette drawing functions use it directly per cell.
#pragma once

#include "module/array_view.hpp"

namespace viroved {

// Once per call, before any lookup: both arrays present, a size of at
// least 1, and that many limits and colour rows. `names` name the limits,
// the colours and the size in messages.
struct PaletteNames {
  const char* limits;
  const char* colours;
  const char* size;
};
bool check_palette(const ArrayView& limits, const ArrayView& colours, int size, const PaletteNames& names,
                   const char* function) noexcept;

// A checked palette, as the lookup reads it.
struct Palette {
  Strided1 limits;      // doubles
  Strided2 colours;     // doubles, columns red, green, blue, alpha
  Py_ssize_t columns;   // of `colours`
  int size;             // classes in use
  bool constant;        // class colours, no interpolation
  bool ascending;       // limits known not to descend: classes found by bisection
  const char* function;      // for messages: the function
  const char* colours_name;  // and its colour parameter

  Palette(const ArrayView& limits_, const ArrayView& colours_, int size_, bool constant_, const char* function_,
          const PaletteNames& names) noexcept
      : limits(limits_.line()),
        colours(colours_.plane()),
        columns(colours_.extent(1)),
        size(size_),
        constant(constant_),
        ascending(false),
        function(function_),
        colours_name(names.colours) {}

  // For callers that look up many values: bisect when the limits in use do
  // not descend (and hold no NaN), which finds the same class as the walk
  // without a mispredicted branch per class.
  void prepare_search() noexcept {
    for (int k = 0; k + 1 < size; ++k)
      if (!(limits.at<double>(k) <= limits.at<double>(k + 1))) return;
    ascending = true;
  }
};

struct Found {
  int row;       // >= 0: the colour is this whole row of the palette
  float mix[4];  // row < 0: the interpolated red, green, blue, alpha
};

// Sets `out` for value `z`; false with an exception set when two bracketing
// limits round to one float (ZeroDivisionError) or a mix needs four colour
// columns that the palette does not have (IndexError).
inline bool find_colour(float z, const Palette& p, Found& out) noexcept;

struct Arguments;
// mapColor's body: the lookup's result as a row view or a list of 4 floats.
PyObject* map_colour(Arguments& a, const char* name) noexcept;

bool refuse_equal_limits() noexcept;
// IndexError: a colour row of the palette has fewer than `needed` columns.
bool refuse_short_rows(const Palette& p, Py_ssize_t needed) noexcept;

// The first class k with limits[k] < v <= limits[k + 1], or -1 when none
// is (v is NaN, or the limits do not ascend). Called with
// limits[0] < v < limits[size - 1] or v NaN.
inline int bracketing_class(double v, const Palette& p) noexcept {
  const Strided1 limits = p.limits;
  if (p.ascending) {
    if (v != v) return -1;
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

[[gnu::always_inline]] inline bool find_colour(float z, const Palette& p, Found& out) noexcept {
  const double v = z;
  const Strided1 limits = p.limits;
  if (limits.at<double>(0) >= v) {
    out.row = 0;
    return true;
  }
  if (v >= limits.at<double>(p.size - 1)) {
    out.row = p.size - 1;
    return true;
  }
  const int k = bracketing_class(v, p);
  if (k >= 0) {
    const double lo = limits.at<double>(k);
    const double hi = limits.at<double>(k + 1);
    if (p.constant) {
      out.row = k;
      return true;
    }
    const float lo32 = static_cast<float>(lo);
    const float d = static_cast<float>(hi) - lo32;
    if (d == 0.0f) return refuse_equal_limits();
    if (p.columns < 4) return refuse_short_rows(p, 4);
    const float t = (z - lo32) / d;
    const double tw = t;
    for (int c = 0; c < 4; ++c)
      out.mix[c] = static_cast<float>((1.0 - tw) * p.colours.at<double>(k, c) + tw * p.colours.at<double>(k + 1, c));
    out.row = -1;
    return true;
  }
  out.row = 0;  // NaN, or limits that do not ascend
  return true;
}

}  // namespace viroved
