// Character classes of the ISO 8859-1 byte values, shared by the command-line code and the
// number parser. CharClassTable[b] holds the class bits of byte b; nothing writes the table.
#pragma once

#include <stdint.h>

inline constexpr uint8_t CLASS_UPPER = 0x01;       // upper-case letter
inline constexpr uint8_t CLASS_LOWER = 0x02;       // lower-case letter
inline constexpr uint8_t CLASS_DIGIT = 0x04;       // decimal digit
inline constexpr uint8_t CLASS_CONTROL = 0x08;     // control character
inline constexpr uint8_t CLASS_PUNCT = 0x10;       // printable, no letter, digit or space
inline constexpr uint8_t CLASS_SPACE = 0x20;       // white space
inline constexpr uint8_t CLASS_HEX_LETTER = 0x40;  // A to F and a to f (not the digits)
inline constexpr uint8_t CLASS_HARD_SPACE = 0x80;  // 0x20 and the no-break space 0xA0

extern const uint8_t CharClassTable[256];
