// A palette prepared once per call for many lookups (the image path): the
// scalar colour of a value, and the tables the vector kernel reads
// (kernel::Classes). Plain C++, no Python object.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "colour/kernel.hpp"
#include "colour/lookup.hpp"
#include "colour/pixels.hpp"

namespace viroved {

// The least float32 not below `limit` (NaN when none is), and the least
// above it: for a float32 z, limit <= z exactly when z >= at_least(limit),
// and limit < z exactly when z >= above(limit).
inline float at_least(double limit) noexcept {
  if (limit != limit) return __builtin_nanf("");
  float f = static_cast<float>(limit);
  if (static_cast<double>(f) < limit) f = std::nextafter(f, __builtin_inff());
  return f;
}
inline float above(double limit) noexcept {
  float f = at_least(limit);
  if (static_cast<double>(f) == limit)
    f = f == __builtin_inff() ? __builtin_nanf("") : std::nextafter(f, __builtin_inff());
  return f;
}

// A palette prepared for many lookups: ascending limits without NaN, and no
// class whose mix fails. Rows are kept in double and as finished colours; a
// class as its lower limit and width in single precision. The arithmetic is
// find_colour's and cell_colour's, step for step (the exactness tests
// compare the two paths with the drawing calls), here for float64 cells one
// by one, in the kernel for float32 runs.
template <AlphaFrom Alpha>
class PreparedPalette {
 public:
  // False when the palette does not qualify or memory is short: the cells
  // then go through cell_colour one by one.
  bool prepare(const Palette& p, float alpha, double null_value, bool nan_null) noexcept {
    if (!p.ascending || p.size > kMaxClasses) return false;
    const int n = p.size;
    for (int k = 0; k < n; ++k)
      if (p.limits.at<double>(k) != p.limits.at<double>(k)) return false;
    if (!p.constant && n > 1 && p.columns < 4) return false;
    // Planes of `stride` entries: one row more than n, as row pairs are read
    // whole, and at least kCountedLimits, as the kernel loads whole tables.
    const std::size_t stride = std::max<std::size_t>(static_cast<std::size_t>(n) + 1, kernel::kCountedLimits);
    limits_.reset(new (std::nothrow) double[n]);
    above_.reset(new (std::nothrow) float[n]);
    channels_.reset(new (std::nothrow) double[4 * stride]());
    colours_.reset(new (std::nothrow) Rgba4f[n]);
    row_words_.reset(new (std::nothrow) std::uint32_t[stride]());
    row_floats_.reset(new (std::nothrow) float[4 * stride]());
    lo32_.reset(new (std::nothrow) float[stride]());
    width_.reset(new (std::nothrow) float[stride]());
    if (!limits_ || !above_ || !channels_ || !colours_ || !row_words_ || !row_floats_ || !lo32_ || !width_)
      return false;
    for (int k = 0; k < n; ++k) {
      limits_[k] = p.limits.at<double>(k);
      above_[k] = above(limits_[k]);
      for (int c = 0; c < 4; ++c) channels_[c * stride + k] = c < p.columns ? p.colours.at<double>(k, c) : 0.0;
      const Rgba4f row{static_cast<float>(channels_[k]), static_cast<float>(channels_[stride + k]),
                       static_cast<float>(channels_[2 * stride + k]),
                       Alpha == AlphaFrom::Palette ? static_cast<float>(channels_[3 * stride + k]) : alpha};
      colours_[k] = row;
      Rgba8 word;
      to_pixel(row, word);
      std::memcpy(&row_words_[k], &word, sizeof word);
      const float channels[4] = {row.r, row.g, row.b, row.a};
      for (int c = 0; c < 4; ++c) row_floats_[c * stride + k] = channels[c];
    }
    for (int k = 0; k < n; ++k) {
      lo32_[k] = k + 1 < n ? static_cast<float>(limits_[k]) : 0.0f;
      width_[k] = k + 1 < n ? static_cast<float>(limits_[k + 1]) - lo32_[k] : 1.0f;
      if (k + 1 < n && !p.constant && width_[k] == 0.0f) return false;
    }
    n_ = n;
    stepped_ = p.constant;
    alpha_ = alpha;
    if (n > kernel::kCountedLimits) prepare_buckets();
    const float null32 = static_cast<float>(null_value);
    stride_ = stride;
    // The estimate's margin (kernel.cpp): 16 float32 roundings of the largest
    // channel value mixed, plus 1 for the conversion's own; none for
    // palettes with values that are not finite or too large for float32.
    double largest = 0.0;
    for (int c = 0; c < (Alpha == AlphaFrom::Palette ? 4 : 3); ++c)
      for (int k = 0; k < n; ++k) largest = std::max(largest, std::fabs(channels_[c * stride + k]));
    const bool estimable = largest <= 0x1p60;  // false for NaN
    const float margin = estimable ? static_cast<float>((largest + 1.0) * 0x1p-20 * 1.001) : 0.0f;
    classes_ = kernel::Classes{n,
                               above_.get(),
                               above_[0],
                               at_least(limits_[n - 1]),
                               static_cast<int>(stride),
                               channels_.get(),
                               lo32_.get(),
                               width_.get(),
                               row_words_.get(),
                               row_floats_.get(),
                               margin,
                               buckets_.get(),
                               kBuckets,
                               limits_[0],
                               bucket_scale_,
                               stepped_,
                               Alpha == AlphaFrom::Argument,
                               alpha,
                               static_cast<double>(null32) == null_value ? null32 : __builtin_nanf(""),
                               nan_null};
    return true;
  }

  const kernel::Classes& classes() const noexcept { return classes_; }

  // The colour of lookup value z (cell_colour's static_cast<float>(value)).
  Rgba4f colour(float z) const noexcept {
    const double v = z;
    const double* limits = limits_.get();
    if (!(v > limits[0])) return colours_[0];  // at or below the first limit, or NaN
    if (v >= limits[n_ - 1]) return colours_[n_ - 1];
    // The first m >= 1 with limits[m] >= v, as bracketing_class finds it.
    int base = 1;
    for (int n = n_ - 1; n > 1;) {
      const int half = n / 2;
      base = limits[base + half - 1] < v ? base + half : base;
      n -= half;
    }
    const int k = base - 1;
    if (stepped_) return colours_[k];
    const float t = (z - lo32_[k]) / width_[k];
    const double tw = t;
    float c[4];
    for (int ch = 0; ch < 4; ++ch)
      c[ch] = static_cast<float>((1.0 - tw) * channels_[ch * stride_ + k] + tw * channels_[ch * stride_ + k + 1]);
    return Rgba4f{c[0], c[1], c[2], Alpha == AlphaFrom::Palette ? c[3] : alpha_};
  }

 private:
  static constexpr int kMaxClasses = 1 << 20;
  static constexpr int kBuckets = 4096;

  // Value v (first limit < v < last limit) falls in part
  // b = floor((v - first) * scale). The guess for part b is the last class
  // whose lower limit lies below the start of part b - 1: a value that the
  // rounding of that product puts one part too high still lies above it.
  // Without parts (a range too wide), the kernel counts limits instead.
  void prepare_buckets() noexcept {
    const double first = limits_[0], span = limits_[n_ - 1] - limits_[0];
    const double scale = kBuckets / span;
    if (!(scale > 0.0) || !(scale < 1e300) || !(span < 1e300)) return;
    buckets_.reset(new (std::nothrow) std::int32_t[kBuckets]);
    if (!buckets_) return;
    int k = 0;
    for (int b = 0; b < kBuckets; ++b) {
      const double start = first + (b - 1) / scale;
      while (k + 1 < n_ - 1 && limits_[k + 1] < start) ++k;
      buckets_[b] = k;
    }
    bucket_scale_ = scale;
  }

  std::unique_ptr<double[]> limits_;
  std::unique_ptr<float[]> above_;
  std::unique_ptr<double[]> channels_;
  std::unique_ptr<Rgba4f[]> colours_;
  std::unique_ptr<std::uint32_t[]> row_words_;
  std::unique_ptr<float[]> row_floats_;
  std::unique_ptr<float[]> lo32_, width_;
  std::unique_ptr<std::int32_t[]> buckets_;
  double bucket_scale_ = 0.0;
  std::size_t stride_ = 0;
  int n_ = 0;
  bool stepped_ = false;
  float alpha_ = 0.0f;
  kernel::Classes classes_{};
};

}  // namespace viroved
