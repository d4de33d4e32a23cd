// The .xz container: Stream Header, Blocks (header, LZMA2 data, padding, check), Index and
// Stream Footer, decoded in one call over whole buffers. Also the decoder's life cycle.
#include "lib/xz/xz_private.h"

namespace xz {
namespace {

// What the Index must say about the Blocks: their number, the sums of their sizes, and a
// CRC32 over the (unpadded size, uncompressed size) pairs in order. Sizes of a stream in
// memory fit in size_t.
struct index_hash {
  size_t count;
  size_t unpadded;
  size_t uncompressed;
  uint32_t crc;

  void clear() { count = unpadded = uncompressed = crc = 0; }
  void add(size_t unpadded_size, size_t uncompressed_size) {
    crc = crc32(reinterpret_cast<const uint8_t*>(&unpadded_size), sizeof unpadded_size, crc);
    crc =
        crc32(reinterpret_cast<const uint8_t*>(&uncompressed_size), sizeof uncompressed_size, crc);
    ++count;
    unpadded += unpadded_size;
    uncompressed += uncompressed_size;
  }
  bool operator==(const index_hash&) const = default;
};

constexpr size_t SIZE_UNKNOWN = SIZE_MAX;

}  // namespace
}  // namespace xz

// The decoder state. It lives in the boot heap rather than on the stack, which stays small.
struct xz_dec {
  xz_mode mode;
  xz::xz_dec_bcj* bcj;
  xz::xz_dec_lzma2* lzma2;

  uint8_t stream_flags[2];
  uint32_t check_size;
  // The Block being decoded: its header's size fields (SIZE_UNKNOWN when absent).
  size_t header_compressed;
  size_t header_uncompressed;
  xz::index_hash blocks;   // from the Blocks decoded
  xz::index_hash records;  // from the Index
};

namespace xz {

namespace {

constexpr uint8_t HEADER_MAGIC[6] = {0xFD, '7', 'z', 'X', 'Z', 0x00};
constexpr uint8_t FOOTER_MAGIC[2] = {'Y', 'Z'};
constexpr size_t STREAM_HEADER_SIZE = 12;
constexpr size_t STREAM_FOOTER_SIZE = 12;
constexpr uint32_t CHECK_NONE = 0x00;
constexpr uint32_t CHECK_CRC32 = 0x01;
constexpr uint64_t FILTER_ARM = 0x07;
constexpr uint64_t FILTER_LZMA2 = 0x21;
constexpr uint32_t LZMA2_DICT_SIZE_MAX_CODE = 40;

uint32_t get_le32(const uint8_t* p) {
  return p[0] | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

bool equal(const uint8_t* a, const uint8_t* b, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return false;
  return true;
}

enum class vli_result { OK, INVALID, SHORT_INPUT };

// A variable-length integer from buf[pos, end): 7 bits per byte, least significant first,
// at most 9 bytes, and no superfluous final zero byte.
vli_result get_vli(const uint8_t* buf, size_t& pos, size_t end, uint64_t& value) {
  value = 0;
  for (uint32_t i = 0; i < 9; ++i) {
    if (pos == end) return vli_result::SHORT_INPUT;
    const uint8_t byte = buf[pos++];
    value |= uint64_t{byte & 0x7Fu} << (7 * i);
    if ((byte & 0x80) == 0) return byte == 0 && i != 0 ? vli_result::INVALID : vli_result::OK;
  }
  return vli_result::INVALID;
}

// A size field: a valid VLI that fits in size_t (a larger one cannot describe data in memory).
bool get_size(const uint8_t* buf, size_t& pos, size_t end, size_t& value) {
  uint64_t v;
  if (get_vli(buf, pos, end, v) != vli_result::OK || v >= SIZE_UNKNOWN) return false;
  value = static_cast<size_t>(v);
  return true;
}

// The Block Header h[0, header_size), whose CRC32 has been checked: flags, the optional
// sizes, the filter flags and the padding. Kept out of line, as is the Index, so that their
// locals are not on the stack while LZMA2 decodes.
[[gnu::noinline]] xz_ret parse_block_header(xz_dec& s, const uint8_t* h, size_t header_size) {
  const size_t end = header_size - 4;
  const uint8_t flags = h[1];
  if (flags & 0x3C) return XZ_OPTIONS_ERROR;
  size_t pos = 2;
  s.header_compressed = SIZE_UNKNOWN;
  s.header_uncompressed = SIZE_UNKNOWN;
  if ((flags & 0x40) && (!get_size(h, pos, end, s.header_compressed) || s.header_compressed == 0))
    return XZ_DATA_ERROR;
  if ((flags & 0x80) && !get_size(h, pos, end, s.header_uncompressed)) return XZ_DATA_ERROR;
  // Filter flags: LZMA2 alone, or the ARM converter without properties and then LZMA2.
  const uint32_t filters = (flags & 3u) + 1;
  if (filters > 2) return XZ_OPTIONS_ERROR;
  s.bcj->active = 0;
  s.bcj->start_offset = 0;
  for (uint32_t i = 0; i < filters; ++i) {
    uint64_t id;
    uint64_t props_size;
    if (get_vli(h, pos, end, id) != vli_result::OK ||
        get_vli(h, pos, end, props_size) != vli_result::OK || props_size > end - pos)
      return XZ_DATA_ERROR;
    if (i + 1 < filters) {
      if (id != FILTER_ARM || props_size != 0) return XZ_OPTIONS_ERROR;
      s.bcj->active = 1;
    } else {
      // LZMA2's one property byte: the dictionary size code (0-40) in bits 0-5. The size
      // itself does not matter: the output buffer is the dictionary.
      if (id != FILTER_LZMA2 || props_size != 1 || h[pos] > LZMA2_DICT_SIZE_MAX_CODE)
        return XZ_OPTIONS_ERROR;
      ++pos;
    }
  }
  // Header Padding.
  for (; pos < end; ++pos)
    if (h[pos] != 0) return XZ_OPTIONS_ERROR;
  return XZ_STREAM_END;
}

// The results below: XZ_STREAM_END when the part was decoded, XZ_BUF_ERROR when the input
// (then in_pos == in_size) or the output ended first, or the error.

// Stream Header: magic bytes, Stream Flags (a zero byte and the check type), CRC32 of the
// flags. Bytes that do not match the magic make the input "not .xz", however few there are.
xz_ret decode_stream_header(xz_dec& s, xz_buf& b) {
  const size_t avail = b.in_size - b.in_pos;
  const uint8_t* const h = b.in + b.in_pos;
  if (!equal(h, HEADER_MAGIC, avail < 6 ? avail : 6)) return XZ_FORMAT_ERROR;
  if (avail < STREAM_HEADER_SIZE) {
    b.in_pos = b.in_size;
    return XZ_BUF_ERROR;
  }
  if (crc32(h + 6, 2, 0) != get_le32(h + 8)) return XZ_DATA_ERROR;
  if (h[6] != 0 || (h[7] != CHECK_NONE && h[7] != CHECK_CRC32)) return XZ_OPTIONS_ERROR;
  s.stream_flags[0] = h[6];
  s.stream_flags[1] = h[7];
  s.check_size = h[7] == CHECK_CRC32 ? 4 : 0;
  b.in_pos += STREAM_HEADER_SIZE;
  return XZ_STREAM_END;
}

// One Block, from its header (at in[in_pos], not the Index Indicator) to its Check.
[[gnu::noinline]] xz_ret decode_block(xz_dec& s, xz_buf& b) {
  const uint8_t* const in = b.in;
  const size_t in_size = b.in_size;
  size_t& in_pos = b.in_pos;

  // Block Header: its size in words minus one, then flags, sizes, filters, padding, CRC32.
  const size_t header_size = (size_t{in[in_pos]} + 1) * 4;
  if (in_size - in_pos < header_size) {
    in_pos = in_size;
    return XZ_BUF_ERROR;
  }
  const uint8_t* const h = in + in_pos;
  if (crc32(h, header_size - 4, 0) != get_le32(h + header_size - 4)) return XZ_DATA_ERROR;
  xz_ret ret = parse_block_header(s, h, header_size);
  if (ret != XZ_STREAM_END) return ret;
  in_pos += header_size;

  const size_t in_start = in_pos;
  const size_t out_start = b.out_pos;
  lzma2_reset(*s.lzma2);
  ret = lzma2_decode(*s.lzma2, in, in_pos, in_size, b.out, b.out_pos, b.out_size);
  if (ret != XZ_STREAM_END) return ret;
  const size_t compressed = in_pos - in_start;
  const size_t uncompressed = b.out_pos - out_start;
  if ((s.header_compressed != SIZE_UNKNOWN && s.header_compressed != compressed) ||
      (s.header_uncompressed != SIZE_UNKNOWN && s.header_uncompressed != uncompressed))
    return XZ_DATA_ERROR;

  // The converter runs over the whole block once LZMA2 no longer needs the unconverted
  // bytes as its dictionary; the check covers the converted bytes.
  uint8_t* const data = b.out + out_start;
  uint32_t crc = 0;
  if (s.bcj->active)
    crc = bcj_arm_decode_crc32(data, uncompressed, s.bcj->start_offset, 0);
  else if (s.check_size != 0)
    crc = crc32(data, uncompressed, 0);

  // Block Padding to a multiple of four bytes, then the Check.
  for (size_t n = (0u - (header_size + compressed)) & 3; n != 0; --n) {
    if (in_pos == in_size) return XZ_BUF_ERROR;
    if (in[in_pos++] != 0) return XZ_DATA_ERROR;
  }
  if (in_size - in_pos < s.check_size) {
    in_pos = in_size;
    return XZ_BUF_ERROR;
  }
  if (s.check_size != 0 && crc != get_le32(in + in_pos)) return XZ_DATA_ERROR;
  in_pos += s.check_size;
  s.blocks.add(header_size + compressed + s.check_size, uncompressed);
  return XZ_STREAM_END;
}

// Index (indicator at in[in_pos]: number of records, records, padding, CRC32), checked
// against the Blocks, then the Stream Footer: CRC32 of the next six bytes, Backward Size (the
// Index's size in words minus one), a copy of the Stream Flags, magic bytes.
[[gnu::noinline]] xz_ret decode_index_and_footer(xz_dec& s, xz_buf& b) {
  const uint8_t* const in = b.in;
  const size_t in_size = b.in_size;
  size_t& in_pos = b.in_pos;

  const size_t index_start = in_pos++;
  s.records.clear();
  uint64_t count;
  vli_result v = get_vli(in, in_pos, in_size, count);
  if (v == vli_result::OK && count != s.blocks.count) return XZ_DATA_ERROR;
  for (size_t i = 0; v == vli_result::OK && i < s.blocks.count; ++i) {
    uint64_t unpadded;
    uint64_t uncompressed;
    v = get_vli(in, in_pos, in_size, unpadded);
    if (v == vli_result::OK) v = get_vli(in, in_pos, in_size, uncompressed);
    if (v == vli_result::OK) {
      // Sizes beyond what the blocks add up to cannot match; refusing them at once also
      // keeps the sums from wrapping.
      if (unpadded > s.blocks.unpadded - s.records.unpadded ||
          uncompressed > s.blocks.uncompressed - s.records.uncompressed)
        return XZ_DATA_ERROR;
      s.records.add(static_cast<size_t>(unpadded), static_cast<size_t>(uncompressed));
    }
  }
  if (v == vli_result::INVALID) return XZ_DATA_ERROR;
  if (v == vli_result::SHORT_INPUT) return XZ_BUF_ERROR;
  if (!(s.records == s.blocks)) return XZ_DATA_ERROR;
  while ((in_pos - index_start) & 3) {
    if (in_pos == in_size) return XZ_BUF_ERROR;
    if (in[in_pos++] != 0) return XZ_DATA_ERROR;
  }
  if (in_size - in_pos < 4) {
    in_pos = in_size;
    return XZ_BUF_ERROR;
  }
  if (crc32(in + index_start, in_pos - index_start, 0) != get_le32(in + in_pos))
    return XZ_DATA_ERROR;
  in_pos += 4;
  const size_t index_size = in_pos - index_start;

  if (in_size - in_pos < STREAM_FOOTER_SIZE) {
    in_pos = in_size;
    return XZ_BUF_ERROR;
  }
  const uint8_t* const f = in + in_pos;
  if (crc32(f + 4, 6, 0) != get_le32(f) || !equal(f + 10, FOOTER_MAGIC, 2) ||
      !equal(f + 8, s.stream_flags, 2) || (size_t{get_le32(f + 4)} + 1) * 4 != index_size)
    return XZ_DATA_ERROR;
  in_pos += STREAM_FOOTER_SIZE;
  return XZ_STREAM_END;
}

xz_ret decode_stream(xz_dec& s, xz_buf& b) {
  xz_ret ret = decode_stream_header(s, b);
  s.blocks.clear();
  while (ret == XZ_STREAM_END) {
    if (b.in_pos == b.in_size) return XZ_BUF_ERROR;
    if (b.in[b.in_pos] == 0)  // Index Indicator
      return decode_index_and_footer(s, b);
    ret = decode_block(s, b);
  }
  return ret;
}

}  // namespace
}  // namespace xz

extern "C" xz_dec* xz_dec_init(xz_mode mode, uint32_t) {
  if (mode != XZ_SINGLE) return nullptr;
  auto* const s = static_cast<xz_dec*>(boot_heap_alloc(sizeof(xz_dec)));
  if (!s) return nullptr;
  s->mode = mode;
  s->bcj = static_cast<xz::xz_dec_bcj*>(boot_heap_alloc(sizeof(xz::xz_dec_bcj)));
  if (!s->bcj) {
    boot_heap_release(s);
    return nullptr;
  }
  s->lzma2 =
      static_cast<xz::xz_dec_lzma2*>(boot_heap_alloc(static_cast<int32_t>(xz::lzma2_state_size())));
  if (!s->lzma2) {
    boot_heap_release(s->bcj);
    boot_heap_release(s);
    return nullptr;
  }
  return s;
}

extern "C" xz_ret xz_dec_run(xz_dec* s, xz_buf* b) {
  const xz_ret ret = xz::decode_stream(*s, *b);
  if (ret == XZ_BUF_ERROR && b->in_pos == b->in_size) return XZ_DATA_ERROR;
  return ret;
}

extern "C" void xz_dec_end(xz_dec* s) {
  if (!s) return;
  boot_heap_release(s->lzma2);
  boot_heap_release(s->bcj);
  boot_heap_release(s);
}
