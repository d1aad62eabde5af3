// Shaded relief of a grid: the per-cell arithmetic and the line kernel's
// interface. Plain C++, no Python object.
//
// The values are those of `gdaldem hillshade` on the grid in image order
// (rows along j), whose geotransform has dx and dy as its pixel sizes:
// - every cell is read as a float32 (a float64 grid is rounded to it, as
//   GDAL reads a band into float windows), sums and products in double;
// - Horn: x = ((w0 + w3 + w3 + w6) - (w2 + w5 + w5 + w8)) * (1 / dx),
//         y = ((w6 + w7 + w7 + w8) - (w0 + w1 + w1 + w2)) * (1 / dy),
//   ZevenbergenThorne: x = (w3 - w5) * (1 / dx), y = (w7 - w1) * (1 / dy),
//   with w[3 * row + column] the 3x3 window, row along j, column along i;
// - the shade's 1 / sqrt(1 + z^2 (x^2 + y^2)) is taken in float32 (GDAL
//   takes it from a float32 reciprocal square root), correctly rounded here so
//   that every target gives the same bits;
// - the byte is trunc(float(shade) + 0.5f), 1..255, as GDAL stores a float
//   into a byte band; 0 is nodata.
// Only IEEE-rounded operations (no fused multiply-add), so the SIMD kernel
// and the per-cell code give the same bits on every target.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace viroved {

// What a call's options make of the arithmetic, computed once per call.
struct ReliefConstants {
  double inv_dx, inv_dy;    // 1 / dx, 1 / dy
  double square_z;          // (z / 8)^2, or (z / 2)^2 for ZevenbergenThorne
  double sin254, c1, c2;    // 254 sin(alt), 254 cos(az) cos(alt) z', 254 sin(az) cos(alt) z'
  double sin127, c127, cs;  // multidirectional: 127 sin(alt), 127 cos(alt) z', that times sin(225 deg)
  bool zevenbergen, multidirectional;
};

inline ReliefConstants relief_constants(double dx, double dy, double azimuth, double altitude, double z_factor,
                                        bool zevenbergen, bool multidirectional) noexcept {
  constexpr double kRadians = M_PI / 180.0;
  ReliefConstants k{};
  k.inv_dx = 1.0 / dx;
  k.inv_dy = 1.0 / dy;
  const double z = z_factor / (zevenbergen ? 2.0 : 8.0);
  k.square_z = z * z;
  const double sin_alt = std::sin(altitude * kRadians);
  const double cos_alt_z = std::cos(altitude * kRadians) * z;
  k.sin254 = 254.0 * sin_alt;
  k.c1 = 254.0 * std::cos(azimuth * kRadians) * cos_alt_z;
  k.c2 = 254.0 * std::sin(azimuth * kRadians) * cos_alt_z;
  k.sin127 = 127.0 * sin_alt;
  k.c127 = 127.0 * cos_alt_z;
  k.cs = k.c127 * std::sin(225.0 * kRadians);
  k.zevenbergen = zevenbergen;
  k.multidirectional = multidirectional;
  return k;
}

// The shade (1..255 before the byte conversion) of slopes x and y: the
// per-cell code the kernel's lanes follow operation for operation.
inline float relief_shade(double x, double y, const ReliefConstants& k) noexcept {
  const double xx = x * x + y * y;
  const float b = static_cast<float>(1.0 + k.square_z * xx);
  const double inv = static_cast<double>(1.0f / std::sqrt(b));
  if (!k.multidirectional) {
    const double c = (k.sin254 - (y * k.c1 - x * k.c2)) * inv;
    return static_cast<float>(c <= 0.0 ? 1.0 : 1.0 + c);
  }
  if (xx == 0.0) return static_cast<float>(1.0 + k.sin254);
  const auto lit = [](double v) { return v <= 0.0 ? 0.0 : v; };
  const double v225 = lit(k.sin127 + (x - y) * k.cs);
  const double v270 = lit(k.sin127 - x * k.c127);
  const double v315 = lit(k.sin127 + (x + y) * k.cs);
  const double v360 = lit(k.sin127 - y * k.c127);
  const double w225 = 0.5 * xx - x * y;
  const double sum = w225 * v225 + (x * x) * v270 + (xx - w225) * v315 + (y * y) * v360;
  return static_cast<float>(1.0 + (sum / xx) * inv);
}

// The shade of a 3x3 window w[3 * row + column] (row along j, column along i).
inline float relief_window(const double* w, const ReliefConstants& k) noexcept {
  double x, y;
  if (k.zevenbergen) {
    x = (w[3] - w[5]) * k.inv_dx;
    y = (w[7] - w[1]) * k.inv_dy;
  } else {
    x = ((w[0] + w[3] + w[3] + w[6]) - (w[2] + w[5] + w[5] + w[8])) * k.inv_dx;
    y = ((w[6] + w[7] + w[7] + w[8]) - (w[0] + w[1] + w[1] + w[2])) * k.inv_dy;
  }
  return relief_shade(x, y, k);
}

// GDAL's conversion of a float into a byte band: NaN to 0, else
// trunc(v + 0.5f) clamped to 0..255.
inline std::uint8_t relief_byte(float v) noexcept {
  if (!(v == v)) return 0;
  const float r = v + 0.5f;
  return r >= 255.0f ? 255 : (r <= 0.0f ? 0 : static_cast<std::uint8_t>(r));
}
// The float32 result: the shade over 255, in [0, 1].
inline float relief_unit(float v) noexcept {
  if (!(v == v)) return 0.0f;
  const float s = v / 255.0f;
  return s < 1.0f ? s : 1.0f;
}

// Three lines of cells, float32 values widened to double (lines u - 1, u,
// u + 1 of the grid, each along the contiguous axis v: widened once per line
// rather than once per window), and the output line of u. `along_i`: v is i
// (lines are rows along j); otherwise v is j.
struct ReliefLines {
  const double* prev;
  const double* line;
  const double* next;
  void* out;  // uint8 or float32, one per cell of the line
  std::int64_t count;
  // Horn's sums, each computed once: along lines u - 1 and u + 1 at each v,
  // ((c[v - 1] + c[v]) + c[v]) + c[v + 1] (relief_along_sums), and room for
  // those across the three lines, ((prev[v] + line[v]) + line[v]) + next[v].
  const double* prev_sums = nullptr;
  const double* next_sums = nullptr;
  double* across = nullptr;
  // A line the band reads next, fetched into the cache while this one is
  // shaded (its cells `ahead_step` bytes apart), or null.
  const char* ahead = nullptr;
  std::int64_t ahead_step = 0;
};

// Shades cells v = 1 .. count - 2 of `lines` (whole windows, no nodata):
// the SIMD kernel, dispatched to the best target, with its tail through
// relief_window. `bytes`: uint8 output, else float32.
void relief_interior(const ReliefLines& lines, const ReliefConstants& k, bool along_i, bool bytes) noexcept;

// Sums along a line for Horn's window, at v = 1 .. n - 2.
void relief_along_sums(const double* line, double* sums, std::int64_t n) noexcept;

// A line of n contiguous float32 cells widened into `dst`, with a mark in
// `bad` for each cell that is NaN or (has_nodata) equal to `nodata`; true
// when any is marked.
bool relief_widen(const float* src, double* dst, std::uint8_t* bad, std::int64_t n, bool has_nodata,
                  float nodata) noexcept;

}  // namespace viroved
