// Shaded relief of a whole grid, a band of lines at a time: each line read
// once, as float32 widened to double, the kernel on whole windows,
// the per-cell code for the border, for windows that hold nodata and for
// the kernel's tail. Plain C++, no Python object.
//
// Border cells, with edges, take GDAL's -compute_edges window: a missing row
// (along j) is extrapolated from the two nearest rows, 2 a - b, in float32,
// at the clamped column; a missing column is extrapolated likewise in the
// inner rows and clamped in the first and last row. Nodata (NaN, or equal to
// the nodata value as float32) in a window makes the cell 0 without edges;
// with edges only a nodata centre does, and nodata neighbours (extrapolations
// from one included) take the centre's value.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>

#include "colour/relief.hpp"
#include "colour/strided.hpp"

namespace viroved {

struct ReliefGrid {
  Strided2 grid;  // cells [i, j]
  std::int64_t ni, nj;
  bool along_i;  // lines run along i (line u is j); otherwise along j (line u is i)
  bool has_nodata;
  float nodata;
  bool edges;
  bool bytes;  // uint8 result, else float32
  char* out;   // result [i, j]
  std::ptrdiff_t out_s0, out_s1;
  ReliefConstants k;

  std::int64_t lines() const noexcept { return along_i ? nj : ni; }
  std::int64_t length() const noexcept { return along_i ? ni : nj; }
};

template <class T>
class ReliefBand {
 public:
  explicit ReliefBand(const ReliefGrid& g) noexcept : g_(g), n_(g.length()) {}

  bool allocate() noexcept {
    const std::size_t n = static_cast<std::size_t>(n_);
    cells_.reset(new (std::nothrow) double[3 * n]);
    sums_.reset(new (std::nothrow) double[3 * n]);
    across_.reset(new (std::nothrow) double[n]);
    bad_.reset(new (std::nothrow) std::uint8_t[3 * n]);
    out_.reset(new (std::nothrow) float[n]);  // room for either result type
    return cells_ && sums_ && across_ && bad_ && out_;
  }

  // Lines [u0, u1).
  void run(std::int64_t u0, std::int64_t u1) noexcept {
    const std::int64_t nu = g_.lines();
    for (int s = 0; s < 3; ++s) slot_[s] = -1;
    for (std::int64_t u = u0; u < u1; ++u) {
      const Line* prev = u > 0 ? &load(u - 1) : nullptr;
      const Line* next = u + 1 < nu ? &load(u + 1) : nullptr;
      shade_line(u, prev, load(u), next);  // three slots: u - 1, u and u + 1 never share one
    }
  }

 private:
  struct Line {
    const double* cells;
    const double* sums;  // Horn's sums along the line
    const std::uint8_t* bad;
    bool any_bad;
  };

  // Line u's cells as float32 widened to double, and their nodata marks, in
  // slot u % 3.
  const Line& load(std::int64_t u) noexcept {
    const int s = static_cast<int>(u % 3);
    Line& l = lines_[s];
    if (slot_[s] == u) return l;
    slot_[s] = u;
    const std::int64_t n = n_;
    double* __restrict cells = cells_.get() + s * n;
    std::uint8_t* __restrict bad = bad_.get() + s * n;
    const std::ptrdiff_t sv = g_.along_i ? g_.grid.s0 : g_.grid.s1;
    const char* base = g_.along_i ? g_.grid.address(0, u) : g_.grid.address(u, 0);
    const float nd = g_.nodata;
    const bool nodata = g_.has_nodata;
    std::uint8_t any = 0;
    const bool contiguous =
        sv == static_cast<std::ptrdiff_t>(sizeof(T)) && reinterpret_cast<std::uintptr_t>(base) % alignof(T) == 0;
    if (std::is_same_v<T, float> && contiguous) {
      any = relief_widen(reinterpret_cast<const float*>(base), cells, bad, n, nodata, nd);
    } else if (contiguous) {
      const T* __restrict src = reinterpret_cast<const T*>(base);
      for (std::int64_t v = 0; v < n; ++v) {
        const float f = static_cast<float>(src[v]);
        const std::uint8_t b = (f != f) | (nodata & (f == nd));
        bad[v] = b;
        any |= b;
        cells[v] = static_cast<double>(f);
      }
    } else {
      for (std::int64_t v = 0; v < n; ++v) {
        T raw;
        std::memcpy(&raw, base + v * sv, sizeof raw);
        const float f = static_cast<float>(raw);
        const std::uint8_t b = (f != f) | (nodata & (f == nd));
        bad[v] = b;
        any |= b;
        cells[v] = static_cast<double>(f);
      }
    }
    double* sums = sums_.get() + s * n;
    if (!g_.k.zevenbergen && n >= 3) relief_along_sums(cells, sums, n);
    l = Line{cells, sums, bad, any != 0};
    return l;
  }

  void shade_line(std::int64_t u, const Line* prev, const Line& line, const Line* next) noexcept {
    const std::ptrdiff_t size = g_.bytes ? 1 : 4;
    const std::ptrdiff_t ov = g_.along_i ? g_.out_s0 : g_.out_s1;
    char* base = g_.along_i ? g_.out + u * g_.out_s1 : g_.out + u * g_.out_s0;
    const bool direct = ov == size;
    char* out = direct ? base : reinterpret_cast<char*>(out_.get());
    const bool inner_line = prev != nullptr && next != nullptr;
    if (inner_line && n_ >= 3) {
      ReliefLines lines{prev->cells, line.cells, next->cells, out, n_};
      lines.prev_sums = prev->sums;
      lines.next_sums = next->sums;
      lines.across = across_.get();
      // The grid's line after next, read from memory while this one is shaded.
      const std::ptrdiff_t sv = g_.along_i ? g_.grid.s0 : g_.grid.s1;
      if (u + 2 < g_.lines() && sv == static_cast<std::ptrdiff_t>(sizeof(T))) {
        lines.ahead = g_.along_i ? g_.grid.address(0, u + 2) : g_.grid.address(u + 2, 0);
        lines.ahead_step = sv;
      }
      relief_interior(lines, g_.k, g_.along_i, g_.bytes);
      cell(u, 0, prev, line, next, out);
      cell(u, n_ - 1, prev, line, next, out);
      if (prev->any_bad || line.any_bad || next->any_bad) {
        for (std::int64_t v = 1; v + 1 < n_; ++v) {
          bool bad = false;
          for (const Line* l : {prev, &line, next}) bad |= (l->bad[v - 1] | l->bad[v] | l->bad[v + 1]) != 0;
          if (bad) cell(u, v, prev, line, next, out);
        }
      }
    } else {
      for (std::int64_t v = 0; v < n_; ++v) cell(u, v, prev, line, next, out);
    }
    if (!direct)
      for (std::int64_t v = 0; v < n_; ++v) std::memcpy(base + v * ov, out + v * size, static_cast<std::size_t>(size));
  }

  void put(char* out, std::int64_t v, float shade) const noexcept {
    if (g_.bytes) {
      reinterpret_cast<std::uint8_t*>(out)[v] = relief_byte(shade);
    } else {
      const float s = relief_unit(shade);
      std::memcpy(out + 4 * v, &s, sizeof s);
    }
  }

  // One cell by the per-cell code: the border, and windows with nodata.
  void cell(std::int64_t u, std::int64_t v, const Line* prev, const Line& line, const Line* next,
            char* out) const noexcept {
    if (line.bad[v] || !g_.edges || g_.ni < 2 || g_.nj < 2) {
      put(out, v, 0.0f);  // without edges: the border, and windows that hold nodata
      return;
    }
    const Line* by_offset[3] = {prev, &line, next};
    // A cell at line offset du (-1..1) and position p (inside the grid).
    const auto raw = [&](int du, std::int64_t p, bool& bad) {
      const Line* l = by_offset[du + 1];
      bad |= l->bad[p] != 0;
      return l->cells[p];
    };
    const std::int64_t i = g_.along_i ? v : u, j = g_.along_i ? u : v;
    // Cell (i + a, j + b) of the window, by the rules above.
    const auto value = [&](int a, int b, bool& bad) -> double {
      const auto at = [&](std::int64_t ii, std::int64_t jj) {  // a cell inside the grid
        return g_.along_i ? raw(static_cast<int>(jj - j), ii, bad) : raw(static_cast<int>(ii - i), jj, bad);
      };
      const auto clamp = [](std::int64_t x, std::int64_t n) { return x < 0 ? 0 : (x >= n ? n - 1 : x); };
      const std::int64_t ii = i + a, jj = j + b;
      const bool i_in = ii >= 0 && ii < g_.ni, j_in = jj >= 0 && jj < g_.nj;
      if (i_in && j_in) return at(ii, jj);
      const std::int64_t ic = clamp(ii, g_.ni), jc = clamp(jj, g_.nj);
      // 2 a - b rounded to float32, as GDAL extrapolates in its float window
      const auto extrapolate = [](double near, double far) {
        return static_cast<double>(2.0f * static_cast<float>(near) - static_cast<float>(far));
      };
      if (!j_in) return extrapolate(at(ic, jc), at(ic, 2 * jc - jj));
      if (j == 0 || j == g_.nj - 1) return at(ic, jj);
      return extrapolate(at(ic, jj), at(2 * ic - ii, jj));
    };
    const double centre = line.cells[v];
    double w[9];
    for (int b = -1; b <= 1; ++b)
      for (int a = -1; a <= 1; ++a) {
        bool bad = false;
        const double x = value(a, b, bad);
        w[3 * (b + 1) + (a + 1)] = bad ? centre : x;
      }
    put(out, v, relief_window(w, g_.k));
  }

  const ReliefGrid& g_;
  const std::int64_t n_;
  std::unique_ptr<double[]> cells_, sums_, across_;
  std::unique_ptr<std::uint8_t[]> bad_;
  std::unique_ptr<float[]> out_;
  Line lines_[3] = {};
  std::int64_t slot_[3] = {-1, -1, -1};
};

}  // namespace viroved
