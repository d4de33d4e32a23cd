// Fuzz target. The decoder must return one of its results for any input without touching
// memory outside its buffers (AddressSanitizer watches) and agree with liblzma, byte for
// byte, whenever liblzma decodes the same stream within the same output bound.
//
// The first input byte picks what the rest is:
//   bit 0 clear: a whole .xz stream, decoded as it is;
//   bit 0 set:   raw LZMA2 data, which the target wraps into a stream with correct CRC32s,
//                sizes and Index (from liblzma's raw decoding), so that the mutations reach
//                the LZMA2 and LZMA decoding behind the container's checksums; bit 1 puts
//                the ARM converter in the chain, bit 2 selects the CRC32 check.
#include <lzma.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "lib/xz/xz.h"

extern "C" void* boot_heap_alloc(int32_t size) {
  return size < 0 ? nullptr : std::malloc(size ? size : 1);
}
extern "C" void boot_heap_release(void* block) { std::free(block); }

namespace {

constexpr size_t OUT_LIMIT = 1 << 20;

[[noreturn]] void fail(const char* what, int ours, int theirs) {
  std::fprintf(stderr, "xz_fuzz: %s (ours %d, liblzma %d)\n", what, ours, theirs);
  std::abort();
}

// Exact-size heap buffers, allocated once: AddressSanitizer's redzones sit right behind them.
std::vector<uint8_t>& out_buffer() {
  static std::vector<uint8_t> b(OUT_LIMIT);
  return b;
}
std::vector<uint8_t>& ref_buffer() {
  static std::vector<uint8_t> b(OUT_LIMIT + 1);
  return b;
}

// Runs a liblzma decoder set up in strm over the whole input into ref_buffer() at once.
lzma_ret run_liblzma(lzma_stream& strm, const uint8_t* data, size_t size) {
  std::vector<uint8_t>& ref = ref_buffer();
  strm.next_in = data;
  strm.avail_in = size;
  strm.next_out = ref.data();
  strm.avail_out = ref.size();
  return lzma_code(&strm, LZMA_FINISH);
}

struct ours_result {
  xz_ret ret;
  size_t in_pos;
  size_t out_pos;
};

ours_result run_ours(const uint8_t* data, size_t size) {
  // A copy of exactly the input's size, so that a read past its end is caught.
  std::vector<uint8_t> in(data, data + size);
  xz_dec* s = xz_dec_init(XZ_SINGLE, 0);
  if (!s) std::abort();
  xz_buf b{in.data(), 0, in.size(), out_buffer().data(), 0, OUT_LIMIT};
  const xz_ret ret = xz_dec_run(s, &b);
  xz_dec_end(s);
  if (ret == XZ_OK || ret > XZ_BUF_ERROR || b.in_pos > size || b.out_pos > OUT_LIMIT)
    fail("result out of range", ret, 0);
  return {ret, b.in_pos, b.out_pos};
}

void put32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}

void put_vli(std::vector<uint8_t>& v, uint64_t x) {
  while (x >= 0x80) {
    v.push_back(static_cast<uint8_t>(x) | 0x80);
    x >>= 7;
  }
  v.push_back(static_cast<uint8_t>(x));
}

// Whole stream: compare with liblzma's stream decoder.
void fuzz_stream(const uint8_t* data, size_t size) {
  const ours_result r = run_ours(data, size);

  // liblzma gets one byte more room, so that "needs more than OUT_LIMIT" is visible; its
  // memory limit keeps streams that name huge dictionaries from allocating them.
  lzma_stream strm = LZMA_STREAM_INIT;
  if (lzma_stream_decoder(&strm, 16 << 20, 0) != LZMA_OK) std::abort();
  const std::vector<uint8_t>& ref = ref_buffer();
  const lzma_ret lret = run_liblzma(strm, data, size);
  const size_t ref_out = strm.total_out;
  const size_t ref_in = strm.total_in;
  lzma_end(&strm);

  if (lret == LZMA_STREAM_END) {
    // Checks other than None and CRC32 and other filters are refused on purpose.
    if (r.ret == XZ_OPTIONS_ERROR) return;
    if (ref_out > OUT_LIMIT) {
      if (r.ret != XZ_BUF_ERROR)
        fail("output larger than the buffer but no XZ_BUF_ERROR", r.ret, lret);
      return;
    }
    if (r.ret != XZ_STREAM_END) fail("liblzma decodes what this decoder refuses", r.ret, lret);
    if (r.out_pos != ref_out || std::memcmp(out_buffer().data(), ref.data(), ref_out) != 0)
      fail("outputs differ", r.ret, lret);
    if (r.in_pos != ref_in) fail("stream ends differ", r.ret, lret);
  } else if (r.ret == XZ_STREAM_END) {
    // This decoder takes any distance within the output, while liblzma holds matches to the
    // dictionary size that the stream names (LZMA_DATA_ERROR), and liblzma's memory limit
    // stops big dictionaries; everything else that liblzma refuses, this decoder must too.
    if (lret != LZMA_DATA_ERROR && lret != LZMA_MEMLIMIT_ERROR)
      fail("this decoder accepts what liblzma refuses", r.ret, lret);
  }
}

// Raw LZMA2 data in a container made to fit.
void fuzz_lzma2(uint8_t flags, const uint8_t* data, size_t size) {
  const bool arm = flags & 2;
  const bool crc = flags & 4;

  // liblzma's raw decoder with a dictionary as large as the output bound, so that it takes
  // every distance this decoder takes.
  lzma_options_lzma lz{};
  lz.dict_size = OUT_LIMIT;
  lzma_filter filters[3];
  size_t n = 0;
  if (arm) filters[n++] = {LZMA_FILTER_ARM, nullptr};
  filters[n++] = {LZMA_FILTER_LZMA2, &lz};
  filters[n] = {LZMA_VLI_UNKNOWN, nullptr};
  lzma_stream strm = LZMA_STREAM_INIT;
  if (lzma_raw_decoder(&strm, filters) != LZMA_OK) std::abort();
  const std::vector<uint8_t>& ref = ref_buffer();
  const lzma_ret lret = run_liblzma(strm, data, size);
  const bool ref_ok = lret == LZMA_STREAM_END && strm.total_out <= OUT_LIMIT;
  const size_t lzma2_size = ref_ok ? strm.total_in : size;
  const size_t ref_out = ref_ok ? strm.total_out : 0;
  lzma_end(&strm);

  std::vector<uint8_t> s = {0xFD, '7', 'z', 'X', 'Z', 0x00, 0x00, crc ? uint8_t{1} : uint8_t{0}};
  put32(s, lzma_crc32(&s[6], 2, 0));
  std::vector<uint8_t> h = {static_cast<uint8_t>(arm ? 2 : 1), static_cast<uint8_t>(arm ? 1 : 0)};
  if (arm) h.insert(h.end(), {0x07, 0x00});
  h.insert(h.end(), {0x21, 0x01, 0x14});
  h.resize((h.size() + 4 + 3) / 4 * 4 - 4, 0);
  h[0] = static_cast<uint8_t>((h.size() + 4) / 4 - 1);
  put32(h, lzma_crc32(h.data(), h.size(), 0));
  s.insert(s.end(), h.begin(), h.end());
  s.insert(s.end(), data, data + lzma2_size);
  while (s.size() % 4) s.push_back(0);
  if (crc) put32(s, lzma_crc32(ref.data(), ref_out, 0));
  const size_t index_start = s.size();
  s.push_back(0);
  put_vli(s, 1);
  put_vli(s, h.size() + lzma2_size + (crc ? 4 : 0));
  put_vli(s, ref_out);
  while (s.size() % 4) s.push_back(0);
  put32(s, lzma_crc32(&s[index_start], s.size() - index_start, 0));
  const size_t footer = s.size();
  put32(s, 0);
  put32(s, static_cast<uint32_t>((footer - index_start) / 4 - 1));
  s.insert(s.end(), {0x00, crc ? uint8_t{1} : uint8_t{0}, 'Y', 'Z'});
  const uint32_t footer_crc = lzma_crc32(&s[footer + 4], 6, 0);
  for (int i = 0; i < 4; ++i) s[footer + i] = static_cast<uint8_t>(footer_crc >> (8 * i));

  const ours_result r = run_ours(s.data(), s.size());
  if (!ref_ok) return;
  if (r.ret != XZ_STREAM_END)
    fail("liblzma decodes LZMA2 data that this decoder refuses", r.ret, lret);
  if (r.out_pos != ref_out || std::memcmp(out_buffer().data(), ref.data(), ref_out) != 0)
    fail("outputs differ", r.ret, lret);
  if (r.in_pos != s.size()) fail("stream ends differ", r.ret, lret);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool init = (xz_crc32_init(), true);
  (void)init;
  if (size == 0) return 0;
  if (data[0] & 1)
    fuzz_lzma2(data[0], data + 1, size - 1);
  else
    fuzz_stream(data + 1, size - 1);
  return 0;
}
