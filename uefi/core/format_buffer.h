// The UEFI side's printf-style formatter.
//
// Conversions c, s, d, i, u, o, x, X and p; flags "-", "+", " ", "#" and "0"; width and
// precision as digits or "*"; lengths h, hh, l and ll. "%ls" and "%lc" take UTF-16 text and
// write it as UTF-8; the precision of "%ls" is its byte budget, and a character that does not
// fit wholly within it is not written. Any other conversion ends the output at its "%".
//
// Arguments: l is 32 bits (as long is on the image's processor), so "%lx" takes a 32-bit value
// and "%llx" a 64-bit one; "%p" prints the low 32 bits of a pointer as 8 hexadecimal digits.
// No division routine and no state: decimal output uses multiplications by reciprocals.
#pragma once

#include <stdarg.h>
#include <stdint.h>

// Formats into buffer, never past size bytes, NUL-terminated when size > 0 (nothing is written
// when size is 0). Returns the number of bytes the complete output needs, without the NUL: a
// result of size or more means the output was cut.
uint32_t format_buffer_va(char* buffer, uint32_t size, const char* format, va_list args);
uint32_t format_buffer(char* buffer, uint32_t size, const char* format, ...);

// Reads a field width or precision at *format: a run of decimal digits (accumulated in 32 bits
// without a limit) or "*", which takes the next int argument. Anything else is left in place
// and gives 0.
int32_t read_format_number(const char** format, va_list* args);

// Writes the four decimal digits of value (below 10000) into the four bytes before end.
void write_four_digits(char* end, uint32_t value);

// Writes x mod 10000 as four digits before end and returns x / 10000; exact for every x below
// 1,128,869,999.
uint32_t write_low_four_digits(char* end, uint32_t x);
