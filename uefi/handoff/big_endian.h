// Big-endian values as the device tree stores them, written a byte at a time (the buffers need
// not be aligned).
#pragma once

#include <stdint.h>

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
