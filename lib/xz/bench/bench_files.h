// File reading shared by the decoder's benchmark programs (host and ARM Linux).
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>

// The whole file, in a buffer one byte longer than the file; exits with status 2 on failure.
inline uint8_t* bench_read_file(const char* path, size_t& size) {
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
