// Element-type descriptors: the six item types an array parameter can name.
#pragma once

#include <cstddef>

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

}  // namespace viroved
