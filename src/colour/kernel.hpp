// The vector kernel of the image path: runs of contiguous cells coloured
// with Highway on the best SIMD target the processor has (chosen at the
// first call, or pinned). Plain C++: arrays in, pixels out, no Python object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "colour/pixels.hpp"

namespace viroved::kernel {

// Up to this many limits, a value's class is counted by comparing it with
// every limit and its values are read from vector registers; beyond, the
// bucket guess and a short step up find it, and its values are gathered.
constexpr int kCountedLimits = 16;

// A palette of ascending limits (no NaN, no class that fails to mix),
// prepared for float32 cells. Limits are compared in single precision
// through thresholds that give the double comparisons' answers exactly: for
// a float32 z and a double limit L, L < z exactly when z >= above(L), the
// least float32 greater than L, and L <= z exactly when z >= at_least(L);
// NaN stands for "no float32 is".
struct Classes {
  int n;                           // limits, at least 1
  const float* above;              // n thresholds above(limits[k])
  float first_above;               // above(limits[0]): z is past the first limit
  float last_at_least;             // at_least(limits[n - 1]): z takes the last row
  int stride;                      // entries per plane: max(n + 1, kCountedLimits), zeros past the rows
  const double* channels;          // 4 planes (red, green, blue, alpha) of doubles: the rows
  const float* lo32;               // stride classes: lower limit in float32 (from class n - 1 on unused)
  const float* width;              //   and upper minus lower in float32
  const std::uint32_t* row_words;  // stride rows as finished 8-bit pixels
  const float* row_floats;         // 4 planes of floats: the rows as float32 pixels
  // 8-bit pixels of mixed colours: |exact float32 mix - float32 estimate|
  // stays below this (0: no estimate; see kernel.cpp)
  float margin;
  // More than kCountedLimits limits: a first guess at a value's class from
  // its part of the limits' range, never above the class.
  const std::int32_t* buckets;
  int bucket_count;
  double first, bucket_scale;
  bool stepped;  // classes take their lower limit's row
  bool fixed_alpha;
  float alpha;
  float null_value;  // cells equal to it are left out (NaN: none)
  bool nan_null;     // NaN cells are left out
};

// One run of `count` contiguous cells and what goes with them.
struct Run {
  const float* cells;
  const std::uint8_t* marks;  // mask bytes, non-zero leaves a cell out; or null
  const void* shade;          // uint8 or float32 per cell, per shade_type; or null
  ShadeType shade_type;
  void* out;   // count pixels: Rgba8, or 4 floats
  bool bytes;  // 8-bit pixels
  std::int64_t count;
};

void colour_floats(const Classes& classes, const Run& run) noexcept;

// 8- or 16-bit cells through a table of every value's 8-bit pixel (indexed
// by the value's bits), masked cells left out.
void look_up_bytes(const std::uint8_t* cells, const std::uint8_t* marks, const std::uint32_t* table, void* out,
                   std::int64_t count) noexcept;
void look_up_words(const std::uint16_t* cells, const std::uint8_t* marks, const std::uint32_t* table, void* out,
                   std::int64_t count) noexcept;

// The Highway target names: the one in use, those this processor can run
// (best first). pin() chooses one of those by name; false when none is.
std::string target() noexcept;
const std::vector<std::string>& targets() noexcept;
bool pin(const std::string& name) noexcept;

}  // namespace viroved::kernel
