// ARM branch converter (BCJ filter ID 7), decoder side, fused with the CRC32 of the result.
//
// The encoder turned the 24-bit word offset of every BL instruction (condition "always",
// byte 3 == 0xEB) into an absolute target: offset + (address + 8) / 4, address being the
// instruction's offset from the start of the filtered data. Decoding subtracts it again.
// Data that happens to look like a BL is converted too, in both directions, so the round
// trip is exact.
#include "lib/xz/xz_private.h"

namespace xz {

namespace {

// A BL with its target made relative again; address is the instruction's own. Out of line:
// one word in about fifteen is a BL in ARM code, and a call only for those costs fewer
// instructions than doing the conversion conditionally on every word.
[[gnu::noinline]] uint32_t unconvert_bl(uint32_t insn, uint32_t address) {
  const uint32_t target = (insn << 2) - (address + 8);
  return (insn & 0xFF000000u) | ((target >> 2) & 0x00FFFFFFu);
}

// The word at p (aligned), converted in place.
[[gnu::always_inline]] inline uint32_t convert_aligned_word(uint8_t* p, uintptr_t base) {
  uint32_t w = load_word(p);
  if ((w >> 24) == 0xEB) {
    w = unconvert_bl(w, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p) - base));
    store_word(p, w);
  }
  return w;
}

}  // namespace

uint32_t bcj_arm_decode_crc32(uint8_t* buf, size_t size, uint32_t start_offset, uint32_t crc) {
  crc = ~crc;
  // The instruction at p has the address p - base.
  const uintptr_t base = reinterpret_cast<uintptr_t>(buf) - start_offset;
  uint8_t* const words_end = buf + (size & ~size_t{3});
  if ((reinterpret_cast<uintptr_t>(buf) & 3) == 0) {
    if (size >= CRC32_LANES_MIN) {
      // Two lanes: the conversion needs registers of its own.
      const size_t lane_bytes = (size >> 1) & ~size_t{3};
      crc = crc32_lanes<2>(buf, lane_bytes, crc,
                           [base](uint8_t* p) { return convert_aligned_word(p, base); });
      buf += 2 * lane_bytes;
    }
    for (; buf != words_end; buf += 4) crc = crc32_word(crc, convert_aligned_word(buf, base));
  } else {
    // Output that does not start on a word boundary: each word assembled from bytes.
    while (buf != words_end) {
      uint32_t w =
          buf[0] | (uint32_t{buf[1]} << 8) | (uint32_t{buf[2]} << 16) | (uint32_t{buf[3]} << 24);
      if ((w >> 24) == 0xEB) {
        w = unconvert_bl(w, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(buf) - base));
        buf[0] = static_cast<uint8_t>(w);
        buf[1] = static_cast<uint8_t>(w >> 8);
        buf[2] = static_cast<uint8_t>(w >> 16);
      }
      crc = crc32_word(crc, w);
      buf += 4;
    }
  }
  for (size &= 3; size != 0; --size) crc = crc32_byte(crc, *buf++);
  return ~crc;
}

}  // namespace xz
