// The once-per-call parts of drawing: the block, its checks, the result.
#include "bodies/cells.hpp"

#include "binding/ref.hpp"
#include "binding/runtime.hpp"

namespace viroved {

bool visited_block(const DrawArgs& a, Block& out) noexcept {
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

// "addme_pal() argument 'mask' is None, but the cells to draw read it"
[[gnu::cold]] bool absent(const ArrayView& v, const Function& f) {
  PyErr_Format(PyExc_TypeError, "%s() argument '%s' is None, but the cells to draw read it", f.name, v.name());
  return false;
}

// "addme(): index 5 is out of bounds for axis 0 of 'rgb' with size 5"
[[gnu::cold]] bool out_of_bounds(const ArrayView& v, int axis, std::int64_t index, const Function& f) {
  PyErr_Format(PyExc_IndexError, "%s(): index %lld is out of bounds for axis %d of '%s' with size %zd", f.name,
               static_cast<long long>(index), axis, v.name(), v.extent(axis));
  return false;
}

bool check_axis(const ArrayView& v, int axis, const Steps& s, const Function& f) {
  if (s.lowest() < 0) return out_of_bounds(v, axis, s.lowest(), f);
  if (s.highest() >= v.extent(axis)) return out_of_bounds(v, axis, s.highest(), f);
  return true;
}

}  // namespace

bool check_cells(const ArrayView& v, const Block& b, const Function& f) noexcept {
  if (!v.present()) return absent(v, f);
  return check_axis(v, 0, b.i, f) && check_axis(v, 1, b.j, f);
}

bool check_extent(const ArrayView& v, int axis, Py_ssize_t needed, const Function& f) noexcept {
  if (v.extent(axis) >= needed) return true;
  return out_of_bounds(v, axis, needed - 1, f);
}

PyObject* drawn() noexcept { return Py_NewRef(runtime().zero); }

}  // namespace viroved
