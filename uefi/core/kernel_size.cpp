#include "uefi/core/kernel_size.h"

#include "startup/payload_size.h"

// Defined by the image's link: the payload's first byte, and the size word directly after its
// last; reached PC-relative.
extern "C" const uint8_t CompressedPayload[];
extern "C" const uint8_t UncompressedSizeWord[4];

bool read_kernel_size(uint32_t* size) {
  // Byte loads: with -mno-unaligned-access the compiler never merges them into a word load
  // at an address it cannot prove aligned.
  const uint8_t* const bytes = UncompressedSizeWord;
  const uint32_t word = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                        static_cast<uint32_t>(bytes[2]) << 16 |
                        static_cast<uint32_t>(bytes[3]) << 24;
  if (!payload_size_matches(CompressedPayload, UncompressedSizeWord, word)) return false;
  *size = word;
  return true;
}
