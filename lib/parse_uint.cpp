/*
 * Settles the base first, then adds up digits in one pass, using the shared character table to
 * recognise them.
 */
#include "lib/parse_uint.h"

#include "lib/char_class.h"

namespace {

constexpr uint8_t DIGIT_CLASSES = CLASS_DIGIT | CLASS_HEX_LETTER;

bool is_digit_byte(unsigned char c) { return (CharClassTable[c] & DIGIT_CLASSES) != 0; }

unsigned digit_value(unsigned char c) {
  if (CharClassTable[c] & CLASS_DIGIT) return c - '0';
  // Setting bit 0x20 folds case: 'F' becomes 'f', giving 15.
  return (c | 0x20) - 'a' + 10;
}

}  // namespace

uint64_t parse_uint(const char* s, const char** end, unsigned base) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s);
  if (base == 0) {
    // Short-circuiting keeps the look-ahead inside the string: p[2] is read only after an 'x'.
    if (p[0] == '0' && (p[1] | 0x20) == 'x' && is_digit_byte(p[2])) {
      base = 16;
      p += 2;
    } else if (p[0] == '0') {
      base = 8;
    } else {
      base = 10;
    }
  }
  uint64_t value = 0;
  while (is_digit_byte(*p)) {
    unsigned digit = digit_value(*p);
    if (digit >= base) break;
    value = value * base + digit;
    ++p;
  }
  if (end != nullptr) *end = reinterpret_cast<const char*>(p);
  return value;
}
