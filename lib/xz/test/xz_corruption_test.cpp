// Damaged, truncated, unsupported and hand-built streams: each ends with the right xz_ret,
// without a write past the output buffer.
#include <gtest/gtest.h>

#include <string>

#include "lib/xz/test/xz_test_support.h"

namespace xz_test {
namespace {

encode_options arm_crc32() {
  encode_options o;
  o.preset = 6;
  o.arm = true;
  o.check = LZMA_CHECK_CRC32;
  return o;
}

const bytes& sample_data() {
  static const bytes DATA = [] {
    bytes t = text(60000, 4);
    const bytes a = arm_code(60000);
    t.insert(t.end(), a.begin(), a.end());
    return t;
  }();
  return DATA;
}

const bytes& sample_stream() {
  static const bytes STREAM = encode(sample_data(), arm_crc32());
  return STREAM;
}

xz_ret decode_with_room(const bytes& stream, size_t room) {
  const decode_result r = decode(stream, room);
  EXPECT_TRUE(r.guard_intact);
  return r.ret;
}

// One byte changed in each region of the stream. The output has room to spare, so that a
// damaged chunk header that asks for more output is corruption and not a small buffer.
TEST(Corruption, ChangedByteInEachRegion) {
  const bytes& s = sample_stream();
  const stream_layout l = layout_of(s);
  struct region {
    const char* name;
    size_t from, to;
    xz_ret expected;
    size_t step;
  };
  const region regions[] = {
      {"header magic", 0, 6, XZ_FORMAT_ERROR, 1},
      {"header flags", 6, 8, XZ_DATA_ERROR, 1},
      {"header crc32", 8, 12, XZ_DATA_ERROR, 1},
      {"block header", l.block_header, l.data, XZ_DATA_ERROR, 1},
      {"compressed data", l.data, l.check, XZ_DATA_ERROR, 97},
      {"check", l.check, l.index, XZ_DATA_ERROR, 1},
      {"index", l.index, l.footer, XZ_DATA_ERROR, 1},
      {"footer", l.footer, s.size(), XZ_DATA_ERROR, 1},
  };
  ASSERT_EQ(l.index - l.check, 4u);
  for (const region& r : regions) {
    for (size_t i = r.from; i < r.to; i += r.step) {
      for (uint8_t flip : {0x01, 0x80, 0xFF}) {
        bytes bad = s;
        bad[i] ^= flip;
        EXPECT_EQ(decode_with_room(bad, sample_data().size() + (3 << 20)), r.expected)
            << r.name << " byte " << i << " ^ " << int(flip);
      }
    }
  }
}

// Every byte of the compressed data of a stream without a check: the LZMA2 layer and the
// sizes alone must notice, or the output must stay what the damaged data says.
TEST(Corruption, CompressedDataWithoutCheckNeverOverruns) {
  encode_options o;
  o.preset = 6;
  o.check = LZMA_CHECK_NONE;
  const bytes data = text(3000, 5);
  const bytes s = encode(data, o);
  const stream_layout l = layout_of(s);
  for (size_t i = l.data; i < l.index; ++i) {
    bytes bad = s;
    bad[i] ^= 0x5A;
    const reference_result ref = reference_decode(bad, data.size() + 100);
    const decode_result r = decode(bad, data.size() + 100);
    EXPECT_TRUE(r.guard_intact);
    if (ref.ret == LZMA_STREAM_END) {
      // Only the LZMA2 data changed, so the damage went unnoticed by design: both decoders
      // must agree on the bytes.
      EXPECT_EQ(r.ret, XZ_STREAM_END) << i;
      EXPECT_TRUE(bytes(r.out.begin(), r.out.begin() + r.out_pos) == ref.out) << i;
    } else {
      EXPECT_EQ(r.ret, XZ_DATA_ERROR) << "byte " << i;
    }
  }
}

TEST(Truncation, EveryPrefixOfASmallStream) {
  const bytes data = arm_code(3000);
  const bytes s = encode(data, arm_crc32());
  for (size_t n = 0; n < s.size(); ++n) {
    const bytes prefix(s.begin(), s.begin() + n);
    const decode_result r = decode(prefix, data.size());
    EXPECT_EQ(r.ret, XZ_DATA_ERROR) << "prefix " << n;
    EXPECT_EQ(r.in_pos, n) << "prefix " << n;
    EXPECT_TRUE(r.guard_intact);
  }
}

TEST(Truncation, ManyPointsOfALargerStream) {
  const bytes& s = sample_stream();
  for (size_t n = 1; n < s.size(); n += 1 + n / 8) {
    const bytes prefix(s.begin(), s.begin() + n);
    EXPECT_EQ(decode_with_room(prefix, sample_data().size()), XZ_DATA_ERROR) << "prefix " << n;
  }
  // The last bytes one by one.
  for (size_t cut = 1; cut <= 40; ++cut) {
    const bytes prefix(s.begin(), s.end() - cut);
    EXPECT_EQ(decode_with_room(prefix, sample_data().size()), XZ_DATA_ERROR) << "cut " << cut;
  }
}

TEST(OutputBuffer, TooSmallIsBufError) {
  struct kind {
    const char* name;
    bytes data;
    encode_options o;
  };
  encode_options multi = arm_crc32();
  multi.block_size = 50000;
  encode_options plain;
  plain.check = LZMA_CHECK_NONE;
  const kind kinds[] = {
      {"arm", sample_data(), arm_crc32()},
      {"random (uncompressed chunks)", random_bytes(100000, 3), plain},
      {"zeros (long matches)", zeros(300000), plain},
      {"blocks", sample_data(), multi},
  };
  for (const kind& k : kinds) {
    const bytes s = encode(k.data, k.o);
    for (size_t room :
         {k.data.size() - 1, k.data.size() - 2, k.data.size() / 2, size_t{1}, size_t{0}}) {
      const decode_result r = decode(s, room);
      EXPECT_EQ(r.ret, XZ_BUF_ERROR) << k.name << " room " << room;
      EXPECT_EQ(r.out_pos, room) << k.name << " room " << room;
      EXPECT_TRUE(r.guard_intact);
      // What was written is the start of the data, except for converted words.
      if (!k.o.arm) {
        EXPECT_TRUE(std::equal(r.out.begin(), r.out.end(), k.data.begin())) << k.name;
      }
    }
    EXPECT_EQ(decode(s, k.data.size()).ret, XZ_STREAM_END) << k.name;
  }
}

TEST(TrailingBytes, IgnoredAfterTheFooter) {
  const bytes& s = sample_stream();
  const bytes tails[] = {
      {0, 0, 0, 0}, {0x12, 0x34, 0x56, 0x78}, random_bytes(1000, 6), {0xFD, '7', 'z'}, s};
  for (const bytes& tail : tails) {
    bytes in = s;
    in.insert(in.end(), tail.begin(), tail.end());
    const decode_result r = decode(in, sample_data().size());
    EXPECT_EQ(r.ret, XZ_STREAM_END);
    EXPECT_EQ(r.in_pos, s.size());
    EXPECT_TRUE(r.out == sample_data());
  }
}

TEST(NotXz, MagicBytes) {
  EXPECT_EQ(decode(bytes{}, 100).ret, XZ_DATA_ERROR);  // nothing to decide on
  EXPECT_EQ(decode(bytes{0xFD, '7'}, 100).ret, XZ_DATA_ERROR);
  EXPECT_EQ(decode(bytes{'P', 'K', 3, 4}, 100).ret, XZ_FORMAT_ERROR);
  EXPECT_EQ(decode(bytes{0xFD, '7', 'z', 'X', 'Y'}, 100).ret, XZ_FORMAT_ERROR);
  bytes lzma_alone = text(1000, 1);
  lzma_alone[0] = 0x5D;
  EXPECT_EQ(decode(lzma_alone, 2000).ret, XZ_FORMAT_ERROR);
}

TEST(Unsupported, ChecksOtherThanNoneAndCrc32) {
  const bytes data = text(5000, 2);
  for (lzma_check c : {LZMA_CHECK_CRC64, LZMA_CHECK_SHA256}) {
    encode_options o;
    o.check = c;
    EXPECT_EQ(decode(encode(data, o), data.size()).ret, XZ_OPTIONS_ERROR) << c;
  }
  // Reserved check types, a non-zero first flags byte and reserved flag bits, all with a
  // correct CRC32.
  const bytes lz = raw_lzma2(data, 6);
  for (uint8_t check : {0x02, 0x03, 0x05, 0x0F}) {
    stream_spec spec;
    spec.check = check;
    EXPECT_EQ(decode(build_stream(lz, data, spec), data.size()).ret, XZ_OPTIONS_ERROR)
        << int(check);
  }
  for (auto [byte, value] : {std::pair{6, 0x01}, std::pair{7, 0x11}, std::pair{7, 0x80}}) {
    bytes s = build_stream(lz, data, stream_spec{});
    s[byte] = static_cast<uint8_t>(value);
    put_le32(&s[8], lzma_crc32(&s[6], 2, 0));
    EXPECT_EQ(decode(s, data.size()).ret, XZ_OPTIONS_ERROR) << byte << " " << value;
  }
}

TEST(Unsupported, FilterChainsOtherThanLzma2AndArm) {
  const bytes data = arm_code(20000);
  lzma_options_lzma lz;
  lzma_lzma_preset(&lz, 6);
  lzma_options_bcj offset{16};
  lzma_options_delta delta{};
  delta.type = LZMA_DELTA_TYPE_BYTE;
  delta.dist = 4;
  const std::vector<std::pair<const char*, std::vector<lzma_filter>>> chains = {
      {"x86", {{LZMA_FILTER_X86, nullptr}, {LZMA_FILTER_LZMA2, &lz}}},
      {"thumb", {{LZMA_FILTER_ARMTHUMB, nullptr}, {LZMA_FILTER_LZMA2, &lz}}},
      {"powerpc", {{LZMA_FILTER_POWERPC, nullptr}, {LZMA_FILTER_LZMA2, &lz}}},
      {"delta", {{LZMA_FILTER_DELTA, &delta}, {LZMA_FILTER_LZMA2, &lz}}},
      {"arm with a start offset", {{LZMA_FILTER_ARM, &offset}, {LZMA_FILTER_LZMA2, &lz}}},
      {"arm twice",
       {{LZMA_FILTER_ARM, nullptr}, {LZMA_FILTER_ARM, nullptr}, {LZMA_FILTER_LZMA2, &lz}}},
      {"delta then arm",
       {{LZMA_FILTER_DELTA, &delta}, {LZMA_FILTER_ARM, nullptr}, {LZMA_FILTER_LZMA2, &lz}}},
  };
  for (const auto& [name, chain] : chains) {
    std::vector<lzma_filter> f = chain;
    f.push_back({LZMA_VLI_UNKNOWN, nullptr});
    const bytes s = encode_filters(data, f.data(), LZMA_CHECK_CRC32);
    EXPECT_EQ(reference_decode(s, data.size()).ret, LZMA_STREAM_END) << name;
    EXPECT_EQ(decode(s, data.size()).ret, XZ_OPTIONS_ERROR) << name;
  }
}

// Block header fields with a correct CRC32: unsupported ones are XZ_OPTIONS_ERROR, broken
// ones XZ_DATA_ERROR.
TEST(BlockHeader, FieldsBehindACorrectCrc) {
  const bytes data = text(20000, 3);
  const bytes lz = raw_lzma2(data, 6);
  const bytes good = build_stream(lz, data, stream_spec{});
  ASSERT_EQ(decode(good, data.size()).ret, XZ_STREAM_END);
  const size_t hs = (size_t{good[12]} + 1) * 4;
  auto patched = [&](size_t at, uint8_t value) {
    bytes s = good;
    s[12 + at] = value;
    put_le32(&s[12 + hs - 4], lzma_crc32(&s[12], hs - 4, 0));
    return decode(s, data.size()).ret;
  };
  // Layout of the built header: size, flags, 0x21, 0x01, props, padding, CRC32.
  EXPECT_EQ(patched(1, 0x04), XZ_OPTIONS_ERROR);  // reserved flag bit
  EXPECT_EQ(patched(1, 0x20), XZ_OPTIONS_ERROR);
  EXPECT_EQ(patched(1, 0x02), XZ_OPTIONS_ERROR);  // three filters
  EXPECT_EQ(patched(2, 0x22), XZ_OPTIONS_ERROR);  // unknown filter
  EXPECT_EQ(patched(2, 0x07), XZ_OPTIONS_ERROR);  // ARM as the last filter
  EXPECT_EQ(patched(3, 0x02), XZ_OPTIONS_ERROR);  // LZMA2 with two property bytes
  EXPECT_EQ(patched(3, 0x05), XZ_DATA_ERROR);     // properties beyond the header
  EXPECT_EQ(patched(4, 41), XZ_OPTIONS_ERROR);    // dictionary above 4 GiB
  EXPECT_EQ(patched(4, 0x40), XZ_OPTIONS_ERROR);  // reserved property bits
  EXPECT_EQ(patched(4, 40), XZ_STREAM_END);       // 4 GiB - 1: not allocated, so fine
  EXPECT_EQ(patched(4, 0), XZ_STREAM_END);        // 4 KiB: the output is the dictionary
  EXPECT_EQ(patched(5, 0x01), XZ_OPTIONS_ERROR);  // non-zero header padding

  // The size fields, present and right, then wrong.
  stream_spec spec;
  spec.sizes_in_header = true;
  EXPECT_EQ(decode(build_stream(lz, data, spec), data.size()).ret, XZ_STREAM_END);
  for (auto [c, u] : {std::pair{1, 0}, std::pair{-1, 0}, std::pair{0, 1}, std::pair{0, -1}}) {
    spec.header_compressed_delta = c;
    spec.header_uncompressed_delta = u;
    EXPECT_EQ(decode(build_stream(lz, data, spec), data.size() + 10).ret, XZ_DATA_ERROR)
        << c << " " << u;
  }
  // Compressed Size 0 is invalid.
  spec.header_compressed_delta = -static_cast<int64_t>(lz.size());
  spec.header_uncompressed_delta = 0;
  EXPECT_EQ(decode(build_stream(lz, data, spec), data.size()).ret, XZ_DATA_ERROR);
}

// The Index and the Footer against the blocks decoded, with correct CRC32s.
TEST(IndexAndFooter, VerifiedAgainstTheBlocks) {
  const bytes data = text(20000, 3);
  const bytes lz = raw_lzma2(data, 6);
  struct variant {
    const char* name;
    stream_spec spec;
  };
  std::vector<variant> v;
  auto add = [&](const char* name, auto&& change) {
    stream_spec s;
    change(s);
    v.push_back({name, s});
  };
  add("one record too many", [](stream_spec& s) { s.record_count_delta = 1; });
  add("no record", [](stream_spec& s) { s.record_count_delta = -1; });
  add("unpadded size + 1", [](stream_spec& s) { s.record_unpadded_delta = 1; });
  add("unpadded size - 4", [](stream_spec& s) { s.record_unpadded_delta = -4; });
  add("uncompressed size + 1", [](stream_spec& s) { s.record_uncompressed_delta = 1; });
  add("uncompressed size - 1", [](stream_spec& s) { s.record_uncompressed_delta = -1; });
  add("backward size + 1", [](stream_spec& s) { s.backward_size_delta = 1; });
  add("backward size - 1", [](stream_spec& s) { s.backward_size_delta = -1; });
  add("footer flags differ", [](stream_spec& s) { s.footer_check = 0; });
  for (const variant& x : v) {
    const bytes s = build_stream(lz, data, x.spec);
    EXPECT_NE(reference_decode(s, data.size()).ret, LZMA_STREAM_END) << x.name;
    EXPECT_EQ(decode(s, data.size()).ret, XZ_DATA_ERROR) << x.name;
  }
  // A stream without blocks decodes to nothing.
  stream_spec empty;
  empty.no_block = true;
  const decode_result r = decode(build_stream({}, {}, empty), 0);
  EXPECT_EQ(r.ret, XZ_STREAM_END);
  EXPECT_EQ(r.out_pos, 0u);
}

// LZMA2 chunk sequences built by hand, inside a correct container without a check.
TEST(Lzma2Chunks, HandBuiltSequences) {
  const bytes abc = {'a', 'b', 'c'};
  const bytes lz = raw_lzma2(text(5000, 1), 6);  // E0 chunk, then the end marker
  ASSERT_EQ(lz[0], 0xE0);
  stream_spec none;
  none.check = 0;
  struct seq {
    const char* name;
    bytes lzma2;
    bytes decoded;
    xz_ret expected;
  };
  auto cat = [](std::initializer_list<bytes> parts) {
    bytes out;
    for (const bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  const bytes lz_body(lz.begin() + 6, lz.end() - 1);  // after control, sizes and props
  auto lzma_chunk = [&](uint8_t control) {
    bytes c(lz.begin(), lz.begin() + 5);
    c[0] = static_cast<uint8_t>((control & 0xE0) | (lz[0] & 0x1F));
    if (control >= 0xC0) c.push_back(lz[5]);
    c.insert(c.end(), lz_body.begin(), lz_body.end());
    return c;
  };
  const bytes text5000 = text(5000, 1);
  const bytes zero4(4, 0);
  // clang-format off
  const std::vector<seq> seqs = {
      {"end marker only", {0x00}, {}, XZ_STREAM_END},
      {"uncompressed with reset", {0x01, 0x00, 0x02, 'a', 'b', 'c', 0x00}, abc, XZ_STREAM_END},
      {"uncompressed twice", {0x01, 0x00, 0x00, 'a', 0x02, 0x00, 0x01, 'b', 'c', 0x00}, abc,
       XZ_STREAM_END},
      {"uncompressed without the first reset", {0x02, 0x00, 0x02, 'a', 'b', 'c', 0x00}, abc,
       XZ_DATA_ERROR},
      {"control 0x03", {0x03, 0x00}, {}, XZ_DATA_ERROR},
      {"control 0x7F", {0x7F, 0x00}, {}, XZ_DATA_ERROR},
      {"lzma without the first reset", cat({lzma_chunk(0xC0), {0x00}}), text5000,
       XZ_DATA_ERROR},
      // Four zero bytes before an LZMA chunk leave its literal and position contexts as
      // they were at the start (previous byte 0, position 0 modulo 4).
      {"lzma without properties after a reset",
       cat({{0x01, 0x00, 0x03, 0, 0, 0, 0}, lzma_chunk(0xA0), {0x00}}), cat({zero4, text5000}),
       XZ_DATA_ERROR},
      {"properties after an uncompressed reset",
       cat({{0x01, 0x00, 0x03, 0, 0, 0, 0}, lzma_chunk(0xC0), {0x00}}), cat({zero4, text5000}),
       XZ_STREAM_END},
      {"dictionary reset in the middle",
       cat({lzma_chunk(0xE0), lzma_chunk(0xE0), {0x00}}), cat({text5000, text5000}),
       XZ_STREAM_END},
      {"state reset without properties after properties",
       cat({lzma_chunk(0xE0), {0x02, 0x00, 0x03, 0, 0, 0, 0}, lzma_chunk(0xA0), {0x00}}),
       cat({text5000, zero4, text5000}), XZ_STREAM_END},
      {"no end marker", bytes(lz.begin(), lz.end() - 1), text5000, XZ_DATA_ERROR},
  };
  // clang-format on
  for (const seq& q : seqs) {
    const bytes s = build_stream(q.lzma2, q.decoded, none);
    const decode_result r = decode(s, q.decoded.size() + 16);
    EXPECT_EQ(r.ret, q.expected) << q.name;
    if (q.expected == XZ_STREAM_END) {
      EXPECT_EQ(r.out_pos, q.decoded.size()) << q.name;
      EXPECT_TRUE(std::equal(q.decoded.begin(), q.decoded.end(), r.out.begin())) << q.name;
      EXPECT_EQ(reference_decode(s, q.decoded.size() + 16).ret, LZMA_STREAM_END) << q.name;
    }
  }

  // Damage inside the first LZMA chunk's header and range-coder start.
  struct patch {
    const char* name;
    size_t at;
    uint8_t value;
  };
  const patch patches[] = {
      {"no dictionary reset", 0, static_cast<uint8_t>(0xC0 | (lz[0] & 0x1F))},
      {"state reset without properties", 0, static_cast<uint8_t>(0xA0 | (lz[0] & 0x1F))},
      {"properties 225", 5, 225},
      {"lc + lp = 5", 5, (0 * 5 + 1) * 9 + 4},
      {"first range coder byte not 0", 6, 0x01},
      {"compressed size one more", 4, static_cast<uint8_t>(lz[4] + 1)},
      {"compressed size one less", 4, static_cast<uint8_t>(lz[4] - 1)},
      {"uncompressed size one less", 2, static_cast<uint8_t>(lz[2] - 1)},
  };
  for (const patch& p : patches) {
    bytes bad = lz;
    bad[p.at] = p.value;
    const decode_result r = decode(build_stream(bad, text5000, none), text5000.size() + 16);
    EXPECT_EQ(r.ret, XZ_DATA_ERROR) << p.name;
    EXPECT_TRUE(r.guard_intact);
  }
}

}  // namespace
}  // namespace xz_test
