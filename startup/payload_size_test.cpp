/*
 * Holds payload_size_matches to two kinds of XZ stream: real ones listed in streams.txt, and small
 * ones that synthetic builds around a hand-written index. A real stream must be accepted with its
 * own size word and refused with wrong words, flipped bits or shifted bounds. The synthetic ones
 * carry correct checksums, so their verdict turns on the index, the room for the blocks or the
 * size the footer claims. liblzma only reads the real footers and computes CRC32s here.
 */
#include "startup/payload_size.h"

#include <gtest/gtest.h>
#include <lzma.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<uint8_t>;

// ASSERT cannot be used in a function that returns a value, so a file that does not open is
// recorded as a failure and comes back empty.
bytes read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  EXPECT_TRUE(f.good()) << path;
  return {std::istreambuf_iterator<char>(f), {}};
}

struct Stream {
  std::string name;
  bytes data;
  uint32_t size;  // what it decodes to
};

// The streams that Python's lzma and xz made at build time (startup/test/make_payload_streams.py).
std::vector<Stream> load_streams() {
  std::vector<Stream> streams;
  std::istringstream list([] {
    const bytes b = read_file(std::string(PAYLOAD_STREAMS) + "/streams.txt");
    return std::string(b.begin(), b.end());
  }());
  std::string name;
  // 64 bits wide so that a number above 32 bits still parses; a failed extraction would end the
  // loop early.
  uint64_t size = 0;
  while (list >> name >> size)
    streams.push_back(
        {name, read_file(std::string(PAYLOAD_STREAMS) + "/" + name), static_cast<uint32_t>(size)});
  // A short or empty list would let the tests' loops pass with little or nothing tried.
  EXPECT_GE(streams.size(), 10u);
  return streams;
}

bool matches(const bytes& stream, uint32_t size_word) {
  return payload_size_matches(stream.data(), stream.data() + stream.size(), size_word);
}

// The index's size, as liblzma reads it from the footer.
size_t index_size(const bytes& stream) {
  lzma_stream_flags flags;
  EXPECT_EQ(lzma_stream_footer_decode(&flags, stream.data() + stream.size() - 12), LZMA_OK);
  // Already in bytes: the footer stores 4-byte words less one, so a stored 1 comes back as 8.
  return static_cast<size_t>(flags.backward_size);
}

void put_le32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// A stream of the given shape around an index written byte by byte: a real 12-byte stream
// header, `blocks` zero bytes where the blocks would be (the check never reads them), the
// index body (indicator, count, records, padding: a multiple of 4 bytes) with its CRC32, and
// a footer naming the index's size. `backward` overrides the footer's Backward Size; the
// footer's CRC32 is always right, so that what is tested is the index.
bytes synthetic(const bytes& body, size_t blocks, int64_t backward = -1) {
  EXPECT_EQ(body.size() % 4, 0u);
  bytes s = {0xFD, '7', 'z', 'X', 'Z', 0x00, 0x00, 0x01, 0x69, 0x22, 0xDE, 0x36};
  s.resize(s.size() + blocks);
  s.insert(s.end(), body.begin(), body.end());
  // Bytes 0 to 3 are the index's CRC32, the other 12 the footer: its own CRC32 at 4, Backward Size
  // at 8, flags at 12, magic at 14. The flags repeat bytes 6 and 7 of the header above.
  uint8_t tail[16];
  put_le32(tail, lzma_crc32(body.data(), body.size(), 0));
  // The CRC32 counts as part of the index: a 4-byte body makes 8 bytes, stored as 8 / 4 - 1 = 1.
  const uint32_t words = static_cast<uint32_t>((body.size() + 4) / 4 - 1);
  put_le32(tail + 8, backward < 0 ? words : static_cast<uint32_t>(backward));
  tail[12] = 0x00;
  tail[13] = 0x01;
  tail[14] = 'Y';
  tail[15] = 'Z';
  // Covers bytes 8 to 13, so Backward Size and the flags must be in place first.
  put_le32(tail + 4, lzma_crc32(tail + 8, 6, 0));
  s.insert(s.end(), tail, tail + 16);
  return s;
}

TEST(PayloadSize, StreamsMatchTheirOwnSizeOnly) {
  for (const auto& s : load_streams()) {
    SCOPED_TRACE(s.name);
    EXPECT_TRUE(matches(s.data, s.size));
    // Unsigned, so the neighbours of 0 and 0xFFFFFFFF wrap. For a size of 5 the words tried are 4,
    // 6, 11, 0x80000005, 0 and 0xFFFFFFFF.
    const uint32_t plus_one = s.size + 1, minus_one = s.size - 1, twice_and_one = 2 * s.size + 1;
    const uint32_t zero = s.size == 0 ? 1u : 0u, all_ones = s.size == 0xFFFFFFFF ? 0u : ~0u;
    const uint32_t wrong[] = {minus_one,           plus_one, twice_and_one,
                              s.size ^ 0x80000000, zero,     all_ones};
    for (const uint32_t w : wrong) EXPECT_FALSE(matches(s.data, w)) << "size word " << w;
  }
}

TEST(PayloadSize, EveryBitFlipInTheIndexOrFooterIsRefused) {
  for (const auto& s : load_streams()) {
    if (s.name != "text.xz" && s.name != "blocks.xz" && s.name != "zeros_256m.xz") continue;
    SCOPED_TRACE(s.name);
    const size_t tail = index_size(s.data) + 12;
    // Keeps the unsigned subtraction in the loop from wrapping.
    ASSERT_GT(s.data.size(), tail);
    for (size_t at = s.data.size() - tail; at < s.data.size(); ++at) {
      for (int bit = 0; bit < 8; ++bit) {
        bytes damaged = s.data;
        damaged[at] ^= static_cast<uint8_t>(1 << bit);
        EXPECT_FALSE(matches(damaged, s.size)) << "byte " << at << " bit " << bit;
      }
    }
  }
}

TEST(PayloadSize, BoundsThatAreNotTheStreamsAreRefused) {
  for (const auto& s : load_streams()) {
    SCOPED_TRACE(s.name);
    const uint8_t* begin = s.data.data();
    const uint8_t* end = begin + s.data.size();
    // Four bytes keep the length a multiple of 4, so neither this stream nor the next can be
    // refused for the remainder alone.
    bytes padded = s.data;  // stream padding: the footer is no longer at the end
    padded.insert(padded.end(), 4, 0);
    bytes before(4, 0);  // four bytes more in front: the blocks no longer fill the room
    before.insert(before.end(), s.data.begin(), s.data.end());
    EXPECT_FALSE(matches(padded, s.size));
    EXPECT_FALSE(matches(before, s.size));
    EXPECT_FALSE(payload_size_matches(begin + 4, end, s.size)) << "header cut off";
    EXPECT_FALSE(payload_size_matches(begin, end - 4, s.size)) << "footer's end cut off";
    EXPECT_FALSE(payload_size_matches(begin, end - 1, s.size)) << "length not a multiple of 4";
    EXPECT_FALSE(payload_size_matches(end, begin, s.size)) << "end below start";
    EXPECT_FALSE(payload_size_matches(begin, begin, s.size)) << "nothing";
  }
}

struct IndexCase {
  const char* what;
  // Numbers hold seven bits a byte, lowest first, and 0x80 marks that more follow: 0xA0 0x01 is
  // 0x20 + (1 << 7) = 0xA0.
  bytes body;
  // Must equal the unpadded sizes, each rounded up to 4, for the index to fit: records of 0x10 and
  // 0x0C need 16 + 12 = 28.
  size_t blocks;
  uint32_t size_word;
  bool expected;
  // Last, so that a case may leave it out and get the true size. With a 4-byte body and 16 block
  // bytes the stream is 48 long, 24 without header and footer: 5 claims (5 + 1) * 4 = 24 and just
  // fits, 6 claims 28.
  int64_t backward = -1;
};

// The expected verdicts are written out, not taken from liblzma. In the wrapping case each record
// yields 8 << 28 = 2^31 bytes; the sum 2^32 would pass for 0 in 32 bits and must still be refused.
TEST(PayloadSize, HandWrittenIndexes) {
  // One case a line, or two where it is long.
  // clang-format off
  const IndexCase cases[] = {
      {"one block of 16 bytes, 0x20 out", {0x00, 0x01, 0x10, 0x20}, 16, 0x20, true},
      {"the same, another size word", {0x00, 0x01, 0x10, 0x20}, 16, 0x21, false},
      {"no block, nothing out", {0x00, 0x00, 0, 0}, 0, 0, true},
      {"unpadded size 13 takes 16 bytes", {0x00, 0x01, 0x0D, 0x20}, 16, 0x20, true},
      {"blocks shorter than the room", {0x00, 0x01, 0x10, 0x20}, 20, 0x20, false},
      {"blocks longer than the room", {0x00, 0x01, 0x14, 0x20}, 16, 0x20, false},
      {"two records", {0x00, 0x02, 0x10, 0x05, 0x0C, 0x07, 0, 0}, 28, 12, true},
      {"count larger than the records", {0x00, 0x03, 0x10, 0x05, 0x0C, 0x07, 0, 0}, 28, 12,
       false},
      {"count smaller than the records", {0x00, 0x01, 0x10, 0x05, 0x0C, 0x07, 0, 0}, 16, 5,
       false},
      {"0xFFFFFFFF out in five bytes", {0x00, 0x01, 0x10, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, 16,
       0xFFFFFFFF, true},
      {"2^32 + 0xFFFFFFFF out", {0x00, 0x01, 0x10, 0xFF, 0xFF, 0xFF, 0xFF, 0x1F}, 16,
       0xFFFFFFFF, false},
      {"a sixth byte", {0x00, 0x01, 0x10, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00, 0, 0, 0}, 16, 0,
       false},
      {"uncompressed sizes wrap 32 bits",
       {0x00, 0x02, 0x10, 0x80, 0x80, 0x80, 0x80, 0x08, 0x10, 0x80, 0x80, 0x80, 0x80, 0x08, 0,
        0},
       32, 0, false},
      {"a number written longer than needed", {0x00, 0x01, 0x10, 0xA0, 0x00, 0, 0, 0}, 16, 0x20,
       false},
      {"a count written longer than needed", {0x00, 0x81, 0x00, 0x10, 0x20, 0, 0, 0}, 16, 0x20,
       false},
      {"a record cut by the CRC32", {0x00, 0x01, 0x10, 0x80}, 16, 0, false},
      {"three bytes of padding", {0x00, 0x01, 0x10, 0xA0, 0x01, 0, 0, 0}, 16, 0xA0, true},
      {"padding not zero", {0x00, 0x01, 0x10, 0xA0, 0x01, 0, 1, 0}, 16, 0xA0, false},
      {"four bytes of padding", {0x00, 0x01, 0x10, 0x20, 0, 0, 0, 0, 0, 0, 0, 0}, 16, 0x20,
       false},
      {"indicator not zero", {0x01, 0x01, 0x10, 0x20}, 16, 0x20, false},
      {"unpadded size below 5", {0x00, 0x01, 0x04, 0x20}, 4, 0x20, false},
      {"unpadded size whose padding wraps", {0x00, 0x01, 0xFE, 0xFF, 0xFF, 0xFF, 0x0F, 0x20}, 0,
       0x20, false},
      {"backward size 0: an index of 4 bytes", {0x00, 0x01, 0x10, 0x20}, 16, 0x20, false, 0},
      {"backward size 5: the index fills the room", {0x00, 0x01, 0x10, 0x20}, 16, 0x20, false,
       5},
      {"backward size 6: the index reaches into the header", {0x00, 0x01, 0x10, 0x20}, 16, 0x20,
       false, 6},
      {"backward size past the stream's start", {0x00, 0x01, 0x10, 0x20}, 16, 0x20, false,
       0xFFFFFFFF},
  };
  // clang-format on
  for (const auto& c : cases) {
    EXPECT_EQ(matches(synthetic(c.body, c.blocks, c.backward), c.size_word), c.expected) << c.what;
  }
}

}  // namespace
