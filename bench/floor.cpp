// Reference loops ("the floor"): for each drawing function the benchmarks
// time, the same GL calls with the same colours, written the plain way and
// called through ctypes with raw pointers, strides and the module's own
// scalar arguments. Palette colours come from the straightforward lookup:
// the tests against the first and the last limit, then a linear walk over
// the classes, then the mixed-precision interpolation (float t, double mix,
// float result).
//
// Each function returns the number of cells drawn, or -1 when two
// bracketing limits round to one float (the module's ZeroDivisionError).
// Build with -ffp-contract=off, like the module: the colours and vertices
// must round exactly as the module's do.
#include <GL/gl.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace {

using Stride = std::ptrdiff_t;

template <class T>
T load(const char* p) {
  T v;  // strides need not be multiples of the item size
  std::memcpy(&v, p, sizeof v);
  return v;
}

struct Block {
  double ox, oy, dx, dy;
  int jstart, jend, istart, iend, cursize;
};

struct Colour4f {
  float r, g, b, a;
};
struct Colour4ub {
  unsigned char r, g, b;
};

void set_colour(const Colour4f& c) { glColor4f(c.r, c.g, c.b, c.a); }
void set_colour(const Colour4ub& c) { glColor4ub(c.r, c.g, c.b, 255); }

// Number of values in range(start, stop, step), step != 0.
long steps(int start, int stop, int step) {
  const long span = step > 0 ? long{stop} - start : long{start} - stop;
  const long stride = step > 0 ? step : -long{step};
  return span > 0 ? (span - 1) / stride + 1 : 0;
}

// range(jstart, jend, cursize) outside, range(istart, iend, cursize) inside;
// `cell(i, j, colour)` returns 1 to draw, 0 to skip, -1 to stop the call.
template <class Colour, class Cell>
long sweep(const Block& b, Cell&& cell) {
  if (b.cursize == 0) return -1;
  const double w = b.cursize * b.dx;
  const double h = b.cursize * b.dy;
  const long nj = steps(b.jstart, b.jend, b.cursize);
  const long ni = steps(b.istart, b.iend, b.cursize);
  long drawn = 0;
  for (long kj = 0; kj < nj; ++kj) {
    const int j = static_cast<int>(b.jstart + kj * b.cursize);
    const double y0 = j * b.dy + b.oy;
    const double y1 = y0 + h;
    for (long ki = 0; ki < ni; ++ki) {
      const int i = static_cast<int>(b.istart + ki * b.cursize);
      Colour c;
      const int verdict = cell(i, j, c);
      if (verdict == 0) continue;
      if (verdict < 0) return -1;
      const double x0 = i * b.dx + b.ox;
      const double x1 = x0 + w;
      glBegin(GL_QUADS);
      set_colour(c);
      glVertex2d(x0, y0);
      glVertex2d(x1, y0);
      glVertex2d(x1, y1);
      glVertex2d(x0, y1);
      glNormal3f(0.0f, 0.0f, 1.0f);
      glEnd();
      ++drawn;
    }
  }
  return drawn;
}

template <class Channel>
long direct(const char* grid, Stride g0, Stride g1, const char* rgb, Stride r0, Stride r1, Stride r2, const Block& b,
            double nullvalue, double alpha) {
  using Colour = std::conditional_t<sizeof(Channel) == 1, Colour4ub, Colour4f>;
  const float alpha32 = static_cast<float>(alpha);
  return sweep<Colour>(b, [&](Stride i, Stride j, Colour& c) {
    if (static_cast<double>(load<float>(grid + i * g0 + j * g1)) == nullvalue) return 0;
    const char* p = rgb + i * r0 + j * r1;
    const Channel red = load<Channel>(p), green = load<Channel>(p + r2), blue = load<Channel>(p + 2 * r2);
    if constexpr (sizeof(Channel) == 1)
      c = Colour{red, green, blue};
    else
      c = Colour{static_cast<float>(red), static_cast<float>(green), static_cast<float>(blue), alpha32};
    return 1;
  });
}

struct Palette {
  const char* rgb;
  Stride r0, r1;
  const char* limits;
  Stride l0;
  int size;
  bool constant;

  double limit(int k) const { return load<double>(limits + k * l0); }
  double colour(int k, int c) const { return load<double>(rgb + k * r0 + c * r1); }
};

// The colour of `z` (its first `Components` components from a palette row,
// all four from a mix); false for two bracketing limits that round to one float.
template <int Components>
[[gnu::always_inline]] inline bool lookup(float z, const Palette& p, float out[4]) {
  const double v = z;
  int row = 0;
  if (p.limit(0) >= v) {
    row = 0;
  } else if (v >= p.limit(p.size - 1)) {
    row = p.size - 1;
  } else {
    for (int k = 0; k < p.size - 1; ++k) {
      const double lo = p.limit(k);
      const double hi = p.limit(k + 1);
      if (!(v > lo && v <= hi)) continue;
      if (p.constant) {
        row = k;
        break;
      }
      const float lo32 = static_cast<float>(lo);
      const float d = static_cast<float>(hi) - lo32;
      if (d == 0.0f) return false;
      const float t = (z - lo32) / d;
      const double tw = t;
      for (int c = 0; c < 4; ++c) out[c] = static_cast<float>((1.0 - tw) * p.colour(k, c) + tw * p.colour(k + 1, c));
      return true;
    }
  }
  for (int c = 0; c < Components; ++c) out[c] = static_cast<float>(p.colour(row, c));
  return true;
}

// `T` is the grid's element type; float32 grids take alpha from the palette.
template <class T, bool Masked>
long palette(const char* grid, Stride g0, Stride g1, const char* rgb, Stride r0, Stride r1, const char* values,
             Stride v0, long classes, const Block& b, double nullvalue, double alpha, int cst_cmap, const char* mask,
             Stride m0, Stride m1) {
  const Palette p{rgb, r0, r1, values, v0, static_cast<int>(classes), cst_cmap == 1};
  const float alpha32 = static_cast<float>(alpha);
  return sweep<Colour4f>(b, [&](Stride i, Stride j, Colour4f& c) {
    const double value = static_cast<double>(load<T>(grid + i * g0 + j * g1));
    if (value == nullvalue) return 0;
    if constexpr (Masked) {
      if (load<std::uint8_t>(mask + i * m0 + j * m1) != 0) return 0;
    }
    constexpr bool own_alpha = std::is_same_v<T, float>;
    constexpr int components = own_alpha ? 4 : 3;
    float out[4];
    if (!lookup<components>(static_cast<float>(value), p, out)) return -1;
    c = Colour4f{out[0], out[1], out[2], own_alpha ? out[3] : alpha32};
    return 1;
  });
}

}  // namespace

// The exported functions take the module function's parameters in its order,
// each array as its data pointer followed by its strides (and `values` also
// by its length, the palette size).
#define BLOCK_PARAMS double ox, double oy, double dx, double dy, int jstart, int jend, int istart, int iend, int cursize
#define BLOCK (Block{ox, oy, dx, dy, jstart, jend, istart, iend, cursize})
#define PALETTE_PARAMS                                                                                          \
  const char *grid, Stride g0, Stride g1, const char *rgb, Stride r0, Stride r1, const char *values, Stride v0, \
      long classes, BLOCK_PARAMS, double nullvalue, double alpha, int cst_cmap
#define PALETTE_ARGS grid, g0, g1, rgb, r0, r1, values, v0, classes, BLOCK, nullvalue, alpha, cst_cmap

extern "C" {

long floor_addme(const char* grid, Stride g0, Stride g1, const char* rgb, Stride r0, Stride r1, Stride r2, BLOCK_PARAMS,
                 double nullvalue, double alpha) {
  return direct<double>(grid, g0, g1, rgb, r0, r1, r2, BLOCK, nullvalue, alpha);
}
long floor_addme_uint8(const char* grid, Stride g0, Stride g1, const char* rgb, Stride r0, Stride r1, Stride r2,
                       BLOCK_PARAMS, double nullvalue, double alpha) {
  return direct<std::uint8_t>(grid, g0, g1, rgb, r0, r1, r2, BLOCK, nullvalue, alpha);
}

long floor_addme_pal(PALETTE_PARAMS) { return palette<float, false>(PALETTE_ARGS, nullptr, 0, 0); }
long floor_addme_int8_pal(PALETTE_PARAMS) { return palette<std::int8_t, false>(PALETTE_ARGS, nullptr, 0, 0); }
long floor_addme_uint8_pal(PALETTE_PARAMS) { return palette<std::uint8_t, false>(PALETTE_ARGS, nullptr, 0, 0); }
long floor_addme_int16_pal(PALETTE_PARAMS) { return palette<std::int16_t, false>(PALETTE_ARGS, nullptr, 0, 0); }
long floor_addme_int_pal(PALETTE_PARAMS) { return palette<std::int32_t, false>(PALETTE_ARGS, nullptr, 0, 0); }
long floor_addme_double_pal(PALETTE_PARAMS) { return palette<double, false>(PALETTE_ARGS, nullptr, 0, 0); }

long floor_addme_pal_mask(PALETTE_PARAMS, const char* mask, Stride m0, Stride m1) {
  return palette<float, true>(PALETTE_ARGS, mask, m0, m1);
}
long floor_addme_int8_pal_mask(PALETTE_PARAMS, const char* mask, Stride m0, Stride m1) {
  return palette<std::int8_t, true>(PALETTE_ARGS, mask, m0, m1);
}
long floor_addme_uint8_pal_mask(PALETTE_PARAMS, const char* mask, Stride m0, Stride m1) {
  return palette<std::uint8_t, true>(PALETTE_ARGS, mask, m0, m1);
}
long floor_addme_int16_pal_mask(PALETTE_PARAMS, const char* mask, Stride m0, Stride m1) {
  return palette<std::int16_t, true>(PALETTE_ARGS, mask, m0, m1);
}
long floor_addme_int_pal_mask(PALETTE_PARAMS, const char* mask, Stride m0, Stride m1) {
  return palette<std::int32_t, true>(PALETTE_ARGS, mask, m0, m1);
}
long floor_addme_double_pal_mask(PALETTE_PARAMS, const char* mask, Stride m0, Stride m1) {
  return palette<double, true>(PALETTE_ARGS, mask, m0, m1);
}

}  // extern "C"
