// The colour of one palette cell, shared by everything that colours cells
// through a palette (the drawing bodies and the image path), so that both
// give the same colour for the same value bit for bit.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>

#include "bodies/cells.hpp"
#include "colour/lookup.hpp"

namespace viroved {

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

}  // namespace viroved
