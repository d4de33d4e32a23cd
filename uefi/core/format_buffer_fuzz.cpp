// Fuzzes format_buffer_va with formats, byte-string and UTF-16 arguments and small buffers
// taken from the input. The buffer sits in a heap block of exactly its size, so a write past
// it trips ASan; the result must be terminated within the buffer.
//
// Input: byte 0 = buffer size (0 to 63); then the format, up to the first NUL; then the
// argument bytes. Each conversion of the format takes the next argument: "s" a byte string,
// "ls" a UTF-16 string (unterminated strings are not produced: each is cut from the input and
// given its terminator), everything else a number. Runs of more than three digits in the format
// are skipped so that widths stay small, and "*" arguments are limited to -99..99.
#include <stdint.h>
#include <string.h>

#include <cstdarg>
#include <string>
#include <vector>

#include "uefi/core/format_buffer.h"

namespace {

struct Reader {
  const uint8_t* data;
  size_t size;
  uint8_t byte() {
    if (size == 0) return 0;
    --size;
    return *data++;
  }
  uint32_t word() { return byte() | byte() << 8 | byte() << 16 | uint32_t(byte()) << 24; }
};

bool digit_runs_short(const std::string& f) {
  int run = 0;
  for (char c : f) {
    run = (c >= '0' && c <= '9') ? run + 1 : 0;
    if (run > 3) return false;
  }
  return true;
}

// Up to eight arguments of any of the kinds a conversion can take, passed in one call so that
// the formatter reads them through a real va_list: each slot is given as a 64-bit value and a
// pointer, and the format decides which it reads. Reading a 32-bit value from a 64-bit slot is
// what the host's calling convention allows; pointers are read only from pointer slots.
uint32_t call(char* buffer, uint32_t size, const char* format, const std::vector<uintptr_t>& a) {
  return format_buffer(buffer, size, format, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  Reader in{data, size};
  const uint32_t buffer_size = in.byte() & 63;
  std::string format;
  while (in.size > 0) {
    const char c = static_cast<char>(in.byte());
    if (c == '\0') break;
    format += c;
  }
  if (!digit_runs_short(format)) return 0;

  // One argument per conversion, chosen by the conversion character that follows each "%".
  // The format is cut before a conversion for which no argument slot is left, so that the
  // formatter never reads past the arguments passed.
  std::vector<std::string> bytes;
  std::vector<std::u16string> units;
  bytes.reserve(8);
  units.reserve(8);
  std::vector<uintptr_t> args;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') continue;
    if (i + 1 < format.size() && format[i + 1] == '%') {
      ++i;
      continue;
    }
    size_t j = i + 1;
    size_t stars = 0;
    while (j < format.size() && strchr("-+ #0123456789.*hl", format[j]))
      stars += format[j++] == '*';
    if (args.size() + stars + 1 > 8) {
      format.resize(i);
      break;
    }
    for (; stars > 0; --stars) {
      args.push_back(
          static_cast<uintptr_t>(static_cast<intptr_t>(static_cast<int8_t>(in.byte()) % 100)));
    }
    const char conversion = j < format.size() ? format[j] : '\0';
    if (conversion == 's' && format[j - 1] == 'l') {
      std::u16string s;
      for (uint8_t n = in.byte() % 24; n > 0; --n)
        s += static_cast<char16_t>(in.byte() << 8 | in.byte());
      units.push_back(s);
      args.push_back(reinterpret_cast<uintptr_t>(units.back().c_str()));
    } else if (conversion == 's') {
      std::string s;
      for (uint8_t n = in.byte() % 24; n > 0; --n) s += static_cast<char>(in.byte());
      bytes.push_back(s);
      args.push_back(reinterpret_cast<uintptr_t>(bytes.back().c_str()));
    } else {
      args.push_back(static_cast<uintptr_t>(in.word()) | static_cast<uintptr_t>(in.word()) << 32);
    }
    i = j;
  }
  while (args.size() < 8) args.push_back(0);

  std::vector<char> heap(buffer_size);  // exactly the buffer, for ASan
  char* buffer = buffer_size ? heap.data() : nullptr;
  const uint32_t n = call(buffer, buffer_size, format.c_str(), args);
  if (buffer_size > 0) {
    const uint32_t end = n < buffer_size ? n : buffer_size - 1;
    if (buffer[end] != '\0') __builtin_trap();
    if (memchr(buffer, 0, buffer_size) == nullptr) __builtin_trap();
  }
  return 0;
}
