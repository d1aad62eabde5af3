// libFuzzer target for the buffer format reader: arbitrary bytes, read as a
// NUL-terminated format against each of the six element types.
//
// Beyond the sanitizers' own checks it asserts what every outcome must hold:
// the fields its message needs are filled, and a leading "@" or blank (the
// initial mode, a skipped character) never changes the outcome.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "binding/format_reader.hpp"

namespace {

using viroved::ElementType;
using viroved::format::Failure;
using viroved::format::Outcome;
using viroved::format::read_format;

constexpr const ElementType* kTypes[] = {&viroved::kDouble, &viroved::kFloat, &viroved::kInt,
                                         &viroved::kInt16,  &viroved::kInt8,  &viroved::kUInt8};

void require(bool condition) {
  if (!condition) __builtin_trap();
}

bool same(const Outcome& a, const Outcome& b) {
  return a.failure == b.failure && a.expected_end == b.expected_end && a.character == b.character &&
         a.found == b.found && a.offset == b.offset && a.dimensions == b.dimensions;
}

void check_fields(const Outcome& o) {
  switch (o.failure) {
    case Failure::Mismatch:
      require(o.found != nullptr);
      break;
    case Failure::Offset:
      require(o.offset > 0);
      break;
    case Failure::UnexpectedCharacter:
      require(o.character == 'Z');
      break;
    case Failure::NotUnderstood:
    case Failure::ExpectedComma:
      require(o.character != '\0');
      break;
    case Failure::Dimensions:
      require(o.dimensions > 0);
      break;
    default:
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Exactly sized copies, so that a read past the NUL is an overflow.
  const auto format = std::make_unique<char[]>(size + 1);
  std::memcpy(format.get(), data, size);
  format[size] = '\0';
  const auto prefixed = std::make_unique<char[]>(size + 2);
  prefixed[0] = (size & 1) != 0 ? '@' : ' ';
  std::memcpy(prefixed.get() + 1, format.get(), size + 1);

  for (const ElementType* type : kTypes) {
    const Outcome o = read_format(format.get(), *type);
    check_fields(o);
    require(same(o, read_format(prefixed.get(), *type)));
  }
  return 0;
}
