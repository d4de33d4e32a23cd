// Fuzzer: the payload size check against liblzma's reading of the same stream tail.
//
// Input: an XZ stream followed by a little-endian size word, as the payload lies in the
// image. The check must read only the stream's bytes (ASan guards both ends) and agree with
// liblzma: the footer is sound (magic and CRC32; liblzma also judges the flags, which the
// check leaves to the decoder), the index decodes to exactly Backward Size bytes, the stream
// is as long as liblzma's sum of header, blocks, index and footer, and the index's
// uncompressed total is the size word.
#include <lzma.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "lib/byte_order.h"
#include "startup/payload_size.h"

namespace {

bool liblzma_verdict(const uint8_t* stream, size_t length, uint32_t size_word) {
  if (length < 32 || length % 4 != 0) return false;
  const uint8_t* footer = stream + length - 12;
  lzma_stream_flags flags;
  const lzma_ret footer_ret = lzma_stream_footer_decode(&flags, footer);
  if (footer_ret != LZMA_OK && footer_ret != LZMA_OPTIONS_ERROR) return false;
  const uint64_t index_size = (uint64_t{load_le32(footer + 4)} + 1) * 4;
  if (index_size > length - 24) return false;
  lzma_index* index = nullptr;
  // liblzma allocates for the record count before it reads the records. A record takes at
  // least two bytes, so a count beyond half the index cannot be true: memory for more is
  // refused (LZMA_MEMLIMIT_ERROR), which is a false verdict like any other error.
  uint64_t memlimit = lzma_index_memusage(1, index_size / 2 + 1);
  size_t pos = 0;
  const uint8_t* at = footer - index_size;
  if (lzma_index_buffer_decode(&index, &memlimit, nullptr, at, &pos, index_size) != LZMA_OK)
    return false;
  const bool verdict = pos == index_size && lzma_index_stream_size(index) == length &&
                       lzma_index_uncompressed_size(index) == size_word;
  lzma_index_end(index, nullptr);
  return verdict;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const size_t length = size - 4;
  const uint32_t size_word = load_le32(data + length);
  // A buffer of exactly the stream's bytes, so that a read past either end is caught.
  std::vector<uint8_t> stream(data, data + length);
  const uint8_t* begin = stream.data();
  const bool ours = payload_size_matches(begin, begin + length, size_word);
  if (ours != liblzma_verdict(begin, length, size_word)) std::abort();
  return 0;
}
