// view_block: which cells a view touches and how coarsely to draw them.
//
// The arithmetic is done in floating point and clamped to the grid before anything
// becomes an int, so views far beyond the grid, cells far below a pixel and
// cells far above the screen never overflow. Starts are multiples of the
// step: the quads of a pan land on the same cells as before it, so a picture
// moves without the shimmer of quads that change which cell they stand for.
#include "bodies/view_block.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <type_traits>

#include "binding/ref.hpp"

namespace viroved {
namespace {

constexpr double kMaxStep = INT_MAX;

// "view_block() argument 'cell' must hold non-zero finite sizes, got (0.0, 1.0)"
template <class T>
[[gnu::cold]] PyObject* refuse(const Function& f, const char* param, const char* rule, const Numbers<T>& n,
                               int count) noexcept {
  Ref given = Ref::steal(PyTuple_New(count));
  if (!given) return nullptr;
  for (int k = 0; k < count; ++k) {
    PyObject* item = std::is_same_v<T, int> ? PyLong_FromLong(static_cast<long>(n.v[k])) : PyFloat_FromDouble(n.v[k]);
    if (item == nullptr) return nullptr;
    PyTuple_SET_ITEM(given.get(), k, item);
  }
  PyErr_Format(PyExc_ValueError, "%s() argument '%s' must %s, got %R", f.name, param, rule, given.get());
  return nullptr;
}

[[gnu::cold]] PyObject* refuse_min_quad(const Function& f, double value) noexcept {
  Ref given = Ref::steal(PyFloat_FromDouble(value));
  if (!given) return nullptr;
  PyErr_Format(PyExc_ValueError, "%s() argument '%s' must be a finite number > 0, got %R", f.name,
               f.parameter(&ViewArgs::min_quad_pixels), given.get());
  return nullptr;
}

bool all_finite(const Numbers<double>& n, int count) {
  for (int k = 0; k < count; ++k)
    if (!std::isfinite(n.v[k])) return false;
  return true;
}

// The cells [first, end) along one axis whose open interval meets the
// view's (lo, hi), clipped to [0, n); in cell units the view runs from
// (lo - origin) / cell to (hi - origin) / cell, in either order.
struct Span {
  double first, end;
};
Span touched(double origin, double cell, double lo, double hi, int n) {
  double u0 = (lo - origin) / cell, u1 = (hi - origin) / cell;
  if (u0 > u1) std::swap(u0, u1);
  return {std::clamp(std::floor(u0), 0.0, double(n)), std::clamp(std::ceil(u1), 0.0, double(n))};
}

// The smallest step >= 1 at which a quad covers `wanted` pixels across one
// axis, where the view's span (hi - lo) fills `pixels`: step * |cell| *
// pixels >= wanted * span, at most INT_MAX. In long double, whose range
// holds these products of doubles and ints without overflow; comparing
// products rather than dividing keeps exact cases exact (a million cells in
// ten pixels is a step of 100000, not 100001).
int axis_step(double cell, double lo, double hi, int pixels, double wanted) {
  const long double covered = static_cast<long double>(std::fabs(cell)) * pixels;
  const long double needed = static_cast<long double>(wanted) * (static_cast<long double>(hi) - lo);
  long double step = std::ceil(needed / covered);
  if (!(step < kMaxStep)) return INT_MAX;
  step = std::max(step, 1.0L);
  // The division can round either way: settle on the exact smallest.
  while (step > 1 && (step - 1) * covered >= needed) step -= 1;
  while (step < kMaxStep && step * covered < needed) step += 1;
  return static_cast<int>(step);
}

}  // namespace

PyObject* view_block(ViewArgs& a, const Function& f) noexcept {
  const Numbers<int>& shape = a.shape;
  const Numbers<int>& pixels = a.viewport;
  const Numbers<double>& origin = a.origin;
  const Numbers<double>& cell = a.cell;
  const Numbers<double>& view = a.view;
  if (shape.v[0] < 0 || shape.v[1] < 0) return refuse(f, f.parameter(&ViewArgs::shape), "hold sizes >= 0", shape, 2);
  if (!all_finite(origin, 2)) return refuse(f, f.parameter(&ViewArgs::origin), "be finite", origin, 2);
  if (!all_finite(cell, 2) || cell.v[0] == 0 || cell.v[1] == 0)
    return refuse(f, f.parameter(&ViewArgs::cell), "hold non-zero finite sizes", cell, 2);
  if (!all_finite(view, 4)) return refuse(f, f.parameter(&ViewArgs::view), "be finite", view, 4);
  if (pixels.v[0] <= 0 || pixels.v[1] <= 0)
    return refuse(f, f.parameter(&ViewArgs::viewport), "hold sizes > 0", pixels, 2);
  if (!(a.min_quad_pixels > 0) || !std::isfinite(a.min_quad_pixels)) return refuse_min_quad(f, a.min_quad_pixels);

  const double x0 = std::min(view.v[0], view.v[2]), x1 = std::max(view.v[0], view.v[2]);
  const double y0 = std::min(view.v[1], view.v[3]), y1 = std::max(view.v[1], view.v[3]);
  const int ni = shape.v[0], nj = shape.v[1];
  if (x0 == x1 || y0 == y1) return Py_BuildValue("(iiiii)", 0, 0, 0, 0, 1);

  // The axis where cells are smallest on screen needs the larger step.
  const int step = std::max(axis_step(cell.v[0], x0, x1, pixels.v[0], a.min_quad_pixels),
                            axis_step(cell.v[1], y0, y1, pixels.v[1], a.min_quad_pixels));
  const Span i = touched(origin.v[0], cell.v[0], x0, x1, ni);
  const Span j = touched(origin.v[1], cell.v[1], y0, y1, nj);
  if (i.first >= i.end || j.first >= j.end) return Py_BuildValue("(iiiii)", 0, 0, 0, 0, step);

  // Aligned down to the step; the ends need no alignment, since the last
  // visited start below `end` covers `end - 1`.
  const auto aligned = [step](double first) { return static_cast<int>(first) / step * step; };
  return Py_BuildValue("(iiiii)", aligned(j.first), static_cast<int>(j.end), aligned(i.first), static_cast<int>(i.end),
                       step);
}

}  // namespace viroved
