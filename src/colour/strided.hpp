// Strided reads of memory that some exporter owns: the address of a 1-D or
// 2-D array and its strides in bytes, as plain values that loops keep in
// registers. Strides need not be multiples of the item size, so items are
// read with memcpy.
#pragma once

#include <cstddef>
#include <cstring>

namespace viroved {

struct Strided1 {
  const char* data;
  std::ptrdiff_t s0;

  template <class T>
  T at(std::ptrdiff_t i) const noexcept {
    T v;
    std::memcpy(&v, data + i * s0, sizeof v);
    return v;
  }
};

struct Strided2 {
  const char* data;
  std::ptrdiff_t s0, s1;

  const char* address(std::ptrdiff_t i, std::ptrdiff_t j) const noexcept { return data + i * s0 + j * s1; }
  template <class T>
  T at(std::ptrdiff_t i, std::ptrdiff_t j) const noexcept {
    T v;
    std::memcpy(&v, address(i, j), sizeof v);
    return v;
  }
};

}  // namespace viroved
