// CRC32 of the integrity checks and the header fields (the reflected CRC-32 of IEEE 802.3).
#include "lib/xz/xz_private.h"

// Zero-initialised: the one piece of writable static data of the decoder.
uint32_t crc32_table[256];

extern "C" void xz_crc32_init(void) {
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t r = i;
    for (int bit = 0; bit < 8; ++bit) r = (r >> 1) ^ (0xEDB88320u & (0u - (r & 1)));
    crc32_table[i] = r;
  }
}

namespace xz {

namespace {

// a times b modulo the CRC32 polynomial, both in the table's reflected form (bit 31 is the
// coefficient of x^0): b is multiplied by x (shifted right, reduced) once per bit of a.
uint32_t multiply_mod(uint32_t a, uint32_t b) {
  uint32_t product = 0;
  for (uint32_t m = 1u << 31; m != 0 && a != 0; m >>= 1) {
    if (a & m) {
      product ^= b;
      a ^= m;
    }
    b = (b >> 1) ^ (0xEDB88320u & (0u - (b & 1)));
  }
  return product;
}

}  // namespace

uint32_t crc32_register_shift(uint32_t reg, size_t len) {
  uint32_t power = 1u << 31;   // x^0
  uint32_t square = 1u << 23;  // x^8, one byte
  for (; len != 0; len >>= 1) {
    if (len & 1) power = multiply_mod(power, square);
    square = multiply_mod(square, square);
  }
  return multiply_mod(power, reg);
}

uint32_t crc32(const uint8_t* buf, size_t size, uint32_t crc) {
  crc = ~crc;
  // Bytes up to a word boundary, then whole words, then the tail.
  while (size != 0 && (reinterpret_cast<uintptr_t>(buf) & 3) != 0) {
    crc = crc32_byte(crc, *buf++);
    --size;
  }
  if (size >= CRC32_LANES_MIN) {
    const size_t lane_bytes = (size >> 2) & ~size_t{3};
    crc = crc32_lanes<4>(const_cast<uint8_t*>(buf), lane_bytes, crc, load_word);
    buf += 4 * lane_bytes;
    size -= 4 * lane_bytes;
  }
  for (const uint8_t* const words_end = buf + (size & ~size_t{3}); buf != words_end; buf += 4)
    crc = crc32_word(crc, load_word(buf));
  for (size &= 3; size != 0; --size) crc = crc32_byte(crc, *buf++);
  return ~crc;
}

}  // namespace xz
