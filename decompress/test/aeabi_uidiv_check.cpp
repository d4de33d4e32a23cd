// The image's unsigned division routine against the processor's own answer, an armhf
// user-mode check (a plain program run under qemu-arm). The routine is assembled under
// the name orvik_uidiv, and its division-by-zero exit under check_division_by_zero.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" uint32_t orvik_uidiv(uint32_t dividend, uint32_t divisor);

extern "C" [[noreturn]] void check_division_by_zero() {
  std::puts("division by zero reached the stop routine");
  std::exit(0);
}

int main() {
  const uint32_t edges[] = {0,          1,          2,          3,          7,
                            10,         0x7FFFFFFF, 0x80000000, 0x80000001, 0xFFFFFFFE,
                            0xFFFFFFFF, 1000,       4096,       0x10000,    12345678};
  unsigned failures = 0;
  auto check = [&](uint32_t n, uint32_t d) {
    const uint32_t got = orvik_uidiv(n, d);
    if (got != n / d) {
      std::printf("%#x / %#x: got %#x, want %#x\n", n, d, got, n / d);
      ++failures;
    }
  };
  for (uint32_t n : edges)
    for (uint32_t d : edges)
      if (d != 0) check(n, d);
  uint32_t x = 2463534242u;
  for (int i = 0; i < 200000; ++i) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    const uint32_t n = x;
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    const uint32_t d = x >> (x & 31);  // divisors of every size
    if (d != 0) check(n, d);
  }
  if (failures != 0) return 1;
  orvik_uidiv(5, 0);
  std::puts("division by zero returned");
  return 1;
}
