#include "uefi/core/kernel_size.h"

#include "lib/byte_order.h"
#include "startup/payload_size.h"

// Defined by the image's link: the payload's first byte, and the size word directly after its
// last; reached PC-relative.
extern "C" const uint8_t CompressedPayload[];
extern "C" const uint8_t UncompressedSizeWord[4];

bool read_kernel_size(uint32_t* size) {
  // The word follows the payload at any byte alignment.
  const uint32_t word = load_le32(UncompressedSizeWord);
  if (!payload_size_matches(CompressedPayload, UncompressedSizeWord, word)) return false;
  *size = word;
  return true;
}
