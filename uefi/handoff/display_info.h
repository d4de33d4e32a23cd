// The display-information record handed to the kernel: a 64-byte configuration table under
// ORVIK_EFI_DISPLAY_INFO_TABLE_GUID that describes the graphics mode in force and its frame
// buffer. Little-endian and packed: caps and fb_base_hi are not 4-byte aligned. The record
// itself is (it comes from the pool), which lets the compiler store the aligned fields whole.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "efi/graphics_output.h"

// The record's kind of display: a linear frame buffer set up by the firmware.
inline constexpr uint8_t DISPLAY_VIDEO_KIND_EFI = 0x70;
// caps: bit 0 is always set; bit 1 says that fb_base_hi carries address bits.
inline constexpr uint32_t DISPLAY_CAPS_ALWAYS = 0x1;
inline constexpr uint32_t DISPLAY_CAPS_HIGH_BASE = 0x2;

struct __attribute__((packed, aligned(4))) DisplayInfo {
  uint8_t reserved_00[15];
  uint8_t video_kind;  // DISPLAY_VIDEO_KIND_EFI
  uint8_t reserved_10[2];
  uint16_t width;       // HorizontalResolution, low 16 bits
  uint16_t height;      // VerticalResolution, low 16 bits
  uint16_t depth;       // bits per pixel: the sum of the four field widths
  uint32_t fb_base_lo;  // FrameBufferBase, low 32 bits
  uint32_t fb_size;     // line_bytes * height
  uint8_t reserved_20[4];
  uint16_t line_bytes;  // bytes per scan line
  uint8_t red_bits;
  uint8_t red_shift;
  uint8_t green_bits;
  uint8_t green_shift;
  uint8_t blue_bits;
  uint8_t blue_shift;
  uint8_t pad_bits;  // the reserved field of the pixel
  uint8_t pad_shift;
  uint8_t reserved_2e[4];
  uint16_t page_count;  // 1
  uint8_t reserved_34[2];
  uint32_t caps;        // DISPLAY_CAPS_*
  uint32_t fb_base_hi;  // FrameBufferBase, high 32 bits
  uint8_t reserved_3e[2];
};
static_assert(sizeof(DisplayInfo) == 64);
static_assert(offsetof(DisplayInfo, video_kind) == 0x0f);
static_assert(offsetof(DisplayInfo, width) == 0x12);
static_assert(offsetof(DisplayInfo, height) == 0x14);
static_assert(offsetof(DisplayInfo, depth) == 0x16);
static_assert(offsetof(DisplayInfo, fb_base_lo) == 0x18);
static_assert(offsetof(DisplayInfo, fb_size) == 0x1c);
static_assert(offsetof(DisplayInfo, reserved_20) == 0x20);
static_assert(offsetof(DisplayInfo, line_bytes) == 0x24);
static_assert(offsetof(DisplayInfo, red_bits) == 0x26);
static_assert(offsetof(DisplayInfo, red_shift) == 0x27);
static_assert(offsetof(DisplayInfo, green_bits) == 0x28);
static_assert(offsetof(DisplayInfo, green_shift) == 0x29);
static_assert(offsetof(DisplayInfo, blue_bits) == 0x2a);
static_assert(offsetof(DisplayInfo, blue_shift) == 0x2b);
static_assert(offsetof(DisplayInfo, pad_bits) == 0x2c);
static_assert(offsetof(DisplayInfo, pad_shift) == 0x2d);
static_assert(offsetof(DisplayInfo, reserved_2e) == 0x2e);
static_assert(offsetof(DisplayInfo, page_count) == 0x32);
static_assert(offsetof(DisplayInfo, reserved_34) == 0x34);
static_assert(offsetof(DisplayInfo, caps) == 0x36);
static_assert(offsetof(DisplayInfo, fb_base_hi) == 0x3a);
static_assert(offsetof(DisplayInfo, reserved_3e) == 0x3e);

// Allocates the record (EfiRuntimeServicesData pool, so that it outlives the exit from boot
// services), zero-fills it and publishes it at once. Null when the allocation or the install
// fails; a record that could not be installed is freed again. Prints nothing.
DisplayInfo* create_display_record();

// Withdraws the record's configuration-table entry (its status is not looked at) and frees the
// record. Does nothing for null.
void drop_display_record(DisplayInfo* record);

// Describes the mode in force (mode->Info and the frame buffer) in the record. Writes only the
// named fields; the reserved bytes keep what they hold (zeros from create_display_record).
void fill_display_info(DisplayInfo* record, const EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE* mode);
