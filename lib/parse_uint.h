// Unsigned number parser.
#pragma once

#include <stdint.h>

// Reads an unsigned number in the given base from s. Base 0 picks the base from the text:
// "0x" or "0X" followed by a hexadecimal digit is base 16 (the prefix skipped), otherwise a
// leading "0" is base 8, otherwise base 10. A digit is a byte of class CLASS_DIGIT or
// CLASS_HEX_LETTER whose value is below the base; the first other byte ends the number. No
// white space is skipped, no sign is taken and the value wraps modulo 2^64. When end is not
// null it receives the first byte not taken (s itself when there is no digit; the value is
// then 0).
uint64_t parse_uint(const char* s, const char** end, unsigned base);
