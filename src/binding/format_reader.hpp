// The buffer format reader: pure C++ (no Python), so that the fuzz target can
// drive it on its own. check_format() in format.cpp turns its failures into
// ValueErrors.
//
// Why it looks the way it does:
// - The format is read left to right, once, with a size mode, a pending item
//   (letter, complex flag, repeat count and the mode it was read in) and a
//   running byte offset. Equal consecutive items merge; anything else that
//   starts a new item, a pad byte, a "}" and the end of the string settle the
//   pending item, comparing it with the expected one. Tokens are read whole
//   before anything is settled, so "dZx" reports the "Z", not the "d".
// - Sizes are this platform's: "l", "L" and "g" take sizeof(long),
//   sizeof(unsigned long) and sizeof(long double) in the native modes, so a
//   native "g" never matches "double"; "=l" and "<l" are 4 bytes.
// - A complex item is never the same kind as a real one: "Zf" is refused for
//   "double" although both are 8 bytes.
// - A repeat count of 0 describes no item; in the aligned mode it still aligns
//   the offset, as the struct module does. Counts and offsets saturate at
//   PTRDIFF_MAX, so digits of any length are harmless.
// - Structures nest without recursion: the members of every level are checked
//   against the same expected item, so a depth counter is the only state a
//   level needs. That is also why a structure cannot be repeated: "2T{...}"
//   is refused like a repeated array. An unterminated structure has its own
//   message, worded like that of an unterminated shape.
// - A repeat count applies to the next item, pad, shape or structure;
//   blanks, field names and mode characters in between leave it in place, and
//   one left over before "}" or the end counts nothing.
// - The reader allocates nothing and reads no byte past the terminating NUL:
//   every look-ahead is of the byte after a non-NUL one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

#include "binding/element_type.hpp"

namespace viroved::format {

enum class Failure : std::uint8_t {
  None,
  Mismatch,             // expected item (or "end") against `found`
  Offset,               // matching item at `offset`, not 0
  BigEndian,            // ">" or "!"
  UnexpectedCharacter,  // "Z" before anything but "d", "f", "g"
  NotUnderstood,        // `character` has no meaning where it stands
  LongDoubleStandard,   // "g" in a standard-size mode
  ExpectedBrace,        // "T" without "{"
  RepeatedArray,        // repeat count other than 1 before "(" or "T{"
  ExpectedComma,        // shape dimension followed by `character`
  Dimensions,           // shape listing `dimensions` dimensions
  UnterminatedShape,    // no ")"
  UnterminatedStruct,   // no "}"
};

struct Outcome {
  Failure failure = Failure::None;
  bool expected_end = false;    // Mismatch: the expected item was used up
  char character = 0;           // the character a message names
  const char* found = nullptr;  // Mismatch: description of the item found
  std::ptrdiff_t offset = 0;    // Offset
  int dimensions = 0;           // Dimensions

  constexpr bool ok() const noexcept { return failure == Failure::None; }
};

namespace detail {

enum class Mode : std::uint8_t { NativeAligned, Native, Standard };

inline constexpr std::ptrdiff_t kMax = std::numeric_limits<std::ptrdiff_t>::max();

constexpr std::ptrdiff_t add(std::ptrdiff_t a, std::ptrdiff_t b) noexcept { return a > kMax - b ? kMax : a + b; }
constexpr std::ptrdiff_t align_up(std::ptrdiff_t offset, std::ptrdiff_t alignment) noexcept {
  const std::ptrdiff_t rest = offset % alignment;
  return rest == 0 ? offset : add(offset, alignment - rest);
}
constexpr bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

struct Letter {
  ItemKind kind;
  std::uint8_t native;    // bytes, without the complex doubling
  std::uint8_t standard;  // 0: no standard size
  const char* description;
  const char* complex_description;
};

// The item letters; a null description marks a character that is none.
constexpr Letter letter(char c) noexcept {
  switch (c) {
    case '?':
      return {ItemKind::Unsigned, 1, 1, "'bool'", nullptr};
    case 'B':
      return {ItemKind::Unsigned, 1, 1, "'unsigned char'", nullptr};
    case 'H':
      return {ItemKind::Unsigned, 2, 2, "'unsigned short'", nullptr};
    case 'I':
      return {ItemKind::Unsigned, 4, 4, "'unsigned int'", nullptr};
    case 'L':
      return {ItemKind::Unsigned, sizeof(unsigned long), 4, "'unsigned long'", nullptr};
    case 'Q':
      return {ItemKind::Unsigned, 8, 8, "'unsigned long long'", nullptr};
    case 'b':
      return {ItemKind::Signed, 1, 1, "'signed char'", nullptr};
    case 'h':
      return {ItemKind::Signed, 2, 2, "'short'", nullptr};
    case 'i':
      return {ItemKind::Signed, 4, 4, "'int'", nullptr};
    case 'l':
      return {ItemKind::Signed, sizeof(long), 4, "'long'", nullptr};
    case 'q':
      return {ItemKind::Signed, 8, 8, "'long long'", nullptr};
    case 's':
    case 'p':
      return {ItemKind::Signed, 1, 1, "a string", nullptr};
    case 'c':
      return {ItemKind::Char, 1, 1, "'char'", nullptr};
    case 'f':
      return {ItemKind::Real, 4, 4, "'float'", "'complex float'"};
    case 'd':
      return {ItemKind::Real, 8, 8, "'double'", "'complex double'"};
    case 'g':
      return {ItemKind::Real, sizeof(long double), 0, "'long double'", "'complex long double'"};
    case 'O':
      return {ItemKind::Object, sizeof(void*), sizeof(void*), "Python object", nullptr};
    case 'P':
      return {ItemKind::Pointer, sizeof(void*), sizeof(void*), "a pointer", nullptr};
    default:
      return {ItemKind::Object, 0, 0, nullptr, nullptr};
  }
}

class Reader {
 public:
  constexpr Reader(const char* format, const ElementType& expected) noexcept : p_(format), expected_(expected) {}

  constexpr Outcome run() noexcept {
    for (;;) {
      const char c = *p_;
      switch (c) {
        case '\0':
          if (depth_ != 0) return fail(Failure::UnterminatedStruct);
          if (Outcome o = settle(); !o.ok()) return o;
          if (!used_) return mismatch(false, "end");
          return {};
        case '@':
          mode_ = Mode::NativeAligned;
          ++p_;
          break;
        case '^':
          mode_ = Mode::Native;
          ++p_;
          break;
        case '=':
        case '<':
          mode_ = Mode::Standard;
          ++p_;
          break;
        case '>':
        case '!':
          return fail(Failure::BigEndian);
        case ' ':
        case '\n':
        case '\r':
          ++p_;
          break;
        case ':':
          if (!skip_name()) return fail(Failure::NotUnderstood, ':');
          break;
        case 'x': {
          if (Outcome o = settle(); !o.ok()) return o;
          offset_ = add(offset_, take_count());
          ++p_;
          break;
        }
        case 'T': {
          if (p_[1] != '{') return fail(Failure::ExpectedBrace);
          if (take_count() != 1) return fail(Failure::RepeatedArray);
          if (Outcome o = settle(); !o.ok()) return o;
          if (used_) return mismatch(true, "a struct");
          ++depth_;
          p_ += 2;
          break;
        }
        case '}': {
          if (depth_ == 0) return fail(Failure::NotUnderstood, '}');
          if (Outcome o = settle(); !o.ok()) return o;
          --depth_;
          count_ = 1;
          ++p_;
          break;
        }
        case '(': {
          if (take_count() != 1) return fail(Failure::RepeatedArray);
          if (Outcome o = read_shape(); !o.ok()) return o;
          if (Outcome o = settle(); !o.ok()) return o;
          break;
        }
        case 'Z': {
          const char real = p_[1];
          if (real != 'd' && real != 'f' && real != 'g') return fail(Failure::UnexpectedCharacter, 'Z');
          if (Outcome o = item(real, true); !o.ok()) return o;
          p_ += 2;
          break;
        }
        default:
          if (is_digit(c)) {
            count_ = read_count();
            break;
          }
          if (letter(c).description == nullptr) return fail(Failure::NotUnderstood, c);
          if (Outcome o = item(c, false); !o.ok()) return o;
          ++p_;
          break;
      }
    }
  }

 private:
  struct Pending {
    char letter = 0;  // 0: none
    bool complex = false;
    Mode mode = Mode::NativeAligned;
    std::ptrdiff_t count = 0;
  };

  static constexpr Outcome fail(Failure f, char c = 0) noexcept {
    Outcome o;
    o.failure = f;
    o.character = c;
    return o;
  }
  static constexpr Outcome mismatch(bool expected_end, const char* found) noexcept {
    Outcome o;
    o.failure = Failure::Mismatch;
    o.expected_end = expected_end;
    o.found = found;
    return o;
  }

  constexpr std::ptrdiff_t take_count() noexcept {
    const std::ptrdiff_t n = count_;
    count_ = 1;
    return n;
  }

  constexpr std::ptrdiff_t read_count() noexcept {
    std::ptrdiff_t n = 0;
    for (; is_digit(*p_); ++p_) {
      const int d = *p_ - '0';
      n = n > (kMax - d) / 10 ? kMax : n * 10 + d;
    }
    return n;
  }

  // Past ":name:"; false when the closing colon is missing.
  constexpr bool skip_name() noexcept {
    const char* q = p_ + 1;
    while (*q != ':') {
      if (*q == '\0') return false;
      ++q;
    }
    p_ = q + 1;
    return true;
  }

  // "(" up to ")": only an empty shape fits an expected item.
  constexpr Outcome read_shape() noexcept {
    int dimensions = 0;
    ++p_;
    for (;;) {
      while (*p_ == ' ') ++p_;
      if (*p_ == '\0') return fail(Failure::UnterminatedShape);
      if (*p_ == ')') break;
      if (!is_digit(*p_)) return fail(Failure::NotUnderstood, *p_);
      while (is_digit(*p_)) ++p_;
      if (dimensions < std::numeric_limits<int>::max()) ++dimensions;
      while (*p_ == ' ') ++p_;
      if (*p_ == ',') {
        ++p_;
        continue;
      }
      if (*p_ == ')') break;
      if (*p_ == '\0') return fail(Failure::UnterminatedShape);
      return fail(Failure::ExpectedComma, *p_);
    }
    ++p_;
    if (dimensions != 0) {
      Outcome o = fail(Failure::Dimensions);
      o.dimensions = dimensions;
      return o;
    }
    return {};
  }

  constexpr Outcome item(char c, bool complex) noexcept {
    const std::ptrdiff_t n = take_count();
    if (pending_.letter == c && pending_.complex == complex && pending_.mode == mode_) {
      pending_.count = add(pending_.count, n);
      return {};
    }
    Outcome o = settle();
    pending_ = {c, complex, mode_, n};
    return o;
  }

  // Compares the pending item with the expected one and moves past it.
  constexpr Outcome settle() noexcept {
    if (pending_.letter == 0) return {};
    const Pending p = pending_;
    pending_ = {};
    const Letter l = letter(p.letter);
    const std::ptrdiff_t alignment = p.mode == Mode::Standard ? l.standard : l.native;
    if (alignment == 0) return fail(Failure::LongDoubleStandard);
    if (p.mode == Mode::NativeAligned) offset_ = align_up(offset_, alignment);
    if (p.count == 0) return {};
    const std::ptrdiff_t size = p.complex ? 2 * alignment : alignment;
    const char* found = p.complex ? l.complex_description : l.description;
    if (used_) return mismatch(true, found);
    const bool kind_fits = !p.complex && (l.kind == expected_.kind || l.kind == ItemKind::Char);
    if (static_cast<std::size_t>(size) != expected_.size || !kind_fits) return mismatch(false, found);
    if (offset_ != 0) {
      Outcome o = fail(Failure::Offset);
      o.offset = offset_;
      return o;
    }
    used_ = true;
    if (p.count > 1) return mismatch(true, found);
    offset_ = add(offset_, size);
    return {};
  }

  const char* p_;
  const ElementType& expected_;
  Mode mode_ = Mode::NativeAligned;
  Pending pending_;
  std::ptrdiff_t count_ = 1;  // repeat count for the next item
  std::ptrdiff_t offset_ = 0;
  std::size_t depth_ = 0;  // open structures
  bool used_ = false;      // the expected item has been matched
};

}  // namespace detail

// Reads the NUL-terminated `format` against `expected`.
constexpr Outcome read_format(const char* format, const ElementType& expected) noexcept {
  return detail::Reader(format, expected).run();
}

}  // namespace viroved::format
