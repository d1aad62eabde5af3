/*
 * Guards shared by the drawing bodies. visited_block turns the block arguments into the visited i
 * and j steps, check_cells and check_extent test arrays against those steps, and drawn makes the
 * success result. Every check returns false with a Python exception already set, so a body can
 * return null at the first failure, before anything is drawn.
 */
#include "draw/cells.hpp"

#include "module/ref.hpp"
#include "module/runtime.hpp"

namespace viroved {

bool visited_block(const Arguments& a, Block& out) noexcept {
  // A zero step is refused by calling range() with it, so the ValueError is the interpreter's own.
  // The fallback message covers a range() call that does not raise.
  if (a.cursize == 0) {
    // range() itself reports a zero step, in the interpreter's own words.
    Ref r = Ref::steal(PyObject_CallFunction(runtime().range, "iii", a.jstart, a.jend, a.cursize));
    if (r) PyErr_SetString(PyExc_ValueError, "range() arg 3 must not be zero");
    return false;
  }
  out = Block{Steps(a.jstart, a.jend, a.cursize), Steps(a.istart, a.iend, a.cursize)};
  return true;
}

namespace {

bool check_present(const ArrayView& v, const char* param, const char* function) {
  if (v.present()) return true;
  PyErr_Format(PyExc_TypeError, "%s() argument '%s' is None, but the cells to draw read it", function, param);
  return false;
}

[[gnu::cold]] bool out_of_bounds(const char* function, const char* param, int axis, int index, Py_ssize_t extent) {
  PyErr_Format(PyExc_IndexError, "%s(): index %d is out of bounds for axis %d of '%s' with size %zd", function, index,
               axis, param, extent);
  return false;
}

bool check_axis(const ArrayView& v, const char* param, int axis, const Steps& s, const char* function) {
  // Only the lowest and highest steps are tested. With extent 10 and a highest step of 10, the
  // call fails with index 10.
  if (s.lowest() < 0) return out_of_bounds(function, param, axis, s.lowest(), v.extent(axis));
  if (s.highest() >= v.extent(axis)) return out_of_bounds(function, param, axis, s.highest(), v.extent(axis));
  return true;
}

}  // namespace

bool check_cells(const ArrayView& v, const char* param, const Block& b, const char* function) noexcept {
  return check_present(v, param, function) && check_axis(v, param, 0, b.i, function) &&
         check_axis(v, param, 1, b.j, function);
}

bool check_extent(const ArrayView& v, const char* param, int axis, Py_ssize_t needed, const char* function) noexcept {
  if (v.extent(axis) >= needed) return true;
  // For example, needed 6 on an extent of 4 reports index 5.
  return out_of_bounds(function, param, axis, static_cast<int>(needed - 1), v.extent(axis));
}

PyObject* drawn() noexcept { return Py_NewRef(runtime().zero); }

}  // namespace viroved
