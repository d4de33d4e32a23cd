#include "startup/payload_size.h"

#include "lib/byte_order.h"

namespace {

constexpr uint32_t HEADER_SIZE = 12;    // Stream Header: magic, flags, CRC32
constexpr uint32_t FOOTER_SIZE = 12;    // Stream Footer: CRC32, Backward Size, flags, "YZ"
constexpr uint32_t INDEX_MIN_SIZE = 8;  // indicator, record count, CRC32 (padded to 4)
constexpr uint32_t UNPADDED_MIN = 5;    // the least a block can take
constexpr uint32_t CRC32_POLYNOMIAL = 0xEDB88320;  // IEEE 802.3, reflected

// CRC-32 one bit at a time: the decoder's table lives in the zero-initialised data, which
// is not there yet when this runs, and the footer and a one-block index are a few bytes.
uint32_t crc32_bitwise(const uint8_t* p, uint32_t n) {
  uint32_t crc = 0xFFFFFFFF;
  while (n-- != 0) {
    crc ^= *p++;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (CRC32_POLYNOMIAL & (0u - (crc & 1)));
  }
  return ~crc;
}

// One multibyte integer from [p, end): seven bits a byte, lowest first, the last byte with
// its top bit clear. Refuses an encoding that runs out, one longer than needed (a last byte
// of 0 after the first), and any value of 2^32 or more, which no 32-bit payload can hold.
bool read_number(const uint8_t*& p, const uint8_t* end, uint32_t& value) {
  value = 0;
  for (uint32_t shift = 0;; shift += 7) {
    if (p == end) return false;
    const uint8_t byte = *p++;
    if (shift == 28 && byte > 0x0F) return false;  // bits past 31, or a sixth byte
    value |= uint32_t{byte & 0x7Fu} << shift;
    if ((byte & 0x80) == 0) return byte != 0 || shift == 0;
  }
}

// a += b, false when the sum passes 32 bits.
bool add_to(uint32_t& a, uint32_t b) {
  a += b;
  return a >= b;
}

}  // namespace

extern "C" bool payload_size_matches(const uint8_t* stream, const uint8_t* stream_end,
                                     uint32_t size_word) {
  if (stream_end < stream) return false;
  const auto length = static_cast<uint32_t>(stream_end - stream);
  if (length < HEADER_SIZE + INDEX_MIN_SIZE + FOOTER_SIZE || length % 4 != 0) return false;

  const uint8_t* footer = stream_end - FOOTER_SIZE;
  if (footer[10] != 'Y' || footer[11] != 'Z') return false;
  if (crc32_bitwise(footer + 4, 6) != load_le32(footer)) return false;
  // Backward Size is the index's size in words, less one; the index lies between the
  // blocks and the footer, so it has at most the room that the header and footer leave.
  const uint32_t room = length - HEADER_SIZE - FOOTER_SIZE;
  const uint32_t backward = load_le32(footer + 4);
  if (backward >= room / 4) return false;
  const uint32_t index_size = (backward + 1) * 4;
  if (index_size < INDEX_MIN_SIZE) return false;
  const uint8_t* index = footer - index_size;
  const uint8_t* index_crc = footer - 4;
  if (crc32_bitwise(index, index_size - 4) != load_le32(index_crc)) return false;

  const uint8_t* p = index;
  if (*p++ != 0) return false;  // Index Indicator
  uint32_t records = 0;
  if (!read_number(p, index_crc, records)) return false;
  uint32_t blocks = 0;  // the blocks' sizes, each padded to 4 bytes
  uint32_t total = 0;   // the uncompressed sizes
  for (; records != 0; --records) {
    uint32_t unpadded = 0;
    uint32_t uncompressed = 0;
    if (!read_number(p, index_crc, unpadded) || !read_number(p, index_crc, uncompressed))
      return false;
    if (unpadded < UNPADDED_MIN || !add_to(unpadded, 3) || !add_to(blocks, unpadded & ~3u) ||
        !add_to(total, uncompressed))
      return false;
  }
  // Index Padding: zero bytes up to the CRC32, fewer than four.
  if (index_crc - p > 3) return false;
  for (; p != index_crc; ++p)
    if (*p != 0) return false;
  return blocks == room - index_size && total == size_word;
}
