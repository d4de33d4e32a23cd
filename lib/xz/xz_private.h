// Internal interfaces between the parts of the XZ decoder.
#pragma once

#include "lib/xz/xz.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "word-wise steps assume little endian");

namespace xz {

// Aligned word access to byte buffers (p a multiple of 4), without aliasing concerns.
[[gnu::always_inline]] inline uint32_t load_word(const uint8_t* p) {
  uint32_t w;
  __builtin_memcpy(&w, __builtin_assume_aligned(p, 4), 4);
  return w;
}

[[gnu::always_inline]] inline void store_word(uint8_t* p, uint32_t w) {
  __builtin_memcpy(__builtin_assume_aligned(p, 4), &w, 4);
}

// One table step of the CRC32 (on the inverted value), and four over a whole word, which
// give the same as four byte steps.
[[gnu::always_inline]] inline uint32_t crc32_byte(uint32_t crc, uint32_t byte) {
  return crc32_table[(crc ^ byte) & 0xFF] ^ (crc >> 8);
}

[[gnu::always_inline]] inline uint32_t crc32_word(uint32_t crc, uint32_t w) {
  crc ^= w;
  crc = crc32_byte(crc, 0);
  crc = crc32_byte(crc, 0);
  crc = crc32_byte(crc, 0);
  return crc32_byte(crc, 0);
}

// The CRC32 register (inverted value) after len more bytes of zeros, from reg: reg times
// x^(8 len) modulo the polynomial. The register after A and then B, started at s, equals
// crc32_register_shift(register after A from s, |B|) XOR register after B from 0.
uint32_t crc32_register_shift(uint32_t reg, size_t len);

// lanes (2 or 4) stretches of lane_bytes each (a multiple of 4) from an aligned buf, each
// word from word(pointer) (which may also rewrite it), run through the CRC32 register crc as
// independent chains and joined at the end. The chains let the processor overlap their table
// loads, which a single chain waits on one after the other; on large buffers the joining
// costs little.
template <int lanes, typename Word>
[[gnu::always_inline]] inline uint32_t crc32_lanes(uint8_t* buf, size_t lane_bytes, uint32_t crc,
                                                   Word word) {
  static_assert(lanes == 2 || lanes == 4);
  uint32_t c1 = 0, c2 = 0, c3 = 0;
  uint8_t* const end = buf + lane_bytes;
  do {
    crc = crc32_word(crc, word(buf));
    c1 = crc32_word(c1, word(buf + lane_bytes));
    if (lanes == 4) {
      c2 = crc32_word(c2, word(buf + 2 * lane_bytes));
      c3 = crc32_word(c3, word(buf + 3 * lane_bytes));
    }
    buf += 4;
  } while (buf != end);
  crc = crc32_register_shift(crc, lane_bytes) ^ c1;
  if (lanes == 4) {
    crc = crc32_register_shift(crc, lane_bytes) ^ c2;
    crc = crc32_register_shift(crc, lane_bytes) ^ c3;
  }
  return crc;
}

// Buffers from this size on go through crc32_lanes.
constexpr size_t CRC32_LANES_MIN = 256 << 10;

// CRC32 (reflected, polynomial 0xEDB88320) of buf[0, size), continuing from crc, the result
// of an earlier call or 0 for a fresh start. Uses crc32_table.
uint32_t crc32(const uint8_t* buf, size_t size, uint32_t crc);

// State of the ARM branch converter for the block being decoded.
struct xz_dec_bcj {
  uint32_t active;        // non-zero: the block's filter chain begins with the ARM converter
  uint32_t start_offset;  // address of the block's first byte for the conversion (always 0)
};

// Undoes the ARM branch conversion over buf[0, size) in place and returns the CRC32 of the
// result, continued from crc. Instructions are the 4-byte units at offsets 0, 4, 8, ... from
// buf; start_offset is the address that buf[0] had for the encoder. A tail of 1 to 3 bytes
// is left as it is.
uint32_t bcj_arm_decode_crc32(uint8_t* buf, size_t size, uint32_t start_offset, uint32_t crc);

struct xz_dec_lzma2;

// Prepares the LZMA2 decoder for a new block: the first chunk must reset the dictionary.
void lzma2_reset(xz_dec_lzma2& s);

// Decodes LZMA2 chunks from in[in_pos, in_size) into out[out_pos, out_size) up to and
// including the end marker. Returns XZ_STREAM_END at the end marker, XZ_DATA_ERROR for corrupt
// data and XZ_BUF_ERROR when the input (then in_pos == in_size) or the output ran out first.
xz_ret lzma2_decode(xz_dec_lzma2& s, const uint8_t* in, size_t& in_pos, size_t in_size,
                    uint8_t* out, size_t& out_pos, size_t out_size);

size_t lzma2_state_size();

}  // namespace xz
