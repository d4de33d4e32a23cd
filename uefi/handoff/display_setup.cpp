#include "uefi/handoff/display_setup.h"

#include "efi/efi_status.h"
#include "efi/graphics_output.h"
#include "efi/guids.h"
#include "uefi/core/stub_log.h"
#include "uefi/core/system_table.h"
#include "uefi/handoff/framebuffer_options.h"
#include "uefi/handoff/graphics_modes.h"

namespace {

// Of internal linkage, so that the firmware is handed a PC-relative address.
constexpr EFI_GUID CONSOLE_OUT_DEVICE_GUID = EFI_CONSOLE_OUT_DEVICE_GUID;

EFI_GRAPHICS_OUTPUT_PROTOCOL* choose_device(const EFI_HANDLE* handles, UINTN count,
                                            const EFI_GUID* protocol) {
  EFI_BOOT_SERVICES* const bs = system_table->BootServices;
  EFI_GRAPHICS_OUTPUT_PROTOCOL* first_usable = nullptr;
  for (UINTN i = 0; i < count; ++i) {
    VOID* interface;
    if (bs->HandleProtocol(handles[i], protocol, &interface) != EFI_SUCCESS) continue;
    auto* gop = static_cast<EFI_GRAPHICS_OUTPUT_PROTOCOL*>(interface);
    if (!pixel_format_usable(gop->Mode->Info->PixelFormat)) continue;
    VOID* console_out;
    if (bs->HandleProtocol(handles[i], &CONSOLE_OUT_DEVICE_GUID, &console_out) == EFI_SUCCESS) {
      return gop;
    }
    if (first_usable == nullptr) first_usable = gop;
  }
  return first_usable;
}

uint32_t mode_by_number(EFI_GRAPHICS_OUTPUT_PROTOCOL* gop, uint32_t current, uint32_t number) {
  if (number == current) return current;
  if (number >= gop->Mode->MaxMode) {
    stub_log(MESSAGE_LEVEL_ERROR "ERROR: Requested mode is invalid\n");
    return current;
  }
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION info;
  if (query_mode_info(gop, number, &info) != EFI_SUCCESS) {
    stub_log(MESSAGE_LEVEL_ERROR "ERROR: Couldn't get mode information\n");
    return current;
  }
  if (!pixel_format_usable(info.PixelFormat)) {
    stub_log(MESSAGE_LEVEL_ERROR "ERROR: Invalid PixelFormat\n");
    return current;
  }
  return number;
}

bool matches_resolution(const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION& info,
                        const struct ModeRequest& request) {
  return info.HorizontalResolution == request.mode_or_width &&
         info.VerticalResolution == request.height &&
         (request.pixel_format < 0 || info.PixelFormat == request.pixel_format) &&
         (request.depth == 0 || mode_depth(info) == request.depth);
}

uint32_t mode_by_resolution(EFI_GRAPHICS_OUTPUT_PROTOCOL* gop, uint32_t current,
                            const struct ModeRequest& request) {
  if (matches_resolution(*gop->Mode->Info, request)) return current;
  const uint32_t max_mode = gop->Mode->MaxMode;
  for (uint32_t n = 0; n < max_mode; ++n) {
    if (n == current) continue;
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION info;
    if (query_mode_info(gop, n, &info) != EFI_SUCCESS) continue;
    if (pixel_format_usable(info.PixelFormat) && matches_resolution(info, request)) return n;
  }
  stub_log(MESSAGE_LEVEL_ERROR "ERROR: Couldn't find requested mode\n");
  return current;
}

// The largest area wins, then the greatest depth; on a full tie the mode found first stays,
// the current mode counting as found before all others.
uint32_t best_mode(EFI_GRAPHICS_OUTPUT_PROTOCOL* gop, uint32_t current) {
  const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION& now = *gop->Mode->Info;
  uint32_t best = current;
  uint32_t best_area = now.HorizontalResolution * now.VerticalResolution;
  uint8_t best_depth = mode_depth(now);
  const uint32_t max_mode = gop->Mode->MaxMode;
  for (uint32_t n = 0; n < max_mode; ++n) {
    if (n == current) continue;
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION info;
    if (query_mode_info(gop, n, &info) != EFI_SUCCESS) continue;
    if (!pixel_format_usable(info.PixelFormat)) continue;
    const uint32_t area = info.HorizontalResolution * info.VerticalResolution;
    const uint8_t depth = mode_depth(info);
    if (area > best_area || (area == best_area && depth > best_depth)) {
      best = n;
      best_area = area;
      best_depth = depth;
    }
  }
  return best;
}

// Chooses and sets the requested mode. Without a request the mode in force stays untouched.
void apply_request(EFI_GRAPHICS_OUTPUT_PROTOCOL* gop) {
  const struct ModeRequest& request = ModeRequest;
  const uint32_t current = gop->Mode->Mode;
  uint32_t chosen;
  switch (request.kind) {
    case MODE_REQUEST_NUMBER: chosen = mode_by_number(gop, current, request.mode_or_width); break;
    case MODE_REQUEST_RESOLUTION: chosen = mode_by_resolution(gop, current, request); break;
    case MODE_REQUEST_AUTO: chosen = best_mode(gop, current); break;
    case MODE_REQUEST_LIST:
      list_graphics_modes(gop);
      chosen = current;
      break;
    default: return;
  }
  if (gop->Mode->Mode != chosen && gop->SetMode(gop, chosen) != EFI_SUCCESS) {
    stub_log(MESSAGE_LEVEL_ERROR "ERROR: Failed to set requested mode\n");
  }
}

}  // namespace

EFI_STATUS display_setup(DisplayInfo* record, const EFI_GUID* protocol, UINTN handle_bytes) {
  EFI_BOOT_SERVICES* const bs = system_table->BootServices;
  VOID* buffer;
  EFI_STATUS status = bs->AllocatePool(EfiLoaderData, handle_bytes, &buffer);
  if (status != EFI_SUCCESS) return status;

  UINTN size = handle_bytes;
  auto* const handles = static_cast<EFI_HANDLE*>(buffer);
  status = bs->LocateHandle(ByProtocol, protocol, nullptr, &size, handles);
  if (status != EFI_SUCCESS) {
    bs->FreePool(buffer);
    return status;
  }
  // The handles that the firmware wrote, never more than the buffer holds.
  const UINTN count = (size < handle_bytes ? size : handle_bytes) / sizeof(EFI_HANDLE);

  EFI_GRAPHICS_OUTPUT_PROTOCOL* const gop = choose_device(handles, count, protocol);
  if (gop == nullptr) {
    bs->FreePool(buffer);
    return EFI_NOT_FOUND;
  }
  apply_request(gop);
  fill_display_info(record, gop->Mode);
  bs->FreePool(buffer);
  return EFI_SUCCESS;
}
