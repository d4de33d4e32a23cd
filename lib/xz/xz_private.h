// Internal interfaces between the parts of the XZ decoder.
#pragma once

#include "lib/xz/xz.h"

namespace xz {

// CRC32 (reflected, polynomial 0xEDB88320) of buf[0, size), continuing from crc, the result
// of an earlier call or 0 for a fresh start. Uses crc32_table.
uint32_t crc32(const uint8_t* buf, size_t size, uint32_t crc);

// State of the ARM branch converter for the block being decoded.
struct xz_dec_bcj {
  uint32_t active;       // non-zero: the block's filter chain begins with the ARM converter
  uint32_t start_offset; // address of the block's first byte for the conversion (always 0)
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
