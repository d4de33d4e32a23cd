// The formatter under the image's own calling convention: an armhf user-mode check, run
// under qemu-arm, where long and pointers are 32 bits and a 64-bit variadic argument takes the
// next 8-aligned slot (AAPCS), skipping a register or a stack word. Its cases hold under that
// convention only, so they stay out of the unit tests, which the host runs too (the armhf tree
// runs those under this convention as well); it prints one line per failure and a closing
// count.
#include <stdio.h>
#include <string.h>

#include "uefi/core/format_buffer.h"

namespace {

int passed = 0, failed = 0;

void expect(const char* what, const char* got, uint32_t count, const char* expected) {
  if (strcmp(got, expected) == 0 && count == strlen(expected)) {
    ++passed;
  } else {
    ++failed;
    printf("FAIL %s: got \"%s\" (%u), expected \"%s\"\n", what, got, count, expected);
  }
}

#define CHECK(expected, ...)                                              \
  do {                                                                    \
    char buffer[128];                                                     \
    const uint32_t n = format_buffer(buffer, sizeof buffer, __VA_ARGS__); \
    expect(#__VA_ARGS__, buffer, n, expected);                            \
  } while (0)

}  // namespace

int main() {
  static_assert(sizeof(long) == 4 && sizeof(void*) == 4, "built for the 32-bit ABI");
  // The 64-bit argument after one, two and three 32-bit ones: in r2:r3, on the stack after a
  // skipped r3, on the stack after a skipped word.
  CHECK("1099511627776 7", "%lld %d", 1ll << 40, 7);
  CHECK("1 1099511627776 7", "%d %lld %d", 1, 1ll << 40, 7);
  CHECK("1 2 18446744073709551615 3", "%d %d %llu %d", 1, 2, ~0ull, 3);
  CHECK("1 2 3 -9223372036854775808 4", "%d %d %d %lld %d", 1, 2, 3, -9223372036854775807ll - 1, 4);
  CHECK("ffffffffffffffff 5 123456789abcdef0", "%llx %d %llx", ~0ull, 5, 0x123456789abcdef0ull);
  // "*" arguments are 32-bit slots in front of an aligned 64-bit one.
  CHECK("      1099511627776", "%*llu", 19, 1ull << 40);
  CHECK("7 0000000000000042", "%d %.*llx", 7, 16, 0x42ull);
  // l is 32 bits; %p prints a 32-bit pointer as 8 digits.
  CHECK("deadbeef 4294967295", "%lx %lu", 0xDEADBEEFul, 4294967295ul);
  CHECK("0x00001234", "%#p", reinterpret_cast<void*>(0x1234));
  CHECK("-1 255", "%hd %hhu", 0xFFFF, 0x1FF);
  const char16_t text[] = {0x00E9, 0xD83D, 0xDE00, 0};
  CHECK("\xC3\xA9\xF0\x9F\x98\x80|", "%ls|", text);
  CHECK("abc 1099511627776", "%s %llu", "abc", 1ull << 40);
  printf("%d passed, %d failed\n", passed, failed);
  return failed != 0;
}
