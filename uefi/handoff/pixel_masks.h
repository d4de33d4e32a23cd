// Pixel layouts from the bit masks of a graphics mode (EFI_PIXEL_BITMASK of the UEFI
// standard's Graphics Output Protocol).
#pragma once

#include <stdint.h>

// Bits per pixel as the mode tests weigh them: 32 for every format but PixelBitMask; for
// PixelBitMask the span of the OR of the four masks, from its lowest set bit to its highest
// (0 when no bit is set). Gaps and overlaps between the masks do not count.
uint8_t pixel_mask_depth(int32_t pixel_format, uint32_t red_mask, uint32_t green_mask,
                         uint32_t blue_mask, uint32_t reserved_mask);

// The field that one mask describes: its lowest set bit (the shift) and the span up to its
// highest set bit (the width), both 0 for the mask 0. 0x07E0 gives shift 5, width 6; 0x0F0F
// gives shift 0, width 12.
void mask_shift_and_width(uint32_t mask, uint8_t* shift, uint8_t* width);
