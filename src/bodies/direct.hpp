// Direct-colour drawing: each drawn cell takes its colour from the RGB
// array of the grid's layout, as doubles with a caller-given alpha or as
// bytes drawn opaque.
#pragma once

#include <cstring>
#include <type_traits>

#include "bodies/cells.hpp"

namespace viroved {

// Channel: double (glColor4f with `alpha`) or std::uint8_t (glColor4ub, 255).
template <class Channel, NullTest Null>
PyObject* draw_direct(DrawArgs& a, const Function& f) noexcept {
  Block block;
  if (!visited_block(a, block)) return nullptr;
  if (block.empty()) return drawn();
  if (Null == NullTest::On && !check_cells(a.grid, block, f)) return nullptr;
  if (!check_cells(a.cell_colours, block, f) || !check_extent(a.cell_colours, 2, 3, f)) return nullptr;
  using Colour = std::conditional_t<std::is_same_v<Channel, double>, Rgba4f, Rgb8>;
  const Strided2 grid = a.grid.plane();
  const Strided2 rgb = a.cell_colours.plane();
  const Py_ssize_t channel = a.cell_colours.stride(2);
  const double nullvalue = a.nullvalue;
  const float alpha = static_cast<float>(a.alpha);
  sweep<Colour>(block, Geometry(a), [&](std::int64_t i, std::int64_t j, Colour& c) {
    if constexpr (Null == NullTest::On) {
      if (static_cast<double>(grid.at<float>(i, j)) == nullvalue) return 0;
    }
    const char* p = rgb.address(i, j);
    Channel r, g, b;
    std::memcpy(&r, p, sizeof r);
    std::memcpy(&g, p + channel, sizeof g);
    std::memcpy(&b, p + 2 * channel, sizeof b);
    if constexpr (std::is_same_v<Channel, double>)
      c = Rgba4f{static_cast<float>(r), static_cast<float>(g), static_cast<float>(b), alpha};
    else
      c = Rgb8{r, g, b};
    return 1;
  });
  return drawn();
}

}  // namespace viroved
