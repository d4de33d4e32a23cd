#include "uefi/handoff/display_info.h"

#include "efi/guids.h"
#include "lib/string_routines.h"
#include "uefi/core/system_table.h"
#include "uefi/handoff/pixel_masks.h"

namespace {

// Of internal linkage, so that the firmware is handed a PC-relative address.
constexpr EFI_GUID DISPLAY_INFO_GUID = ORVIK_EFI_DISPLAY_INFO_TABLE_GUID;

// The fixed layouts of the 8-bit-per-colour formats: shifts of red, green and blue; the
// reserved byte is always the top one.
void set_byte_layout(DisplayInfo* record, uint8_t red_shift, uint8_t blue_shift) {
  record->red_bits = record->green_bits = record->blue_bits = record->pad_bits = 8;
  record->red_shift = red_shift;
  record->green_shift = 8;
  record->blue_shift = blue_shift;
  record->pad_shift = 24;
}

}  // namespace

DisplayInfo* create_display_record() {
  EFI_BOOT_SERVICES* const bs = system_table->BootServices;
  VOID* block;
  if (bs->AllocatePool(EfiRuntimeServicesData, sizeof(DisplayInfo), &block) != EFI_SUCCESS) {
    return nullptr;
  }
  orvik::memset(block, 0, sizeof(DisplayInfo));
  if (bs->InstallConfigurationTable(&DISPLAY_INFO_GUID, block) != EFI_SUCCESS) {
    bs->FreePool(block);
    return nullptr;
  }
  return static_cast<DisplayInfo*>(block);
}

void drop_display_record(DisplayInfo* record) {
  if (record == nullptr) return;
  EFI_BOOT_SERVICES* const bs = system_table->BootServices;
  bs->InstallConfigurationTable(&DISPLAY_INFO_GUID, nullptr);
  bs->FreePool(record);
}

void fill_display_info(DisplayInfo* record, const EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE* mode) {
  const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION& info = *mode->Info;
  const uint64_t base = mode->FrameBufferBase;

  record->video_kind = DISPLAY_VIDEO_KIND_EFI;
  record->width = static_cast<uint16_t>(info.HorizontalResolution);
  record->height = static_cast<uint16_t>(info.VerticalResolution);
  record->fb_base_lo = static_cast<uint32_t>(base);
  record->fb_base_hi = static_cast<uint32_t>(base >> 32);
  record->page_count = 1;

  if (info.PixelFormat == PixelBitMask) {
    const EFI_PIXEL_BITMASK& masks = info.PixelInformation;
    mask_shift_and_width(masks.RedMask, &record->red_shift, &record->red_bits);
    mask_shift_and_width(masks.GreenMask, &record->green_shift, &record->green_bits);
    mask_shift_and_width(masks.BlueMask, &record->blue_shift, &record->blue_bits);
    mask_shift_and_width(masks.ReservedMask, &record->pad_shift, &record->pad_bits);
    const uint16_t depth = static_cast<uint16_t>(record->red_bits + record->green_bits +
                                                 record->blue_bits + record->pad_bits);
    record->depth = depth;
    record->line_bytes = static_cast<uint16_t>((info.PixelsPerScanLine * depth) >> 3);
  } else {
    // PixelRedGreenBlueReserved8BitPerColor has red in the low byte; every other format is
    // described as PixelBlueGreenRedReserved8BitPerColor, blue in the low byte.
    if (info.PixelFormat == PixelRedGreenBlueReserved8BitPerColor) {
      set_byte_layout(record, 0, 16);
    } else {
      set_byte_layout(record, 16, 0);
    }
    record->depth = 32;
    record->line_bytes = static_cast<uint16_t>(info.PixelsPerScanLine * 4);
  }

  record->fb_size = static_cast<uint32_t>(record->line_bytes) * (info.VerticalResolution & 0xFFFF);
  record->caps = DISPLAY_CAPS_ALWAYS | (record->fb_base_hi != 0 ? DISPLAY_CAPS_HIGH_BASE : 0);
}
