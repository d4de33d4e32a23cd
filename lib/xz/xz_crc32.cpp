// CRC32 of the integrity checks and the header fields (the reflected CRC-32 of IEEE 802.3).
#include "lib/xz/xz_private.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "word-wise steps assume little endian");

// Zero-initialised: the one piece of writable static data of the decoder.
uint32_t crc32_table[256];

extern "C" void xz_crc32_init(void) {
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t r = i;
    for (int bit = 0; bit < 8; ++bit)
      r = (r >> 1) ^ (0xEDB88320u & (0u - (r & 1)));
    crc32_table[i] = r;
  }
}

namespace xz {

namespace {
[[gnu::always_inline]] inline uint32_t crc32_byte(uint32_t crc, uint32_t byte) {
  return crc32_table[(crc ^ byte) & 0xFF] ^ (crc >> 8);
}
}  // namespace

uint32_t crc32(const uint8_t* buf, size_t size, uint32_t crc) {
  crc = ~crc;
  // Bytes up to a word boundary, then whole words (one load, four table steps; the result is
  // the same as four byte steps), then the tail.
  while (size != 0 && (reinterpret_cast<uintptr_t>(buf) & 3) != 0) {
    crc = crc32_byte(crc, *buf++);
    --size;
  }
  const uint8_t* const words_end = buf + (size & ~size_t{3});
  while (buf != words_end) {
    uint32_t w;
    __builtin_memcpy(&w, __builtin_assume_aligned(buf, 4), 4);
    crc ^= w;
    crc = crc32_byte(crc, 0);
    crc = crc32_byte(crc, 0);
    crc = crc32_byte(crc, 0);
    crc = crc32_byte(crc, 0);
    buf += 4;
  }
  for (size &= 3; size != 0; --size)
    crc = crc32_byte(crc, *buf++);
  return ~crc;
}

}  // namespace xz
