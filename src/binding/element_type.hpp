// Element-type descriptors: the six item types an array parameter can name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace viroved {

// Kinds of buffer items, as the format reader classifies them.
enum class ItemKind : char { Real, Signed, Unsigned, Char, Object, Pointer, Struct };

struct ElementType {
  const char* name;  // as messages show it
  std::size_t size;
  ItemKind kind;
  bool is_unsigned;
  char letter;  // its usual format, a letter alone

  friend constexpr bool operator==(const ElementType& a, const ElementType& b) {
    return a.size == b.size && a.kind == b.kind && a.is_unsigned == b.is_unsigned;
  }
};

inline constexpr ElementType kDouble{"double", 8, ItemKind::Real, false, 'd'};
inline constexpr ElementType kFloat{"float", 4, ItemKind::Real, false, 'f'};
inline constexpr ElementType kInt{"int", 4, ItemKind::Signed, false, 'i'};
inline constexpr ElementType kInt16{"int16_t", 2, ItemKind::Signed, false, 'h'};
inline constexpr ElementType kInt8{"int8_t", 1, ItemKind::Signed, false, 'b'};
inline constexpr ElementType kUInt8{"uint8_t", 1, ItemKind::Unsigned, true, 'B'};

// The element type of an image a call makes: 8-bit channels, or the
// colours' single-precision floats.
enum class PixelType : std::uint8_t { UInt8, Float32 };

// The element types a grid may have, for parameters that take any of them,
// and the names messages give them (NumPy's).
inline constexpr const ElementType* kGridTypes[] = {&kFloat, &kDouble, &kInt8, &kUInt8, &kInt16, &kInt};
inline constexpr const char kGridTypeNames[] = "float32, float64, int8, uint8 (or bool), int16 or int32";

// Grid parameters that take any of a set of element types (the view records
// which); `names` as messages list them.
struct GridTypes {
  std::span<const ElementType* const> types;
  const char* names;
};
inline constexpr GridTypes kAnyGrid{kGridTypes, kGridTypeNames};
// A multiplier per cell (rgba's shade): bytes (/ 255) or float32.
inline constexpr const ElementType* kShadeTypes[] = {&kUInt8, &kFloat};
inline constexpr GridTypes kShadeGrid{kShadeTypes, "uint8 or float32"};

constexpr const char* dtype_name(const ElementType& t) {
  if (t == kFloat) return "float32";
  if (t == kDouble) return "float64";
  if (t == kInt8) return "int8";
  if (t == kUInt8) return "uint8";
  if (t == kInt16) return "int16";
  if (t == kInt) return "int32";
  return t.name;
}

}  // namespace viroved
