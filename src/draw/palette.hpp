// Palette drawing, with and without a mask: each drawn cell's value goes
// through the palette lookup, and the cell is drawn in the colour it gives.
// One template covers all 24 functions: the grid's element type, the null
// test, where alpha comes from and whether a mask leaves cells out.
#pragma once

#include <climits>

#include "colour/palette.hpp"
#include "draw/cells.hpp"
#include "draw/direct.hpp"

namespace viroved {

// Alpha from the palette's fourth column (float32 grids), or the caller's.
enum class AlphaFrom : bool { Palette, Argument };
enum class Masked : bool { No, Yes };

template <class T, NullTest Null, AlphaFrom Alpha, Masked Mask>
PyObject* draw_palette(Arguments& a, const char* name) noexcept {
  Block block;
  if (!visited_block(a, block)) return nullptr;
  const Py_ssize_t classes = a.limits.extent(0);
  const Palette palette{a.limits, a.colours, classes > INT_MAX ? INT_MAX : static_cast<int>(classes),
                        a.cst_cmap == 1};
  if (block.empty()) return drawn();
  if (!check_cells(a.grid, "array", block, name)) return nullptr;
  if (Mask == Masked::Yes && !check_cells(a.mask, "mask", block, name)) return nullptr;
  if (!palette.check({"values", "rgb", "the palette size (extent of 'values')"}, name)) return nullptr;

  constexpr int components = Alpha == AlphaFrom::Palette ? 4 : 3;
  const ArrayView& grid = a.grid;
  const ArrayView& mask = a.mask;
  const ArrayView& rgb = a.colours;
  const double nullvalue = a.nullvalue;
  const float alpha = static_cast<float>(a.alpha);
  const bool ok = sweep<Rgba4f>(block, Geometry(a), [&](int i, int j, Rgba4f& c) {
    if constexpr (Mask == Masked::Yes && Null == NullTest::Off) {
      if (mask.at<std::uint8_t>(i, j) != 0) return 0;
    }
    const double value = static_cast<double>(grid.at<T>(i, j));
    if constexpr (Null == NullTest::On) {
      if (value == nullvalue) return 0;
      if constexpr (Mask == Masked::Yes) {
        if (mask.at<std::uint8_t>(i, j) != 0) return 0;
      }
    }
    Found found{};
    if (!find_colour(static_cast<float>(value), palette, found)) return -1;
    if (found.row >= 0) {
      if (rgb.extent(1) < components) {
        refuse_short_rows(rgb, components);
        return -1;
      }
      const int k = found.row;
      c = Rgba4f{static_cast<float>(rgb.at<double>(k, 0)), static_cast<float>(rgb.at<double>(k, 1)),
                 static_cast<float>(rgb.at<double>(k, 2)),
                 Alpha == AlphaFrom::Palette ? static_cast<float>(rgb.at<double>(k, 3)) : alpha};
    } else {
      c = Rgba4f{found.mix[0], found.mix[1], found.mix[2], Alpha == AlphaFrom::Palette ? found.mix[3] : alpha};
    }
    return 1;
  });
  return ok ? drawn() : nullptr;
}

}  // namespace viroved
