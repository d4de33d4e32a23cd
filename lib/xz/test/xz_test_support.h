// Helpers for the decoder's host tests and the seed generator: a recording boot heap, the
// reference encoder (liblzma), the decoder under test, and deterministic test data.
#pragma once

#include <lzma.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "lib/xz/xz.h"

namespace xz_test {

using bytes = std::vector<uint8_t>;

// The boot heap of the tests: blocks from malloc, every call recorded; fail_at makes the n-th
// allocation from now on (1-based) return 0.
struct heap_event {
  enum kind { ALLOC, RELEASE } what;
  int32_t size;  // for alloc
  void* block;
};
struct recording_heap {
  std::vector<heap_event> events;
  int fail_at = 0;
  int allocs = 0;
  int live = 0;
};
recording_heap& heap();
void heap_reset();

// Encoding with liblzma.
struct encode_options {
  uint32_t preset = 6;  // | LZMA_PRESET_EXTREME allowed
  lzma_check check = LZMA_CHECK_CRC32;
  bool arm = false;               // ARM branch converter before LZMA2
  uint32_t dict_size = 0;         // 0: the preset's
  int lc = -1, lp = -1, pb = -1;  // -1: the preset's
  size_t block_size = 0;          // non-zero: blocks of this size (multi-threaded encoder,
                                  // which writes the sizes into the block headers)
};
bytes encode(const bytes& data, const encode_options& o);
// A stream with an arbitrary filter chain (terminated by LZMA_VLI_UNKNOWN).
bytes encode_filters(const bytes& data, const lzma_filter* filters, lzma_check check);

// liblzma's verdict on a single stream: LZMA_STREAM_END and the output, or the error.
struct reference_result {
  lzma_ret ret;
  bytes out;
  size_t in_used;
};
reference_result reference_decode(const bytes& in, size_t out_limit);

// The decoder under test, over in[in_pos...] into a buffer of out_size bytes.
struct decode_result {
  xz_ret ret;
  bytes out;  // out_size bytes, as the decoder left them
  size_t in_pos;
  size_t out_pos;
  bool guard_intact;  // nothing written behind out_size
};
decode_result decode(const bytes& in, size_t out_size);
decode_result decode(const uint8_t* in, size_t in_size, uint8_t* out, size_t out_size);

// Test data, deterministic.
bytes zeros(size_t n);
bytes random_bytes(size_t n, uint32_t seed);
bytes text(size_t n, uint32_t seed);
// ARM code: the toolchain's libc.a repeated or cut to n bytes.
bytes arm_code(size_t n);
// Blocks of text and random bytes taking turns, so that LZMA and uncompressed LZMA2 chunks
// alternate.
bytes mixed(size_t n, uint32_t seed);

// Offsets of the regions of a one-block stream.
struct stream_layout {
  size_t block_header;  // offset of the Block Header
  size_t block_header_size;
  size_t data;    // offset of the compressed data
  size_t check;   // offset of the Check
  size_t index;   // offset of the Index
  size_t footer;  // offset of the Stream Footer
};
stream_layout layout_of(const bytes& stream);

uint32_t le32(const uint8_t* p);
void put_le32(uint8_t* p, uint32_t v);

}  // namespace xz_test

namespace xz_test {

// Raw LZMA2 data (chunks and end marker) from liblzma.
bytes raw_lzma2(const bytes& data, uint32_t preset);

// A one-block stream put together around given LZMA2 data, with knobs for breaking the
// container in ways that keep every CRC32 right.
struct stream_spec {
  uint8_t check = 1;             // check type in the stream flags
  bool arm = false;              // ARM converter in the filter chain
  bool sizes_in_header = false;  // compressed and uncompressed size fields
  int64_t header_compressed_delta = 0;
  int64_t header_uncompressed_delta = 0;
  uint8_t lzma2_props = 22;        // dictionary size code
  int64_t record_count_delta = 0;  // Index
  int64_t record_unpadded_delta = 0;
  int64_t record_uncompressed_delta = 0;
  int64_t backward_size_delta = 0;  // Stream Footer
  int footer_check = -1;            // check type in the footer's flags; -1: same
  bool no_block = false;            // an empty stream: no block, empty index
};
// decoded is what the LZMA2 data decodes to (for the check and the sizes).
bytes build_stream(const bytes& lzma2, const bytes& decoded, const stream_spec& spec);

}  // namespace xz_test
