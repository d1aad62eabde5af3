// Pixels and the per-cell arithmetic that follows a cell's colour: the
// multiply blend of a shade grid, and GL's conversion of a component for an
// 8-bit framebuffer. Scalar code and the vector kernel (kernel.cpp) do the
// same operations in the same precisions, so every path gives the same bits.
#pragma once

#include <cstdint>

namespace viroved {

// A colour as GL receives it (glColor4f), and a pixel of an 8-bit image.
struct Rgba4f {
  float r, g, b, a;
};
struct Rgba8 {
  std::uint8_t r, g, b, a;
};

// GL's conversion of a colour component for an 8-bit framebuffer: clamped to
// [0, 1] (NaN to 0), then the integer nearest c x 255, a product that is
// exact in double precision.
inline std::uint8_t to_byte(float c) noexcept {
  const double x = c > 0.0f ? (c < 1.0f ? static_cast<double>(c) : 1.0) : 0.0;
  return static_cast<std::uint8_t>(x * 255.0 + 0.5);
}

inline void to_pixel(const Rgba4f& c, Rgba4f& p) noexcept { p = c; }
inline void to_pixel(const Rgba4f& c, Rgba8& p) noexcept {
  p = Rgba8{to_byte(c.r), to_byte(c.g), to_byte(c.b), to_byte(c.a)};
}

// What the shade grid holds, if there is one.
enum class ShadeType : std::uint8_t { None, UInt8, Float32 };

// The multiply blend: red, green and blue times the shade. A uint8 shade s
// scales by s / 255 (the double product c x s is exact, then one division,
// then float32); a float32 shade is one float32 product. A shade of 0 (a
// hillshade's nodata and border value) or NaN leaves the colour as it is.
inline bool shades(std::uint8_t s) noexcept { return s != 0; }
inline bool shades(float s) noexcept { return s == s && s != 0.0f; }
inline float shaded(float c, std::uint8_t s) noexcept {
  return static_cast<float>(static_cast<double>(c) * static_cast<double>(s) / 255.0);
}
inline float shaded(float c, float s) noexcept { return c * s; }

}  // namespace viroved
