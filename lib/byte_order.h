// Little- and big-endian values read and written a byte at a time: the payload's size word,
// the XZ stream's fields and the device tree's cells need not be aligned, and code that runs
// with the MMU off must not make unaligned word accesses.
#pragma once

#include <stdint.h>

inline uint32_t load_le32(const void* p) {
  const auto* b = static_cast<const uint8_t*>(p);
  return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
}

inline uint32_t load_be32(const void* p) {
  const auto* b = static_cast<const uint8_t*>(p);
  return uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | uint32_t{b[3]};
}

inline void store_be32(uint8_t* out, uint32_t value) {
  out[0] = static_cast<uint8_t>(value >> 24);
  out[1] = static_cast<uint8_t>(value >> 16);
  out[2] = static_cast<uint8_t>(value >> 8);
  out[3] = static_cast<uint8_t>(value);
}

inline void store_be64(uint8_t* out, uint64_t value) {
  store_be32(out, static_cast<uint32_t>(value >> 32));
  store_be32(out + 4, static_cast<uint32_t>(value));
}
