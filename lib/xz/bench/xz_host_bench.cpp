// Host benchmark program: one decoder, one stream, decoded a given number of times into one
// buffer, for wall-time comparisons of whole processes (run_bench.sh --host).
//
//   xz_host_bench libxz|liblzma STREAM.xz SIZE REPEATS [PAYLOAD]
// Decodes STREAM REPEATS times into a buffer of SIZE bytes, each time as one call over whole
// buffers (xz_dec_run in single-call mode, lzma_stream_buffer_decode without a memory limit).
// With PAYLOAD the last output is compared with it (the check run; timed runs leave it out).
// Exit status 0 when every decode reached the end of the stream with SIZE bytes (and the
// output matched).
#include <lzma.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/xz/bench/bench_files.h"
#include "lib/xz/xz.h"

extern "C" void* boot_heap_alloc(int32_t size) {
  return size < 0 ? nullptr : std::malloc(static_cast<size_t>(size));
}
extern "C" void boot_heap_release(void* block) { std::free(block); }

namespace {

bool decode_libxz(const uint8_t* in, size_t in_size, uint8_t* out, size_t out_size) {
  xz_crc32_init();
  xz_dec* s = xz_dec_init(XZ_SINGLE, 0);
  if (!s) return false;
  xz_buf b{in, 0, in_size, out, 0, out_size};
  const xz_ret ret = xz_dec_run(s, &b);
  xz_dec_end(s);
  return ret == XZ_STREAM_END && b.out_pos == out_size;
}

bool decode_liblzma(const uint8_t* in, size_t in_size, uint8_t* out, size_t out_size) {
  uint64_t memlimit = UINT64_MAX;
  size_t in_pos = 0;
  size_t out_pos = 0;
  return lzma_stream_buffer_decode(&memlimit, 0, nullptr, in, &in_pos, in_size, out, &out_pos,
                                   out_size) == LZMA_OK &&
         out_pos == out_size;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) {
    std::fprintf(stderr, "usage: %s libxz|liblzma STREAM SIZE REPEATS [PAYLOAD]\n", argv[0]);
    return 2;
  }
  const bool libxz = std::strcmp(argv[1], "libxz") == 0;
  if (!libxz && std::strcmp(argv[1], "liblzma") != 0) {
    std::fprintf(stderr, "unknown decoder %s\n", argv[1]);
    return 2;
  }
  size_t in_size;
  uint8_t* const in = bench_read_file(argv[2], in_size);
  const size_t size = std::strtoul(argv[3], nullptr, 0);
  const long repeats = std::strtol(argv[4], nullptr, 0);
  auto* const out = static_cast<uint8_t*>(std::malloc(size + 1));
  for (long i = 0; i < repeats; ++i) {
    if (!(libxz ? decode_libxz : decode_liblzma)(in, in_size, out, size)) {
      std::fprintf(stderr, "%s: decode failed\n", argv[1]);
      return 1;
    }
  }
  if (argc == 6) {
    size_t payload_size;
    const uint8_t* const payload = bench_read_file(argv[5], payload_size);
    if (payload_size != size || std::memcmp(out, payload, size) != 0) {
      std::fprintf(stderr, "%s: output differs from %s\n", argv[1], argv[5]);
      return 1;
    }
    std::printf("%s: output matches\n", argv[1]);
  }
  return 0;
}
