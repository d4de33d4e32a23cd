/*
 * Reduces channel masks to bit positions; the depth of a bit-mask format is the width of one field
 * spanning the OR of all its masks.
 */
#include "uefi/handoff/pixel_masks.h"

#include "efi/graphics_output.h"

void mask_shift_and_width(uint32_t mask, uint8_t* shift, uint8_t* width) {
  // The bit-count builtins are undefined for 0, so that mask returns early.
  if (mask == 0) {
    *shift = 0;
    *width = 0;
    return;
  }
  const unsigned lowest = static_cast<unsigned>(__builtin_ctz(mask));
  const unsigned highest = 31u - static_cast<unsigned>(__builtin_clz(mask));
  *shift = static_cast<uint8_t>(lowest);
  *width = static_cast<uint8_t>(highest + 1 - lowest);
}

uint8_t pixel_mask_depth(int32_t pixel_format, uint32_t red_mask, uint32_t green_mask,
                         uint32_t blue_mask, uint32_t reserved_mask) {
  if (pixel_format != PixelBitMask) return 32;
  uint8_t shift, width;
  mask_shift_and_width(red_mask | green_mask | blue_mask | reserved_mask, &shift, &width);
  return width;
}
