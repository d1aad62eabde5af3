// mapColor: the lookup's result wrapped as Python objects, as the drawing
// bodies wrap it as GL calls.
#include "bodies/map_colour.hpp"

#include <string>

#include "binding/ref.hpp"
#include "binding/row_view.hpp"
#include "bodies/palette_checks.hpp"

namespace viroved {

// Returns a view of the matched palette row, or a new list of four mixed floats; null with an
// exception set when a check or the lookup fails.
PyObject* map_colour(MapColourArgs& a, const Function& f) noexcept {
  const PaletteSize size{a.palette_size, f.parameter(&MapColourArgs::palette_size)};
  if (!check_palette(a.limits, a.palette_colours, size, f)) return nullptr;
  // Only cst_cmap == 1 gives stepped colours.
  const Palette palette = palette_of(a.limits, a.palette_colours, a.palette_size, a.cst_cmap == 1);
  Found found;
  if (const Lookup l = find_colour(a.value, palette, found); l != Lookup::Ok) {
    // Names the stepped fix in the note, as the parameter's own name followed by "=1".
    const std::string stepped = std::string(f.parameter(&MapColourArgs::cst_cmap)) + "=1";
    raise_lookup(l, palette, a.limits, a.palette_colours, stepped.c_str(), f);
    return nullptr;
  }
  const ArrayView& colours = a.palette_colours;
  // A non-negative row: the value takes that row as is, and the view shares its memory with the
  // colours' keeper.
  if (found.row >= 0) {
    Ref keeper = Ref::steal(a.palette_colours.keeper());
    if (!keeper) return nullptr;
    return new_row_view(keeper.get(), colours.address(found.row, 0), colours.extent(1), colours.stride(1));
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
