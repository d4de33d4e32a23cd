// CRC32 of the integrity checks and the header fields (the reflected CRC-32 of IEEE 802.3).
#include "lib/xz/xz_private.h"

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

uint32_t crc32(const uint8_t* buf, size_t size, uint32_t crc) {
  crc = ~crc;
  // Bytes up to a word boundary, then whole words, then the tail.
  while (size != 0 && (reinterpret_cast<uintptr_t>(buf) & 3) != 0) {
    crc = crc32_byte(crc, *buf++);
    --size;
  }
  // Four words a step: fewer loop instructions per byte.
  const uint8_t* const blocks_end = buf + (size & ~size_t{15});
  if (buf != blocks_end) {
    do {
      crc = crc32_word(crc, load_word(buf));
      crc = crc32_word(crc, load_word(buf + 4));
      crc = crc32_word(crc, load_word(buf + 8));
      crc = crc32_word(crc, load_word(buf + 12));
      buf += 16;
    } while (buf != blocks_end);
  }
  for (size_t n = (size >> 2) & 3; n != 0; --n) {
    crc = crc32_word(crc, load_word(buf));
    buf += 4;
  }
  for (size &= 3; size != 0; --size)
    crc = crc32_byte(crc, *buf++);
  return ~crc;
}

}  // namespace xz
