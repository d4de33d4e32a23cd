#include "uefi/handoff/graphics_modes.h"

#include "efi/efi_status.h"
#include "uefi/core/console.h"
#include "uefi/core/stub_log.h"
#include "uefi/core/system_table.h"
#include "uefi/handoff/pixel_masks.h"

namespace {

constexpr uint32_t KEY_WAIT_MICROSECONDS = 10000000;

// The listing's name of a pixel format; PixelBitMask has none, its depth follows instead.
const char* pixel_format_name(int32_t pixel_format) {
  switch (pixel_format) {
    case PixelRedGreenBlueReserved8BitPerColor: return "rgb";
    case PixelBlueGreenRedReserved8BitPerColor: return "bgr";
    case PixelBitMask: return "";
    case PixelBltOnly: return "blt";
    default: return "xxx";
  }
}

}  // namespace

uint8_t mode_depth(const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION& info) {
  const EFI_PIXEL_BITMASK& m = info.PixelInformation;
  return pixel_mask_depth(info.PixelFormat, m.RedMask, m.GreenMask, m.BlueMask, m.ReservedMask);
}

EFI_STATUS query_mode_info(EFI_GRAPHICS_OUTPUT_PROTOCOL* gop, uint32_t number,
                           EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* info) {
  UINTN size;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* answer;
  const EFI_STATUS status = gop->QueryMode(gop, number, &size, &answer);
  if (status != EFI_SUCCESS) return status;
  *info = *answer;
  system_table->BootServices->FreePool(answer);
  return EFI_SUCCESS;
}

void list_graphics_modes(EFI_GRAPHICS_OUTPUT_PROTOCOL* gop) {
  const uint32_t max_mode = gop->Mode->MaxMode;
  const uint32_t current = gop->Mode->Mode;
  stub_log("Available graphics modes are 0-%u\n", max_mode - 1);
  console_write_utf8("  * = current mode\n  - = unusable mode\n");
  for (uint32_t n = 0; n < max_mode; ++n) {
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION info;
    if (query_mode_info(gop, n, &info) != EFI_SUCCESS) continue;
    const int32_t format = info.PixelFormat;
    // Only PixelBitMask prints its depth: the value 0 prints no digits under "%.0hhu".
    const unsigned depth = format == PixelBitMask ? mode_depth(info) : 0;
    stub_log("Mode %3u %c%c: Resolution %ux%u-%s%.0hhu\n", n, n == current ? '*' : ' ',
             pixel_format_usable(format) ? ' ' : '-', info.HorizontalResolution,
             info.VerticalResolution, pixel_format_name(format), depth);
  }
  console_write_utf8("\nPress any key to continue (or wait 10 seconds)\n");

  EFI_INPUT_KEY key;
  const EFI_STATUS status = wait_for_key_or_timeout(KEY_WAIT_MICROSECONDS, &key);
  if (status != EFI_SUCCESS && status != EFI_TIMEOUT) {
    stub_log(MESSAGE_LEVEL_ERROR "ERROR: Unable to read key, continuing in 10 seconds\n");
    system_table->BootServices->Stall(KEY_WAIT_MICROSECONDS);
  }
}
