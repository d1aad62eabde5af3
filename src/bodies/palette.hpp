// Palette drawing, with and without a mask: each drawn cell's value goes
// through the palette lookup, and the cell is drawn in the colour it gives.
// One template covers all 24 functions: the grid's element type, the null
// test, where alpha comes from and whether a mask leaves cells out.
#pragma once

#include <climits>
#include <string>

#include "bodies/cells.hpp"
#include "bodies/palette_cell.hpp"
#include "bodies/palette_checks.hpp"
#include "colour/lookup.hpp"

namespace viroved {

// Whether a mask array leaves cells out (the _mask forms).
enum class Masked : bool { No, Yes };

template <class T, NullTest Null, AlphaFrom Alpha, Masked Mask>
PyObject* draw_palette(DrawArgs& a, const Function& f) noexcept {
  Block block;
  if (!visited_block(a, block)) return nullptr;
  const Py_ssize_t classes = a.limits.extent(0);
  const int size = classes > INT_MAX ? INT_MAX : static_cast<int>(classes);
  if (block.empty()) return drawn();
  if (!check_cells(a.grid, block, f)) return nullptr;
  if (Mask == Masked::Yes && !check_cells(a.mask, block, f)) return nullptr;
  if (!check_palette(a.limits, a.palette_colours, PaletteSize{size, nullptr}, f)) return nullptr;
  Palette palette = palette_of(a.limits, a.palette_colours, size, a.cst_cmap == 1);
  palette.prepare_search();

  const Strided2 grid = a.grid.plane();
  const Strided2 mask = a.mask.plane();
  const double nullvalue = a.nullvalue;
  const float alpha = static_cast<float>(a.alpha);
  [[maybe_unused]] ColourMemo<T> memo(ColourMemo<T>::kApplies ? block.i.count * block.j.count : 0);
  Lookup failure = Lookup::Ok;
  // One sweep per way of finding a colour, so that each loop keeps only
  // what it needs in registers.
  auto draw_with = [&](auto&& colour_of) {
    return sweep<Rgba4f>(block, Geometry(a), [&](std::int64_t i, std::int64_t j, Rgba4f& c) {
      c = Rgba4f{};  // set on every path, as far as the compiler can tell
      // Either test may come first: both leave the cell out.
      if constexpr (Mask == Masked::Yes) {
        if (mask.at<std::uint8_t>(i, j) != 0) return 0;
      }
      const T raw = grid.at<T>(i, j);
      const double value = static_cast<double>(raw);
      if constexpr (Null == NullTest::On) {
        if (value == nullvalue) return 0;
      }
      const Lookup l = colour_of(raw, value, c);
      if (l == Lookup::Ok) [[likely]]
        return 1;
      failure = l;
      return -1;
    });
  };
  auto looked_up = [&](T, double value, Rgba4f& c) { return cell_colour<Alpha>(value, palette, alpha, c); };
  bool ok;
  if constexpr (ColourMemo<T>::kApplies) {
    auto remembered = [&](T raw, double value, Rgba4f& c) {
      return memo.colour(raw, c, [&](Rgba4f& out) { return first_colour<Alpha>(value, palette, alpha, out); });
    };
    ok = memo.active() ? draw_with(remembered) : draw_with(looked_up);
  } else {
    ok = draw_with(looked_up);
  }
  if (!ok) {
    const std::string stepped = std::string(f.parameter(&DrawArgs::cst_cmap)) + "=1";
    raise_lookup(failure, palette, a.limits, a.palette_colours, stepped.c_str(), f);
    return nullptr;
  }
  return drawn();
}

}  // namespace viroved
