/*
 * Turns the palette check and a one-value lookup into Python results and exceptions. check_palette
 * must pass before a Palette is built, because find_colour reads limits and colour rows up to the
 * size without bounds checks. map_colour then returns either a view onto the whole found row or a
 * new list of the four mixed components. The refuse helpers set an exception and return false, so
 * a lookup can return their result directly.
 */
#include "colour/palette.hpp"

#include "colour/row_view.hpp"
#include "module/ref.hpp"
#include "module/signature.hpp"

namespace viroved {

// Raised when two bracketing limits round to one float32, so the mix would divide by zero.
bool refuse_equal_limits() noexcept {
  PyErr_SetString(PyExc_ZeroDivisionError, "float division");
  return false;
}

bool refuse_short_rows(const Palette& p, Py_ssize_t needed) noexcept {
  PyErr_Format(PyExc_IndexError, "%s(): '%s' has %zd columns, but colours read from it need %zd", p.function,
               p.colours_name, p.columns, needed);
  return false;
}

// Both arrays are checked for presence before either extent, so a missing array is reported as
// None, not as too short.
bool check_palette(const ArrayView& limits, const ArrayView& colours, int size, const PaletteNames& names,
                   const char* function) noexcept {
  for (auto [view, name] : {std::pair{&limits, names.limits}, std::pair{&colours, names.colours}}) {
    if (!view->present()) {
      PyErr_Format(PyExc_TypeError, "%s() argument '%s' is None, but the palette reads it", function, name);
      return false;
    }
  }
  if (size < 1) {
    PyErr_Format(PyExc_ValueError, "%s(): %s must be at least 1, not %d", function, names.size, size);
    return false;
  }
  // Example: a size of 5 with only 4 limits raises IndexError naming the limits.
  for (auto [view, name] : {std::pair{&limits, names.limits}, std::pair{&colours, names.colours}}) {
    if (view->extent(0) < size) {
      PyErr_Format(PyExc_IndexError, "%s(): %s is %d, but '%s' holds %zd", function, names.size, size, name,
                   view->extent(0));
      return false;
    }
  }
  return true;
}

// mapColor(zValue, colorValues, paletteSize, colorPalette, cstcmap)
PyObject* map_colour(Arguments& a, const char* name) noexcept {
  const PaletteNames names{"colorValues", "colorPalette", "paletteSize"};
  if (!check_palette(a.limits, a.colours, a.palette_size, names, name)) return nullptr;
  const Palette palette(a.limits, a.colours, a.palette_size, a.cst_cmap == 1, name, names);
  Found found;
  if (!find_colour(a.z, palette, found)) return nullptr;
  // A non-negative row means the colour is that whole palette row, so no list is built.
  if (found.row >= 0) {
    Ref keeper = Ref::steal(a.colours.keeper());
    if (!keeper) return nullptr;
    return new_row_view(keeper.get(), a.colours.address(found.row, 0), a.colours.extent(1), a.colours.stride(1));
  }
  Ref mix = Ref::steal(PyList_New(4));
  if (!mix) return nullptr;
  for (Py_ssize_t c = 0; c < 4; ++c) {
    PyObject* component = PyFloat_FromDouble(found.mix[c]);
    if (component == nullptr) return nullptr;
    PyList_SET_ITEM(mix.get(), c, component);
  }
  return mix.release();
}

}  // namespace viroved
