// The palette's refusals, shared by mapColor and the palette bodies: the
// checks made once per call before any lookup, and the raising of what a
// lookup reported.
#pragma once

#include <Python.h>

#include "binding/array_view.hpp"
#include "binding/signature.hpp"
#include "colour/lookup.hpp"

namespace viroved {

// How many classes a call uses: a parameter's value (mapColor's
// paletteSize), or the extent of the limits (`parameter` null).
struct PaletteSize {
  int value;
  const char* parameter;
};

// Both arrays present, a size of at least 1, and that many limits and
// colour rows; false with TypeError, ValueError or IndexError set.
bool check_palette(const ArrayView& limits, const ArrayView& colours, PaletteSize size, const Function& f) noexcept;

// The palette that a checked call reads.
inline Palette palette_of(const ArrayView& limits, const ArrayView& colours, int size, bool constant) noexcept {
  return Palette{limits.line(), colours.plane(), colours.extent(1), size, constant};
}

// Raises what the lookup reported: ZeroDivisionError for equal limits,
// IndexError for colour rows too short for the read. Returns false. With
// the palette (and its limits' view), a ZeroDivisionError gains a note
// naming the limits that are equal as 32-bit floats and the fix, limits
// that differ or `stepped` ("cst_cmap=1"), on Python 3.11 and later.
[[gnu::cold]] bool raise_lookup(Lookup failure, const ArrayView& colours, const Function& f) noexcept;
[[gnu::cold]] bool raise_lookup(Lookup failure, const Palette& palette, const ArrayView& limits,
                                const ArrayView& colours, const char* stepped, const Function& f) noexcept;

}  // namespace viroved
