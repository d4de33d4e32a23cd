#include "uefi/core/kernel_size.h"

// Defined by the image's link, directly after the payload; reached PC-relative.
extern "C" const uint8_t UncompressedSizeWord[4];

uint32_t read_kernel_size_word() {
  // Byte loads: with -mno-unaligned-access the compiler never merges them into a word load
  // at an address it cannot prove aligned.
  const uint8_t* const bytes = UncompressedSizeWord;
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}
