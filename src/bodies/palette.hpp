// Palette drawing, with and without a mask: each drawn cell's value goes
// through the palette lookup, and the cell is drawn in the colour it gives.
// One template covers all 24 functions: the grid's element type, the null
// test, where alpha comes from and whether a mask leaves cells out.
#pragma once

#include <climits>
#include <memory>
#include <new>
#include <type_traits>

#include "bodies/cells.hpp"
#include "bodies/palette_checks.hpp"
#include "colour/lookup.hpp"

namespace viroved {

// Alpha from the palette's fourth column (float32 grids), or the caller's.
enum class AlphaFrom : bool { Palette, Argument };
enum class Masked : bool { No, Yes };

// The colour a drawn cell of value `value` gets, or what stopped the lookup
// or the reading of the row.
template <AlphaFrom Alpha>
[[gnu::always_inline]] inline Lookup cell_colour(double value, const Palette& palette, float alpha,
                                                 Rgba4f& c) noexcept {
  constexpr int components = Alpha == AlphaFrom::Palette ? 4 : 3;
  Found found{};
  if (const Lookup l = find_colour(static_cast<float>(value), palette, found); l != Lookup::Ok) return l;
  if (found.row < 0) {
    c = Rgba4f{found.mix[0], found.mix[1], found.mix[2], Alpha == AlphaFrom::Palette ? found.mix[3] : alpha};
    return Lookup::Ok;
  }
  const Strided2 rgb = palette.colours;
  if (palette.columns < components) return static_cast<Lookup>(components);
  const int k = found.row;
  c = Rgba4f{static_cast<float>(rgb.at<double>(k, 0)), static_cast<float>(rgb.at<double>(k, 1)),
             static_cast<float>(rgb.at<double>(k, 2)),
             Alpha == AlphaFrom::Palette ? static_cast<float>(rgb.at<double>(k, 3)) : alpha};
  return Lookup::Ok;
}

// The lookup of a value's first cell, out of line: the loop that remembers
// colours calls it once per distinct value.
template <AlphaFrom Alpha>
[[gnu::noinline]] Lookup first_colour(double value, const Palette& palette, float alpha, Rgba4f& c) noexcept {
  return cell_colour<Alpha>(value, palette, alpha, c);
}

// Colours of 8- and 16-bit grids, remembered per value for the length of a
// call. A value's colour is computed the first time a drawn cell holds it,
// by the same lookup, so a failure is raised at the same cell as without.
template <class T>
class ColourMemo {
 public:
  static constexpr bool kApplies = std::is_integral_v<T> && sizeof(T) <= 2;
  static constexpr std::size_t kValues = kApplies ? std::size_t{1} << (8 * sizeof(T)) : 1;
  // Below this many visited cells a 16-bit table costs more than it saves.
  static constexpr std::int64_t kWorthFrom = sizeof(T) == 1 ? 0 : 16384;

  explicit ColourMemo(std::int64_t cells) noexcept {
    if (cells < kWorthFrom) return;
    entries_.reset(new (std::nothrow) Entry[kValues]());  // value-initialised: nothing known yet
  }
  bool active() const noexcept { return entries_ != nullptr; }

  template <class Compute>
  Lookup colour(T value, Rgba4f& c, Compute&& compute) noexcept {
    Entry& e = entries_[static_cast<std::make_unsigned_t<T>>(value)];
    if (!e.known) {
      if (const Lookup l = compute(e.colour); l != Lookup::Ok) return l;
      e.known = true;
    }
    c = e.colour;
    return Lookup::Ok;
  }

 private:
  struct Entry {
    Rgba4f colour;
    bool known;
  };
  std::unique_ptr<Entry[]> entries_;
};

template <class T, NullTest Null, AlphaFrom Alpha, Masked Mask>
PyObject* draw_palette(Arguments& a, const Function& f) noexcept {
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
    raise_lookup(failure, a.palette_colours, f);
    return nullptr;
  }
  return drawn();
}

}  // namespace viroved
