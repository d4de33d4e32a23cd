/*
 * Formats printf-style text into a buffer of fixed size and returns the length that the whole text
 * needs. format_buffer_va copies literal characters, parses the flags, width, precision and length
 * of a conversion into a Directive, and lets convert fetch the argument and pick a formatter. The
 * formatters write through one Output, which goes on counting after the buffer is full. Arguments
 * are taken through a pointer to a single va_list, so they must be fetched in exactly the order in
 * which the format names them.
 */
#include "uefi/core/format_buffer.h"

#include "efi/efi_types.h"
#include "lib/string_routines.h"
#include "uefi/core/utf16.h"

namespace {

constexpr int32_t NO_PRECISION = -1;
constexpr uint32_t UNBOUNDED = 0x7FFFFFFF;
// Octal sets the size: 64 bits need at most 20 decimal or 16 hexadecimal digits.
constexpr int DIGIT_AREA_SIZE = 22;  // 22 octal digits of a 64-bit value

enum class Length { NONE, H, HH, L, LL };

struct Output {
  char* buffer;
  uint32_t size;
  uint32_t position;  // grows past the end of the buffer: the length the output needs

  // May fill the very last byte of the buffer too; format_buffer_va later overwrites that byte
  // with the terminator.
  void byte(char c) {
    if (position < size) buffer[position] = c;
    ++position;
  }

  void bytes(const char* text, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) byte(text[i]);
  }

  // A negative count writes nothing, so callers can pass width minus length without checking which
  // is larger.
  void repeat(char c, int64_t n) {
    for (; n > 0; --n) byte(c);
  }

  // A multi-byte UTF-8 character goes in whole or not at all: it is stored only when it ends
  // before the buffer's last byte; otherwise a NUL marks the cut.
  void character(const char* utf8, uint32_t n) {
    if (position + n < size) {
      for (uint32_t i = 0; i < n; ++i) buffer[position + i] = utf8[i];
    } else if (position < size) {
      // With size 8 and position 5, a 3-byte character would end at 8 and leave no room for the
      // terminator, so the text ends at 5. The position then moves to 8, which keeps any later
      // byte from being stored behind the cut.
      buffer[position] = '\0';
    }
    position += n;
  }
};

struct Directive {
  bool left = false;
  bool plus = false;
  bool space = false;
  bool alternate = false;
  bool zero = false;
  int32_t width = 0;
  int32_t precision = NO_PRECISION;
  Length length = Length::NONE;
};

// Decimal digits of value into the 20 bytes before end, leading zeros kept. The value is split
// into 16-bit parts p3..p0 and rebuilt in base 10000 from
//   2^16 = 6·10^4 + 5536,  2^32 = 42·10^8 + 9496·10^4 + 7296,
//   2^48 = 281·10^12 + 4749·10^8 + 7671·10^4 + 656;
// every intermediate sum stays below 1,125,520,956, in the exact range of the reciprocal.
void write_decimal_digits(char* end, uint64_t value) {
  const uint32_t p0 = static_cast<uint32_t>(value) & 0xFFFF;
  const uint32_t p1 = static_cast<uint32_t>(value >> 16) & 0xFFFF;
  const uint32_t p2 = static_cast<uint32_t>(value >> 32) & 0xFFFF;
  const uint32_t p3 = static_cast<uint32_t>(value >> 48);
  // Each call stores four digits and returns the rest as the carry into the next group. For 65536,
  // p1 is 1: the first sum 5536 gives "5536" with carry 0, and the second, 0 + 6, gives "0006".
  uint32_t q = write_low_four_digits(end, p0 + 5536 * p1 + 7296 * p2 + 656 * p3);
  q = write_low_four_digits(end - 4, q + 6 * p1 + 9496 * p2 + 7671 * p3);
  q = write_low_four_digits(end - 8, q + 42 * p2 + 4749 * p3);
  q = write_low_four_digits(end - 12, q + 281 * p3);
  // The largest 64-bit value, 18446744073709551615, leaves 1844 here, so four digits are enough.
  write_four_digits(end - 16, q);
}

// Digits are produced backwards into a local area. The field is then split into padding, sign,
// prefix, leading zeros and digits, and written in one pass. The sums are signed 64-bit, so a
// width smaller than the number yields a negative pad instead of wrapping.
void format_number(Output& out, Directive directive, char conversion, uint64_t value) {
  static const char DIGIT_TABLE[] = "0123456789ABCDEF";
  const bool is_signed = conversion == 'd' || conversion == 'i';
  const unsigned base = conversion == 'o'                                               ? 8
                        : (conversion == 'x' || conversion == 'X' || conversion == 'p') ? 16
                                                                                        : 10;
  // ORed into a table character, 0x20 turns 'A' to 'F' into lower case and leaves '0' to '9'
  // unchanged, because they already contain that bit.
  const char lower = conversion == 'X' ? 0 : 0x20;
  int64_t width = directive.width;

  char sign = 0;
  if (is_signed) {
    if (static_cast<int64_t>(value) < 0) {
      sign = '-';
      // Negated as unsigned, so the smallest 64-bit integer becomes 2^63 without signed overflow.
      value = 0 - value;
    } else if (directive.plus) {
      sign = '+';
    } else if (directive.space) {
      sign = ' ';
    }
    if (sign) --width;
  }

  char area[DIGIT_AREA_SIZE];
  char* const area_end = area + DIGIT_AREA_SIZE;
  char* digits = area_end;
  if (base == 16) {
    for (; value != 0; value >>= 4) *--digits = static_cast<char>(DIGIT_TABLE[value & 15] | lower);
  } else if (base == 8) {
    for (; value != 0; value >>= 3) *--digits = static_cast<char>('0' + (value & 7));
  } else {
    write_decimal_digits(area_end, value);
    digits = area_end - 20;
    while (digits < area_end && *digits == '0') ++digits;
  }
  const int64_t digit_count = area_end - digits;

  int64_t precision = directive.precision;
  // Zero produces no digits at all, and the default precision of 1 supplies its "0"; an explicit
  // precision of 0 prints none. A pointer is cut to 32 bits by convert, and 8 digits show it in
  // full.
  if (precision < 0) precision = conversion == 'p' ? 8 : 1;
  int64_t body = precision > digit_count ? precision : digit_count;

  const char* prefix = nullptr;
  if (directive.alternate && base == 8) {
    // Adds a leading zero unless the precision already gives one. For "%#o" the value 8 has digits
    // "10" and becomes "010"; zero has no digits and a body of 1, so it stays a single "0".
    if (body == digit_count) ++body;
  } else if (directive.alternate && base == 16 && body > 0) {
    prefix = conversion == 'X' ? "0X" : "0x";
    width -= 2;
  }
  // Zero padding widens the body, which places the zeros after the sign. "%05d" of -42 has width 4
  // left after the sign, so two digits grow to four: "-0042".
  if (directive.zero && width > body) body = width;
  const int64_t pad = width - body;

  if (!directive.left) out.repeat(' ', pad);
  if (sign) out.byte(sign);
  if (prefix) out.bytes(prefix, 2);
  out.repeat('0', body - digit_count);
  out.bytes(digits, static_cast<uint32_t>(digit_count));
  if (directive.left) out.repeat(' ', pad);
}

void format_bytes(Output& out, const Directive& directive, const char* text, uint32_t length) {
  // Widened first, because subtracting the unsigned length from a 32-bit width would wrap whenever
  // the text is longer than the field.
  const int64_t pad = static_cast<int64_t>(directive.width) - length;
  if (!directive.left) out.repeat(' ', pad);
  out.bytes(text, length);
  if (directive.left) out.repeat(' ', pad);
}

// The UTF-8 length of the longest run of whole characters from the start of s that fits the
// budget. The walk ends as soon as the budget is used up, before reading another unit, so a
// budget that covers an unterminated text exactly never reads past it. A high surrogate is
// taken only while 4 bytes remain, paired or not.
uint32_t measure_utf16(const CHAR16* s, uint32_t budget) {
  uint32_t n = 0;
  while (n < budget) {
    const uint32_t u = *s;
    if (u == 0) break;
    uint32_t need = utf8_length(u);
    uint32_t units = 1;
    if (is_high_surrogate(u)) {
      if (budget - n < UTF8_PAIR_LENGTH) break;
      if (is_low_surrogate(s[1])) {
        need = UTF8_PAIR_LENGTH;
        units = 2;
      }
    }
    // The precision counts output bytes, not UTF-16 units. With a budget of 5, "a" and two euro
    // signs measure 1, then 4; the second sign needs 3 but 1 byte is left, so the result is 4.
    if (need > budget - n) break;
    n += need;
    s += units;
  }
  return n;
}

// Writes exactly the first `length` bytes that measure_utf16 counted.
void encode_utf16(Output& out, const CHAR16* s, uint32_t length) {
  uint32_t done = 0;
  while (done < length) {
    uint32_t code = *s++;
    // The remaining length is tested before *s is read, so a high surrogate at the end of the
    // measured text does not cause a read beyond it.
    if (is_high_surrogate(code) && length - done >= UTF8_PAIR_LENGTH && is_low_surrogate(*s)) {
      code = code_point(code, *s++);
    } else if (is_surrogate(code)) {
      code = REPLACEMENT_CHARACTER;
    }
    char utf8[4];
    uint32_t n;
    if (code <= 0x7F) {
      out.byte(static_cast<char>(code));
      ++done;
      continue;
    } else if (code <= 0x7FF) {
      utf8[0] = static_cast<char>(0xC0 | (code >> 6));
      n = 2;
    } else if (code <= 0xFFFF) {
      utf8[0] = static_cast<char>(0xE0 | (code >> 12));
      n = 3;
    } else {
      utf8[0] = static_cast<char>(0xF0 | (code >> 18));
      n = 4;
    }
    // Fills the continuation bytes, six bits each, highest first. For U+20AC the lead is E2, then
    // a shift of 6 gives 82 and a shift of 0 gives AC.
    for (uint32_t i = 1; i < n; ++i) {
      utf8[i] = static_cast<char>(0x80 | ((code >> (6 * (n - 1 - i))) & 0x3F));
    }
    out.character(utf8, n);
    done += n;
  }
}

void format_utf16(Output& out, const Directive& directive, const CHAR16* text, uint32_t budget) {
  // Measured before anything is written, because right-aligned text needs its padding first.
  const uint32_t length = measure_utf16(text, budget);
  const int64_t pad = static_cast<int64_t>(directive.width) - length;
  if (!directive.left) out.repeat(' ', pad);
  encode_utf16(out, text, length);
  if (directive.left) out.repeat(' ', pad);
}

uint64_t fetch_integer(va_list* args, const Directive& directive, bool is_signed) {
  if (directive.length == Length::LL) return va_arg(*args, unsigned long long);
  // Variadic char and short arguments arrive promoted to int, so they occupy a whole slot and are
  // narrowed afterwards: 300 under "%hhu" gives 44. A single l reads the same 32-bit slot.
  const unsigned slot = va_arg(*args, unsigned);
  switch (directive.length) {
    case Length::H:
      return is_signed ? static_cast<uint64_t>(static_cast<int16_t>(slot))
                       : static_cast<uint16_t>(slot);
    case Length::HH:
      return is_signed ? static_cast<uint64_t>(static_cast<int8_t>(slot))
                       : static_cast<uint8_t>(slot);
    // Signed values are extended to 64 bits, since format_number looks for the sign in the top bit
    // of the 64-bit value.
    default: return is_signed ? static_cast<uint64_t>(static_cast<int32_t>(slot)) : slot;
  }
}

// Performs the conversion at *format (its conversion character) and steps past it. Returns
// false for an unsupported conversion, which ends the output.
bool convert(Output& out, Directive& directive, const char*& format, va_list* args) {
  static const char NULL_TEXT[] = "(null)";
  const char conversion = *format;
  switch (conversion) {
    case 'c':
      if (directive.length == Length::L) {
        // The added 0 ends the scan in measure_utf16 after the one unit.
        const CHAR16 unit[2] = {static_cast<CHAR16>(va_arg(*args, unsigned)), 0};
        format_utf16(out, directive, unit, UNBOUNDED);
      } else {
        const char c = static_cast<char>(va_arg(*args, int));
        // The length is given explicitly, so a zero character is written and counted like any
        // other.
        format_bytes(out, directive, &c, 1);
      }
      break;
    case 's': {
      const void* text = va_arg(*args, const void*);
      if (text == nullptr) {
        // The substitute appears whole or not at all: a precision below 6 leaves just the padding.
        const bool shown = directive.precision < 0 || directive.precision >= 6;
        format_bytes(out, directive, NULL_TEXT, shown ? 6 : 0);
      } else if (directive.length == Length::L) {
        const uint32_t budget =
            directive.precision < 0 ? UNBOUNDED : static_cast<uint32_t>(directive.precision);
        format_utf16(out, directive, static_cast<const CHAR16*>(text), budget);
      } else {
        const uint32_t limit =
            directive.precision < 0 ? UNBOUNDED : static_cast<uint32_t>(directive.precision);
        const char* bytes = static_cast<const char*>(text);
        // The scan stops at the precision, so a text without a terminator can be printed if the
        // precision covers no more than its bytes.
        format_bytes(out, directive, bytes, static_cast<uint32_t>(orvik::strnlen(bytes, limit)));
      }
      break;
    }
    case 'd':
    case 'i':
    case 'u':
      directive.alternate = false;
      format_number(out, directive, conversion, fetch_integer(args, directive, conversion != 'u'));
      break;
    case 'o':
    case 'x':
    case 'X':
      format_number(out, directive, conversion, fetch_integer(args, directive, false));
      break;
    case 'p':
      format_number(out, directive, 'p',
                    static_cast<uint32_t>(reinterpret_cast<uintptr_t>(va_arg(*args, void*))));
      break;
    // Also reached when the format ends after a '%' or its flags, since the terminating NUL is no
    // conversion; the caller then stops without stepping past it.
    default: return false;
  }
  ++format;
  return true;
}

}  // namespace

// Stores exactly four digits, last one first, with leading zeros; value must be below 10000 or its
// higher digits are lost. For 1234 the first quotient is 1234 * 3277 >> 15 = 123, which leaves 4
// for end[-1].
void write_four_digits(char* end, uint32_t value) {
  for (int i = 1; i <= 4; ++i) {
    const uint32_t quotient = (value * 0xCCD) >> 15;  // value / 10, exact below 16389
    end[-i] = static_cast<char>('0' + (value - quotient * 10));
    value = quotient;
  }
}

// Stores x modulo 10000 and returns x / 10000: 12345678 stores "5678" and returns 1234. The
// multiplier is 2^43 / 10000 rounded up, and the product needs 64 bits.
uint32_t write_low_four_digits(char* end, uint32_t x) {
  const uint32_t quotient = static_cast<uint32_t>((static_cast<uint64_t>(x) * 0x346DC5D7u) >> 43);
  write_four_digits(end, x - quotient * 10000);
  return quotient;
}

// Reads a width or precision, either from the arguments for '*', where it may be negative, or from
// decimal digits. No digits give 0, so "%.s" has precision 0. The sum is unsigned, so an oversized
// number wraps without signed overflow.
int32_t read_format_number(const char** format, va_list* args) {
  const char* f = *format;
  if (*f == '*') {
    *format = f + 1;
    return va_arg(*args, int);
  }
  uint32_t value = 0;
  while (*f >= '0' && *f <= '9') value = value * 10 + static_cast<uint32_t>(*f++ - '0');
  *format = f;
  return static_cast<int32_t>(value);
}

uint32_t format_buffer_va(char* buffer, uint32_t size, const char* format, va_list arguments) {
  va_list args;
  // The helpers need a va_list*. Where va_list is an array type, the parameter has decayed to a
  // pointer and its address would have the wrong type; a local copy has the right one.
  va_copy(args, arguments);
  Output out{buffer, size, 0};
  while (*format != '\0') {
    if (*format != '%') {
      out.byte(*format++);
      continue;
    }
    ++format;
    if (*format == '%') {
      out.byte('%');
      ++format;
      continue;
    }
    Directive directive;
    // Flags may come in any order and be repeated. Leading zeros are consumed here as flags, so a
    // literal width starts with a nonzero digit.
    for (;; ++format) {
      if (*format == '-')
        directive.left = true;
      else if (*format == '+')
        directive.plus = true;
      else if (*format == ' ')
        directive.space = true;
      else if (*format == '#')
        directive.alternate = true;
      else if (*format == '0')
        directive.zero = true;
      else
        break;
    }
    directive.width = read_format_number(&format, &args);
    if (directive.width < 0) {
      // A negative "*" width left-justifies. The negation wraps for INT32_MIN, which then
      // stays negative and pads nothing.
      directive.left = true;
      directive.width = static_cast<int32_t>(0u - static_cast<uint32_t>(directive.width));
    }
    if (directive.left) directive.zero = false;
    if (*format == '.') {
      ++format;
      // A precision of zero or more switches zero padding off. A negative one, possible through
      // '*', counts as absent and leaves the zero flag as it was.
      directive.precision = read_format_number(&format, &args);
      if (directive.precision >= 0)
        directive.zero = false;
      else
        directive.precision = NO_PRECISION;
    }
    if (*format == 'h' || *format == 'l') {
      const char letter = *format++;
      // Only the same letter twice counts as doubled. In "%hld" the h stands alone and the l is
      // taken as the conversion, which is unsupported and ends the output.
      const bool doubled = *format == letter;
      if (doubled) ++format;
      directive.length =
          letter == 'h' ? (doubled ? Length::HH : Length::H) : (doubled ? Length::LL : Length::L);
    }
    if (!convert(out, directive, format, &args)) break;
  }
  va_end(args);
  // With size 8 and a text of 10 bytes the terminator goes to index 7 and the result is 10, so a
  // result of at least size tells the caller that the text was cut. With size 0 the buffer is not
  // touched.
  if (size > 0) buffer[out.position < size ? out.position : size - 1] = '\0';
  return out.position;
}

uint32_t format_buffer(char* buffer, uint32_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const uint32_t n = format_buffer_va(buffer, size, format, args);
  va_end(args);
  return n;
}
