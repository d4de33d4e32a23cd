// Fuzz target: arbitrary input into a bounded output buffer. The decoder must return one of
// its results without touching memory outside the buffers (AddressSanitizer watches), and
// whenever liblzma decodes the same input to its end within the same bound and the stream
// uses what this decoder supports, both must agree byte for byte.
#include <lzma.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "lib/xz/xz.h"

extern "C" void* boot_heap_alloc(int32_t size) { return size < 0 ? nullptr : std::malloc(size ? size : 1); }
extern "C" void boot_heap_release(void* block) { std::free(block); }

namespace {

constexpr size_t out_limit = 1 << 20;

[[noreturn]] void fail(const char* what, int ours, int theirs) {
  std::fprintf(stderr, "xz_fuzz: %s (ours %d, liblzma %d)\n", what, ours, theirs);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool init = (xz_crc32_init(), true);
  (void)init;
  // Exact-size heap buffers, allocated once: AddressSanitizer's redzones sit right behind them.
  static std::vector<uint8_t> out(out_limit);
  static std::vector<uint8_t> ref(out_limit + 1);
  xz_dec* s = xz_dec_init(XZ_SINGLE, 0);
  if (!s)
    std::abort();
  xz_buf b{data, 0, size, out.data(), 0, out.size()};
  const xz_ret ret = xz_dec_run(s, &b);
  xz_dec_end(s);
  if (ret == XZ_OK || ret > XZ_BUF_ERROR || b.in_pos > size || b.out_pos > out.size())
    fail("result out of range", ret, 0);

  // liblzma gets one byte more room, so that "needs more than out_limit" is visible; its
  // memory limit keeps streams that name huge dictionaries from allocating them.
  lzma_stream strm = LZMA_STREAM_INIT;
  if (lzma_stream_decoder(&strm, 16 << 20, 0) != LZMA_OK)
    std::abort();
  strm.next_in = data;
  strm.avail_in = size;
  strm.next_out = ref.data();
  strm.avail_out = ref.size();
  const lzma_ret lret = lzma_code(&strm, LZMA_FINISH);
  const size_t ref_out = strm.total_out;
  const size_t ref_in = strm.total_in;
  lzma_end(&strm);

  if (lret == LZMA_STREAM_END) {
    // Checks other than None and CRC32 and other filters are refused on purpose.
    if (ret == XZ_OPTIONS_ERROR)
      return 0;
    if (ref_out > out_limit) {
      if (ret != XZ_BUF_ERROR)
        fail("output larger than the buffer but no XZ_BUF_ERROR", ret, lret);
      return 0;
    }
    if (ret != XZ_STREAM_END)
      fail("liblzma decodes what this decoder refuses", ret, lret);
    if (b.out_pos != ref_out || std::memcmp(out.data(), ref.data(), ref_out) != 0)
      fail("outputs differ", ret, lret);
    if (b.in_pos != ref_in)
      fail("stream ends differ", ret, lret);
  } else if (ret == XZ_STREAM_END) {
    // This decoder takes any distance within the output, while liblzma holds matches to the
    // dictionary size that the stream names (LZMA_DATA_ERROR), and liblzma's memory limit
    // stops big dictionaries; everything else that liblzma refuses, this decoder must too.
    if (lret != LZMA_DATA_ERROR && lret != LZMA_MEMLIMIT_ERROR)
      fail("this decoder accepts what liblzma refuses", ret, lret);
  }
  return 0;
}
