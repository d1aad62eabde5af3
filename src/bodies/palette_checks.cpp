// The palette's refusals, with the interpreter's and the module's texts.
#include "bodies/palette_checks.hpp"

#include <string>

#include "binding/notes.hpp"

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

// repr() of a float, without a float object.
std::string float_text(double v) {
  char* text = PyOS_double_to_string(v, 'r', 0, Py_DTSF_ADD_DOT_0, nullptr);
  if (text == nullptr) {
    PyErr_Clear();
    return "?";
  }
  std::string s(text);
  PyMem_Free(text);
  return s;
}

// "rgba(): limits 0 and 1 of 'values' (999.99999 and 1000.00001) are both
// 1000.0 as 32-bit floats: the colour of a value between them cannot be
// mixed. Pass limits that differ as 32-bit floats, or stepped=True."
// A class fails only when a value can lie inside it: its lower limit below
// its upper one in double precision.
[[gnu::cold]] void note_equal_limits(const Palette& p, const ArrayView& limits, const char* stepped,
                                     const Function& f) {
  constexpr int kListed = 3;
  std::string pairs;
  int found = 0;
  for (int k = 0; k + 1 < p.size; ++k) {
    const double lo = p.limits.at<double>(k), hi = p.limits.at<double>(k + 1);
    if (!(lo < hi) || static_cast<float>(lo) != static_cast<float>(hi) || ++found > kListed) continue;
    pairs += pairs.empty() ? "limits " : "; limits ";
    pairs += std::to_string(k) + " and " + std::to_string(k + 1) + " of '" + limits.name() + "' (" + float_text(lo) +
             " and " + float_text(hi) + ") are both " + float_text(static_cast<float>(lo)) + " as 32-bit floats";
  }
  if (found == 0) return;
  if (found > kListed) pairs += "; and " + std::to_string(found - kListed) + " more pairs";
  note_failure(std::string(f.name) + "(): " + pairs + ": the colour of a value between them cannot be mixed. " +
               "Pass limits that differ as 32-bit floats, or " + stepped + " for stepped colours.");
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

bool raise_lookup(Lookup failure, const Palette& palette, const ArrayView& limits, const ArrayView& colours,
                  const char* stepped, const Function& f) noexcept {
  raise_lookup(failure, colours, f);
  if (failure == Lookup::EqualLimits) note_equal_limits(palette, limits, stepped, f);
  return false;
}

}  // namespace viroved
