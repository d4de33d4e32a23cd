// Benchmark harness, a static ARM Linux program run under qemu-arm with the instruction
// counting plugin (see run_bench.sh). It links the decoder objects built by the target tree.
//
//   xz_bench MODE STREAM.xz PAYLOAD
// MODE decode:   decode STREAM into a buffer and compare it with PAYLOAD
//      baseline: everything decode does except the decoding (files, buffers, init, end)
//      crc32:    CRC32 over PAYLOAD
//      bcj_crc32: ARM converter and CRC32 over PAYLOAD, in place
//      memcpy:   copy PAYLOAD once
// The instruction count of a mode minus that of baseline is the cost of the work.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/xz/xz.h"

// Two internal routines of the decoder, timed on their own. The decoder objects come from the
// newlib toolchain, where uint32_t is unsigned long, so their C++ names are given as built.
extern "C" uint32_t bench_crc32(const uint8_t* buf, size_t size, unsigned long crc)
    __asm__("_ZN2xz5crc32EPKhjm");
extern "C" uint32_t bench_bcj_arm_decode_crc32(uint8_t* buf, size_t size, unsigned long start,
                                               unsigned long crc)
    __asm__("_ZN2xz20bcj_arm_decode_crc32EPhjmm");

namespace {
int32_t heap_blocks[3];
int heap_count;
}  // namespace

extern "C" void* boot_heap_alloc(int32_t size) {
  if (heap_count < 3)
    heap_blocks[heap_count] = size;
  ++heap_count;
  return size < 0 ? nullptr : std::malloc(size);
}
extern "C" void boot_heap_release(void* block) { std::free(block); }

namespace {

uint8_t* read_file(const char* path, size_t& size) {
  FILE* f = std::fopen(path, "rb");
  if (!f) {
    std::perror(path);
    std::exit(2);
  }
  std::fseek(f, 0, SEEK_END);
  size = static_cast<size_t>(std::ftell(f));
  std::fseek(f, 0, SEEK_SET);
  auto* p = static_cast<uint8_t*>(std::malloc(size + 1));
  if (!p || std::fread(p, 1, size, f) != size) {
    std::perror(path);
    std::exit(2);
  }
  std::fclose(f);
  return p;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s decode|baseline|crc32|bcj_crc32|memcpy STREAM PAYLOAD\n",
                 argv[0]);
    return 2;
  }
  const char* mode = argv[1];
  size_t in_size, payload_size;
  uint8_t* const in = read_file(argv[2], in_size);
  uint8_t* const payload = read_file(argv[3], payload_size);
  auto* const out = static_cast<uint8_t*>(std::malloc(payload_size + 1));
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
  if (std::strcmp(mode, "memcpy") == 0) {
    std::memcpy(out, payload, payload_size);
    std::printf("memcpy %u\n", out[payload_size / 2]);
    return 0;
  }

  const bool run = std::strcmp(mode, "decode") == 0;
  if (!run && std::strcmp(mode, "baseline") != 0) {
    std::fprintf(stderr, "unknown mode %s\n", mode);
    return 2;
  }
  xz_dec* s = xz_dec_init(XZ_SINGLE, 0);
  if (!s)
    return 3;
  xz_buf b{in, 0, in_size, out, 0, payload_size};
  const xz_ret ret = run ? xz_dec_run(s, &b) : XZ_STREAM_END;
  xz_dec_end(s);
  if (!run) {
    std::printf("baseline\n");
    return 0;
  }
  const bool same = b.out_pos == payload_size && std::memcmp(out, payload, payload_size) == 0;
  std::printf("decode ret %d in %zu out %zu %s; heap blocks %d %d %d = %d bytes\n", ret,
              b.in_pos, b.out_pos, same ? "output matches" : "OUTPUT DIFFERS",
              static_cast<int>(heap_blocks[0]), static_cast<int>(heap_blocks[1]),
              static_cast<int>(heap_blocks[2]),
              static_cast<int>(heap_blocks[0] + heap_blocks[1] + heap_blocks[2]));
  return ret == XZ_STREAM_END && same ? 0 : 1;
}
