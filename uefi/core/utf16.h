// UTF-16 text as the firmware hands it over, and the size of its UTF-8 form: one rule for the
// formatter's "%ls" and for the command line's length, which must agree byte for byte, and for
// the console's check of the UTF-8 it turns back into UTF-16.
//
// A high surrogate followed by a low one is one character of 4 UTF-8 bytes; any other unit is
// one character of 1, 2 or 3 bytes, a surrogate without its partner written as U+FFFD (3).
#pragma once

#include <stdint.h>

constexpr bool is_high_surrogate(uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
constexpr bool is_low_surrogate(uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }
constexpr bool is_surrogate(uint32_t u) { return u >= 0xD800 && u <= 0xDFFF; }

constexpr uint32_t UTF8_PAIR_LENGTH = 4;
constexpr uint32_t REPLACEMENT_CHARACTER = 0xFFFD;

// UTF-8 bytes of the code point u; a single UTF-16 unit taken as a character of its own takes
// 1 to 3.
constexpr uint32_t utf8_length(uint32_t u) {
  return u < 0x80 ? 1 : u < 0x800 ? 2 : u < 0x10000 ? 3 : 4;
}

// The code point of a high and a low surrogate.
constexpr uint32_t code_point(uint32_t high, uint32_t low) {
  return 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
}
