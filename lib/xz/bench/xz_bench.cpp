// Benchmark harness, a static ARM Linux program run under qemu-arm with the instruction
// counting plugin (see run_bench.sh). Built twice over: with the decoder objects of the target
// tree (xz-bench-arm, xz-bench-thumb), and with XZ_BENCH_LIBLZMA against Debian's armhf
// liblzma (xz-bench-liblzma), so that both decode the same bytes under the same harness.
//
//   xz_bench MODE STREAM.xz PAYLOAD OUTPUT
// MODE decode:   decode STREAM into a buffer of PAYLOAD's size and write the buffer to OUTPUT
//      baseline: everything decode does except the decoding (files, buffers, init, end, the
//                write of OUTPUT)
//      crc32:    CRC32 over PAYLOAD (lib/xz only)
//      bcj_crc32: ARM converter and CRC32 over PAYLOAD, in place (lib/xz only)
//      memcpy:   copy PAYLOAD once
// The instruction count of a mode minus that of baseline is the cost of the work. The decoded
// bytes are compared with PAYLOAD by the caller, outside the counted process.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/xz/bench/bench_files.h"

#ifdef XZ_BENCH_LIBLZMA
#include <lzma.h>
#else
#include "lib/xz/xz.h"

// Two internal routines of the decoder, counted on their own. The decoder objects come from
// the newlib toolchain, where uint32_t is unsigned long, so their C++ names are given as built.
extern "C" uint32_t bench_crc32(const uint8_t* buf, size_t size,
                                unsigned long crc) __asm__("_ZN2xz5crc32EPKhjm");
extern "C" uint32_t bench_bcj_arm_decode_crc32(
    uint8_t* buf, size_t size, unsigned long start,
    unsigned long crc) __asm__("_ZN2xz20bcj_arm_decode_crc32EPhjmm");

namespace {
int32_t heap_blocks[3];
int heap_count;
}  // namespace

extern "C" void* boot_heap_alloc(int32_t size) {
  if (heap_count < 3) heap_blocks[heap_count] = size;
  ++heap_count;
  return size < 0 ? nullptr : std::malloc(size);
}
extern "C" void boot_heap_release(void* block) { std::free(block); }
#endif

namespace {

void write_file(const char* path, const uint8_t* buf, size_t size) {
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) {
    std::perror(path);
    std::exit(2);
  }
  while (size != 0) {
    const ssize_t n = write(fd, buf, size);
    if (n <= 0) {
      std::perror(path);
      std::exit(2);
    }
    buf += n;
    size -= static_cast<size_t>(n);
  }
  close(fd);
}

#ifdef XZ_BENCH_LIBLZMA
// One call over whole buffers, as the boot image decodes: no memory limit, no flags.
bool decode(const uint8_t* in, size_t in_size, uint8_t* out, size_t out_size, bool run) {
  if (!run) return true;
  uint64_t memlimit = UINT64_MAX;
  size_t in_pos = 0;
  size_t out_pos = 0;
  const lzma_ret ret = lzma_stream_buffer_decode(&memlimit, 0, nullptr, in, &in_pos, in_size, out,
                                                 &out_pos, out_size);
  std::printf("liblzma ret %d in %zu out %zu\n", static_cast<int>(ret), in_pos, out_pos);
  return ret == LZMA_OK && out_pos == out_size;
}
#else
bool decode(const uint8_t* in, size_t in_size, uint8_t* out, size_t out_size, bool run) {
  xz_dec* s = xz_dec_init(XZ_SINGLE, 0);
  if (!s) return false;
  xz_buf b{in, 0, in_size, out, 0, out_size};
  const xz_ret ret = run ? xz_dec_run(s, &b) : XZ_STREAM_END;
  xz_dec_end(s);
  if (!run) return true;
  std::printf("decode ret %d in %zu out %zu; heap blocks %d %d %d = %d bytes\n", ret, b.in_pos,
              b.out_pos, static_cast<int>(heap_blocks[0]), static_cast<int>(heap_blocks[1]),
              static_cast<int>(heap_blocks[2]),
              static_cast<int>(heap_blocks[0] + heap_blocks[1] + heap_blocks[2]));
  return ret == XZ_STREAM_END && b.out_pos == out_size;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s decode|baseline|crc32|bcj_crc32|memcpy STREAM PAYLOAD OUTPUT\n",
                 argv[0]);
    return 2;
  }
  const char* mode = argv[1];
  size_t in_size, payload_size;
  uint8_t* const in = bench_read_file(argv[2], in_size);
  uint8_t* const payload = bench_read_file(argv[3], payload_size);
  auto* const out = static_cast<uint8_t*>(std::calloc(payload_size + 1, 1));

  if (std::strcmp(mode, "memcpy") == 0) {
    std::memcpy(out, payload, payload_size);
    std::printf("memcpy %u\n", out[payload_size / 2]);
    return 0;
  }
#ifndef XZ_BENCH_LIBLZMA
  xz_crc32_init();
  if (std::strcmp(mode, "crc32") == 0) {
    std::printf("crc32 %08x\n", static_cast<unsigned>(bench_crc32(payload, payload_size, 0)));
    return 0;
  }
  if (std::strcmp(mode, "bcj_crc32") == 0) {
    std::printf("bcj_crc32 %08x\n",
                static_cast<unsigned>(bench_bcj_arm_decode_crc32(payload, payload_size, 0, 0)));
    return 0;
  }
#endif

  const bool run = std::strcmp(mode, "decode") == 0;
  if (!run && std::strcmp(mode, "baseline") != 0) {
    std::fprintf(stderr, "unknown mode %s\n", mode);
    return 2;
  }
  const bool ok = decode(in, in_size, out, payload_size, run);
  write_file(argv[4], out, payload_size);
  return ok ? 0 : 1;
}
