// The palette's refusals, with the interpreter's and the module's texts.
#include "bodies/palette_checks.hpp"

namespace viroved {
namespace {

// "addme_pal() argument 'values' is None, but the palette reads it"
[[gnu::cold]] bool absent(const ArrayView& v, const Function& f) {
  PyErr_Format(PyExc_TypeError, "%s() argument '%s' is None, but the palette reads it", f.name, v.name());
  return false;
}

// "mapColor(): paletteSize must be at least 1, not 0"
// "addme_pal(): the palette size (extent of 'values') must be at least 1, not 0"
[[gnu::cold]] bool too_small(const ArrayView& limits, PaletteSize size, const Function& f) {
  if (size.parameter != nullptr)
    PyErr_Format(PyExc_ValueError, "%s(): %s must be at least 1, not %d", f.name, size.parameter, size.value);
  else
    PyErr_Format(PyExc_ValueError, "%s(): the palette size (extent of '%s') must be at least 1, not %d", f.name,
                 limits.name(), size.value);
  return false;
}

// "mapColor(): paletteSize is 5, but 'colorPalette' holds 4"
// "addme_pal(): the palette size (extent of 'values') is 5, but 'rgb' holds 4"
[[gnu::cold]] bool too_short(const ArrayView& limits, const ArrayView& v, PaletteSize size, const Function& f) {
  if (size.parameter != nullptr)
    PyErr_Format(PyExc_IndexError, "%s(): %s is %d, but '%s' holds %zd", f.name, size.parameter, size.value, v.name(),
                 v.extent(0));
  else
    PyErr_Format(PyExc_IndexError, "%s(): the palette size (extent of '%s') is %d, but '%s' holds %zd", f.name,
                 limits.name(), size.value, v.name(), v.extent(0));
  return false;
}

}  // namespace

bool check_palette(const ArrayView& limits, const ArrayView& colours, PaletteSize size, const Function& f) noexcept {
  if (!limits.present()) return absent(limits, f);
  if (!colours.present()) return absent(colours, f);
  if (size.value < 1) return too_small(limits, size, f);
  if (limits.extent(0) < size.value) return too_short(limits, limits, size, f);
  if (colours.extent(0) < size.value) return too_short(limits, colours, size, f);
  return true;
}

bool raise_lookup(Lookup failure, const ArrayView& colours, const Function& f) noexcept {
  if (failure == Lookup::EqualLimits) {
    PyErr_SetString(PyExc_ZeroDivisionError, "float division");
  } else {
    // "addme_pal(): 'rgb' has 3 columns, but colours read from it need 4"
    PyErr_Format(PyExc_IndexError, "%s(): '%s' has %zd columns, but colours read from it need %d", f.name,
                 colours.name(), colours.extent(1), static_cast<int>(failure));
  }
  return false;
}

}  // namespace viroved
