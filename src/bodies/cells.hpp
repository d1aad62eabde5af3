// What every drawing function shares: the block of visited cells (the
// interpreter's range() rules, step `cursize`), the checks made once per
// call before the first GL call, the cell geometry and the GL sequence of
// one quad.
#pragma once

#include <Python.h>

#include <GL/gl.h>

#include <cstdint>

#include "binding/array_view.hpp"
#include "binding/signature.hpp"
#include "colour/pixels.hpp"

namespace viroved {

// Whether cells equal to `nullvalue` are left out (the addme forms).
enum class NullTest : bool { Off, On };

// The arguments of the drawing functions: the grid, the colours (one per
// cell, or one per limit with the limits), the mask, the cells' placement
// and the block. The views give their buffers back when it goes.
struct DrawArgs {
  ArrayView grid;             // the values drawn, indexed [i, j]
  ArrayView cell_colours;     // one RGB triple per cell, [i, j, channel]
  ArrayView limits;           // ascending class limits of a palette
  ArrayView palette_colours;  // one RGBA row per limit
  ArrayView mask;             // a byte per cell; non-zero leaves the cell out
  double ox = 0, oy = 0, dx = 0, dy = 0;
  double nullvalue = 0, alpha = 0;
  double unused_hillshade = 0;  // accepted and not used (float32 palette forms)
  int jstart = 0, jend = 0, istart = 0, iend = 0, cursize = 1;
  int cst_cmap = 0;
  std::uint8_t unused_alpha = 0;  // accepted and not used (uint8 direct forms: drawn opaque)
};

// One loop: range(start, stop, step) with a non-zero step. 64-bit: rgba's
// default block runs over the grid's whole extents, which may pass 2**31.
struct Steps {
  std::int64_t start = 0;
  std::int64_t step = 1;
  std::int64_t count = 0;

  Steps() = default;
  Steps(std::int64_t start_, std::int64_t stop, std::int64_t step_) : start(start_), step(step_) {
    const std::int64_t span = step > 0 ? stop - start : start - stop;
    const std::int64_t stride = step > 0 ? step : -step;
    count = span > 0 ? (span - 1) / stride + 1 : 0;
  }
  std::int64_t at(std::int64_t k) const { return start + k * step; }
  std::int64_t first() const { return start; }
  std::int64_t last() const { return at(count - 1); }
  std::int64_t lowest() const { return step > 0 ? first() : last(); }
  std::int64_t highest() const { return step > 0 ? last() : first(); }
};

// The visited cells of a call: j outer, i inner.
struct Block {
  Steps j;
  Steps i;
  bool empty() const { return j.count == 0 || i.count == 0; }
};

// The block of a call, or false with the interpreter's own ValueError when
// `cursize` is zero.
bool visited_block(const DrawArgs& a, Block& out) noexcept;

// Refusals made once per call, before the first GL call, for an array the
// block reads: TypeError when it is absent, IndexError when a visited index
// leaves its extent along axis 0 (i) or 1 (j). Messages name the parameter
// the view was bound as.
bool check_cells(const ArrayView& v, const Block& b, const Function& f) noexcept;
// IndexError unless axis `axis` of `v` holds at least `needed` entries.
bool check_extent(const ArrayView& v, int axis, Py_ssize_t needed, const Function& f) noexcept;

// Quad corners of cell [i, j]: (x0, y0) is its corner, (x1, y1) lies
// `cursize` cells further along both axes.
struct Geometry {
  double ox, oy, dx, dy, w, h;

  explicit Geometry(const DrawArgs& a)
      : ox(a.ox), oy(a.oy), dx(a.dx), dy(a.dy), w(a.cursize * a.dx), h(a.cursize * a.dy) {}
};

struct Rgb8 {
  std::uint8_t r, g, b;
};

inline void set_colour(const Rgba4f& c) noexcept { glColor4f(c.r, c.g, c.b, c.a); }
inline void set_colour(const Rgb8& c) noexcept { glColor4ub(c.r, c.g, c.b, 255); }

template <class Colour>
inline void draw_quad(const Colour& colour, double x0, double y0, double x1, double y1) noexcept {
  glBegin(GL_QUADS);
  set_colour(colour);
  glVertex2d(x0, y0);
  glVertex2d(x1, y0);
  glVertex2d(x1, y1);
  glVertex2d(x0, y1);
  glNormal3f(0.0f, 0.0f, 1.0f);
  glEnd();
}

// Visits the block row by row. `cell(i, j, colour)` returns 1 to draw the
// cell with `colour`, 0 to skip it, -1 to end the call (exception set);
// i and j are visited indices, so they fit an int.
template <class Colour, class Cell>
inline bool sweep(const Block& b, const Geometry& g, Cell&& cell) noexcept {
  if (b.empty()) return true;  // no row to visit when the inner range is empty
  // 64-bit positions: stepping past the last visited index must not overflow.
  const std::int64_t jstep = b.j.step, istep = b.i.step;
  std::int64_t j = b.j.start;
  for (std::int64_t kj = b.j.count; kj > 0; --kj, j += jstep) {
    const double y0 = static_cast<double>(j) * g.dy + g.oy;
    const double y1 = y0 + g.h;
    std::int64_t i = b.i.start;
    for (std::int64_t ki = b.i.count; ki > 0; --ki, i += istep) {
      Colour colour;
      const int drawn = cell(i, j, colour);
      if (drawn == 0) continue;
      if (drawn < 0) return false;
      const double x0 = static_cast<double>(i) * g.dx + g.ox;
      draw_quad(colour, x0, y0, x0 + g.w, y1);
    }
  }
  return true;
}

// The drawing functions' result.
PyObject* drawn() noexcept;

}  // namespace viroved
