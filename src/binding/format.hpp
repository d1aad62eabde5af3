// The buffer format check: does a struct-syntax format string describe
// exactly one item of the expected element type, at offset 0?
#pragma once

#include "binding/element_type.hpp"

namespace viroved {

// True when `format` describes exactly one item matching `expected`.
// Otherwise sets ValueError with the reader's message and returns false.
// `format` is NUL-terminated; a null pointer stands for "B", as the buffer
// protocol defines.
bool check_format(const char* format, const ElementType& expected) noexcept;

}  // namespace viroved
