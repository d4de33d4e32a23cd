// The modes of one graphics output device: reading a mode's information, the usable test, and
// the listing that the "list" request prints.
#pragma once

#include <stdint.h>

#include "efi/graphics_output.h"

// A mode can be described to the kernel when its pixel format, taken as a signed number, is at
// most PixelBitMask: PixelBltOnly and larger values have no frame buffer that the record can
// describe; negative values count as usable.
inline bool pixel_format_usable(int32_t pixel_format) { return pixel_format <= PixelBitMask; }

// Bits per pixel of a mode as the mode tests weigh them (pixel_mask_depth of its format and
// masks).
uint8_t mode_depth(const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION& info);

// QueryMode for mode `number`: on success *info holds a copy of the firmware's answer, which is
// read before the firmware's pool block is freed. On failure nothing was allocated and *info is
// unchanged; the status is QueryMode's.
EFI_STATUS query_mode_info(EFI_GRAPHICS_OUTPUT_PROTOCOL* gop, uint32_t number,
                           EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* info);

// Prints every mode that QueryMode answers for (the current one marked "*", unusable ones "-")
// as lines without a message level, then waits for a key for at most 10 seconds; when the key
// cannot be read, says so and stalls 10 seconds instead. Changes no mode.
void list_graphics_modes(EFI_GRAPHICS_OUTPUT_PROTOCOL* gop);
