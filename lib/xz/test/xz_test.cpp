// Differential tests: streams made by liblzma from generated data must decode to that data,
// byte for byte, over presets, dictionary sizes, literal and position settings, checks,
// the ARM converter, block layouts and buffer placements.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "lib/xz/test/xz_test_support.h"
#include "lib/xz/xz_private.h"

namespace xz_test {
namespace {

void expect_round_trip(const bytes& data, const encode_options& o) {
  const bytes stream = encode(data, o);
  heap_reset();
  const decode_result r = decode(stream, data.size());
  ASSERT_EQ(r.ret, XZ_STREAM_END);
  EXPECT_EQ(r.in_pos, stream.size());
  EXPECT_EQ(r.out_pos, data.size());
  EXPECT_TRUE(r.guard_intact);
  EXPECT_TRUE(r.out == data) << "output differs from the input";
  EXPECT_EQ(heap().live, 0);
}

struct round_trip_case {
  std::string name;
  std::function<bytes()> data;
  encode_options options;
};

std::ostream& operator<<(std::ostream& os, const round_trip_case& c) { return os << c.name; }

class RoundTrip : public ::testing::TestWithParam<round_trip_case> {};

TEST_P(RoundTrip, OutputEqualsInput) { expect_round_trip(GetParam().data(), GetParam().options); }

encode_options opts(uint32_t preset, bool arm, lzma_check check) {
  encode_options o;
  o.preset = preset;
  o.arm = arm;
  o.check = check;
  return o;
}

std::vector<round_trip_case> preset_cases() {
  std::vector<round_trip_case> v;
  // clang-format off
  const uint32_t presets[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9,
                              0 | LZMA_PRESET_EXTREME, 3 | LZMA_PRESET_EXTREME,
                              6 | LZMA_PRESET_EXTREME, 9 | LZMA_PRESET_EXTREME};
  // clang-format on
  for (uint32_t p : presets) {
    const std::string name = "preset" + std::to_string(p & LZMA_PRESET_LEVEL_MASK) +
                             ((p & LZMA_PRESET_EXTREME) ? "e" : "");
    v.push_back({name + "_arm_code_arm_crc32", [] { return arm_code(700000); },
                 opts(p, true, LZMA_CHECK_CRC32)});
    v.push_back(
        {name + "_text_none", [] { return text(300000, 1); }, opts(p, false, LZMA_CHECK_NONE)});
  }
  return v;
}

std::vector<round_trip_case> large_cases() {
  std::vector<round_trip_case> v;
  encode_options o = opts(9 | LZMA_PRESET_EXTREME, true, LZMA_CHECK_CRC32);
  o.dict_size = 8 << 20;
  v.push_back({"arm_code_6MiB_9e_arm", [] { return arm_code(6 << 20); }, o});
  // Incompressible: uncompressed LZMA2 chunks only.
  v.push_back(
      {"random_3MiB", [] { return random_bytes(3 << 20, 7); }, opts(6, false, LZMA_CHECK_CRC32)});
  // LZMA chunks and uncompressed chunks taking turns (state resets without new properties).
  v.push_back(
      {"mixed_4MiB_arm", [] { return mixed(4 << 20, 3); }, opts(6, true, LZMA_CHECK_CRC32)});
  // Chunks of 2 MiB of output from a few bytes each, and matches of the longest length.
  v.push_back({"zeros_5MiB", [] { return zeros(5 << 20); }, opts(9, false, LZMA_CHECK_CRC32)});
  v.push_back({"text_3MiB_none", [] { return text(3 << 20, 5); }, opts(9, false, LZMA_CHECK_NONE)});
  return v;
}

std::vector<round_trip_case> dictionary_cases() {
  std::vector<round_trip_case> v;
  for (uint32_t dict : {4u << 10, 64u << 10, 1u << 20, 32u << 20}) {
    encode_options o = opts(6, false, LZMA_CHECK_CRC32);
    o.dict_size = dict;
    v.push_back({"text_1MiB_dict" + std::to_string(dict >> 10) + "KiB",
                 [] { return text(1 << 20, 9); }, o});
    o.arm = true;
    v.push_back({"arm_code_1MiB_arm_dict" + std::to_string(dict >> 10) + "KiB",
                 [] { return arm_code(1 << 20); }, o});
  }
  return v;
}

std::vector<round_trip_case> lclppb_cases() {
  std::vector<round_trip_case> v;
  const int settings[][3] = {{0, 0, 0}, {4, 0, 0}, {0, 4, 4}, {1, 3, 1},
                             {2, 2, 3}, {3, 1, 2}, {0, 2, 2}, {3, 0, 4}};
  for (const auto& s : settings) {
    encode_options o = opts(6, false, LZMA_CHECK_CRC32);
    o.lc = s[0];
    o.lp = s[1];
    o.pb = s[2];
    const std::string name =
        "lc" + std::to_string(s[0]) + "lp" + std::to_string(s[1]) + "pb" + std::to_string(s[2]);
    v.push_back({name + "_text", [] { return text(400000, 11); }, o});
    o.arm = true;
    v.push_back({name + "_arm_code", [] { return arm_code(400000); }, o});
  }
  return v;
}

std::vector<round_trip_case> block_cases() {
  std::vector<round_trip_case> v;
  // The multi-threaded encoder writes both sizes into every block header.
  encode_options o = opts(6, true, LZMA_CHECK_CRC32);
  o.block_size = 99999;  // not a multiple of 4: later blocks start unaligned in memory
  v.push_back({"blocks_99999_arm", [] { return arm_code(1 << 20); }, o});
  o = opts(1, false, LZMA_CHECK_NONE);
  o.block_size = 4096;
  v.push_back({"blocks_4096_text_none", [] { return text(50001, 2); }, o});
  o = opts(6, false, LZMA_CHECK_CRC32);
  o.block_size = 65536;
  v.push_back({"blocks_65536_random", [] { return random_bytes(300000, 4); }, o});
  o = opts(6, true, LZMA_CHECK_NONE);
  o.block_size = 1;
  v.push_back({"blocks_1_arm_none", [] { return arm_code(37); }, o});
  return v;
}

INSTANTIATE_TEST_SUITE_P(Presets, RoundTrip, ::testing::ValuesIn(preset_cases()),
                         [](const auto& i) { return i.param.name; });
INSTANTIATE_TEST_SUITE_P(Large, RoundTrip, ::testing::ValuesIn(large_cases()),
                         [](const auto& i) { return i.param.name; });
INSTANTIATE_TEST_SUITE_P(Dictionary, RoundTrip, ::testing::ValuesIn(dictionary_cases()),
                         [](const auto& i) { return i.param.name; });
INSTANTIATE_TEST_SUITE_P(LcLpPb, RoundTrip, ::testing::ValuesIn(lclppb_cases()),
                         [](const auto& i) { return i.param.name; });
INSTANTIATE_TEST_SUITE_P(Blocks, RoundTrip, ::testing::ValuesIn(block_cases()),
                         [](const auto& i) { return i.param.name; });

// Small sizes of every kind of content, around the word size of the converter and the
// chunk and block limits.
TEST(RoundTripSizes, EveryContentAtEdgeSizes) {
  const size_t sizes[] = {0,   1,    2,    3,    4,     5,     7,     8,
                          100, 4095, 4096, 4097, 65535, 65536, 65537, 200000};
  const std::pair<const char*, std::function<bytes(size_t)>> contents[] = {
      {"zeros", [](size_t n) { return zeros(n); }},
      {"random", [](size_t n) { return random_bytes(n, 21); }},
      {"text", [](size_t n) { return text(n, 22); }},
      {"arm_code", [](size_t n) { return arm_code(n); }}};
  int k = 0;
  for (const auto& [name, make] : contents) {
    for (size_t n : sizes) {
      SCOPED_TRACE(std::string(name) + " size " + std::to_string(n));
      ++k;
      expect_round_trip(make(n),
                        opts(k % 10, k % 2 == 0, k % 3 == 0 ? LZMA_CHECK_NONE : LZMA_CHECK_CRC32));
    }
  }
}

// The output placed at every alignment and after bytes already there; the input read from
// a position other than 0. The converter has a word path (with four lanes at this size) and
// a byte path.
TEST(BufferPlacement, UnalignedOutputAndNonZeroPositions) {
  const bytes data = arm_code(xz::CRC32_LANES_MIN + 200003);
  const bytes stream = encode(data, opts(6, true, LZMA_CHECK_CRC32));
  for (size_t shift = 0; shift < 4; ++shift) {
    SCOPED_TRACE("shift " + std::to_string(shift));
    bytes in(shift + 3, 0xEE);
    in.insert(in.end(), stream.begin(), stream.end());
    bytes out(shift + data.size() + 5, 0x11);
    xz_dec* s = xz_dec_init(XZ_SINGLE, 0);
    ASSERT_NE(s, nullptr);
    xz_buf b{in.data(), shift + 3, in.size(), out.data(), shift, out.size()};
    EXPECT_EQ(xz_dec_run(s, &b), XZ_STREAM_END);
    xz_dec_end(s);
    EXPECT_EQ(b.in_pos, in.size());
    EXPECT_EQ(b.out_pos, shift + data.size());
    EXPECT_TRUE(std::equal(data.begin(), data.end(), out.begin() + shift));
    for (size_t i = 0; i < shift; ++i) EXPECT_EQ(out[i], 0x11);
  }
}

// Matches at every short distance and at lengths around the word copies, from every output
// alignment: a repeated pattern of d random bytes gives matches at distance d, including the
// overlapping ones (d < length) whose source is the bytes just written; at the very start of
// an unaligned output the copy may not read the word below the dictionary.
TEST(MatchCopies, EveryShortDistanceAndAlignment) {
  bytes data;
  const bytes noise = random_bytes(100000, 5);
  size_t next = 0;
  auto random_run = [&](size_t n) {
    data.insert(data.end(), noise.begin() + next, noise.begin() + next + n);
    next += n;
  };
  for (size_t d = 1; d <= 40; ++d) {
    for (size_t len : {2, 3, 15, 16, 17, 18, 19, 20, 21, 22, 31, 33, 64, 100, 280}) {
      const size_t start = data.size();
      random_run(d);
      for (size_t i = 0; i < len; ++i) data.push_back(data[start + i]);
      random_run(7);
    }
  }
  // Runs right at the start, where the source lies in the first word of the output.
  for (size_t d = 1; d <= 5; ++d) {
    bytes head = random_bytes(d, 6);
    for (size_t i = 0; i < 40; ++i) head.push_back(head[i]);
    data.insert(data.begin(), head.begin(), head.end());
  }
  const bytes stream = encode(data, opts(6, false, LZMA_CHECK_CRC32));
  for (size_t shift = 0; shift < 4; ++shift) {
    SCOPED_TRACE("shift " + std::to_string(shift));
    bytes out(shift + data.size(), 0x5A);
    xz_dec* s = xz_dec_init(XZ_SINGLE, 0);
    ASSERT_NE(s, nullptr);
    xz_buf b{stream.data(), 0, stream.size(), out.data(), shift, out.size()};
    EXPECT_EQ(xz_dec_run(s, &b), XZ_STREAM_END);
    xz_dec_end(s);
    EXPECT_EQ(b.out_pos, out.size());
    EXPECT_TRUE(std::equal(data.begin(), data.end(), out.begin() + shift));
  }
}

// An unbounded output size, as the image passes it (out_size = SIZE_MAX).
TEST(BufferPlacement, UnboundedOutputSize) {
  const bytes data = text(100000, 3);
  const bytes stream = encode(data, opts(6, true, LZMA_CHECK_CRC32));
  bytes out(data.size());
  xz_dec* s = xz_dec_init(XZ_SINGLE, 0);
  xz_buf b{stream.data(), 0, stream.size(), out.data(), 0, SIZE_MAX};
  EXPECT_EQ(xz_dec_run(s, &b), XZ_STREAM_END);
  xz_dec_end(s);
  EXPECT_EQ(b.out_pos, data.size());
  EXPECT_TRUE(out == data);
}

// A decoder state serves several runs; each run decodes one whole stream.
TEST(Lifecycle, OneStateForSeveralRuns) {
  const bytes a = arm_code(50000), c = text(70000, 8);
  const bytes sa = encode(a, opts(6, true, LZMA_CHECK_CRC32));
  const bytes sc = encode(c, opts(2, false, LZMA_CHECK_NONE));
  xz_dec* s = xz_dec_init(XZ_SINGLE, 0);
  for (int round = 0; round < 2; ++round) {
    for (const auto* pair : {&a, &c}) {
      const bytes& stream = pair == &a ? sa : sc;
      bytes out(pair->size());
      xz_buf b{stream.data(), 0, stream.size(), out.data(), 0, out.size()};
      EXPECT_EQ(xz_dec_run(s, &b), XZ_STREAM_END);
      EXPECT_TRUE(out == *pair);
    }
  }
  xz_dec_end(s);
}

TEST(Crc32, TableAndValuesMatchLiblzma) {
  for (uint32_t& e : crc32_table) e = 0;
  xz_crc32_init();
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t r = i;
    for (int k = 0; k < 8; ++k) r = (r & 1) ? (r >> 1) ^ 0xEDB88320u : r >> 1;
    ASSERT_EQ(crc32_table[i], r) << i;
  }
  // Lengths around the size from which four lanes run side by side, and large enough for
  // lanes whose tails are left for the word and byte steps.
  const size_t lanes = xz::CRC32_LANES_MIN;
  const bytes data = random_bytes(lanes + 80000, 99);
  for (size_t start = 0; start < 8; ++start)
    for (size_t len : {size_t{0}, size_t{1}, size_t{2}, size_t{3}, size_t{4}, size_t{5}, size_t{6},
                       size_t{7}, size_t{8}, size_t{9}, size_t{63}, size_t{1000}, size_t{4991},
                       lanes - 1, lanes, lanes + 1, lanes + 13, lanes + 15, lanes + 79991}) {
      ASSERT_EQ(xz::crc32(data.data() + start, len, 0), lzma_crc32(data.data() + start, len, 0))
          << start << " " << len;
      // Continuing from an earlier value.
      ASSERT_EQ(xz::crc32(data.data() + start, len, 0x12345678u),
                lzma_crc32(data.data() + start, len, 0x12345678u));
    }
}

}  // namespace
}  // namespace xz_test
