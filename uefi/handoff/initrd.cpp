#include "uefi/handoff/initrd.h"

#include "efi/boot_services.h"
#include "efi/guids.h"
#include "efi/load_file2.h"
#include "uefi/core/page_services.h"
#include "uefi/core/stub_log.h"
#include "uefi/core/system_table.h"

constinit const InitrdMediaDevicePath INITRD_MEDIA_DEVICE_PATH = {
    {{MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP, {sizeof(VENDOR_DEVICE_PATH), 0}},
     ORVIK_EFI_INITRD_MEDIA_GUID},
    {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {sizeof(EFI_DEVICE_PATH_PROTOCOL), 0}},
};

namespace {

// Copies with internal linkage: the image reaches them PC-relative, where the header's inline
// GUIDs (weak definitions) would be reached through a GOT.
constexpr EFI_GUID LOAD_FILE2_GUID = EFI_LOAD_FILE2_PROTOCOL_GUID;

// A lookup or allocation that finds nothing means there is no initial RAM disk.
EFI_STATUS none_or_failure(EFI_STATUS status, uint32_t* address_out, uint32_t* size_out) {
  if (status != EFI_NOT_FOUND) return status;
  *address_out = 0;
  *size_out = 0;
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS load_initrd_from_media_path(const EFI_LOADED_IMAGE_PROTOCOL*, uint32_t* address_out,
                                       uint32_t* size_out, uint32_t, uint32_t hard_max) {
  if (address_out == nullptr || size_out == nullptr) return EFI_INVALID_PARAMETER;
  EFI_BOOT_SERVICES* const bs = system_table->BootServices;

  // The firmware moves path past the part that the provider's device path matched; the rest
  // (the end node, for a provider on exactly this path) names the file to the provider.
  const EFI_DEVICE_PATH_PROTOCOL* path = &INITRD_MEDIA_DEVICE_PATH.vendor.Header;
  EFI_HANDLE provider;
  EFI_STATUS status = bs->LocateDevicePath(&LOAD_FILE2_GUID, &path, &provider);
  if (status != EFI_SUCCESS) return none_or_failure(status, address_out, size_out);
  EFI_LOAD_FILE2_PROTOCOL* load_file;
  status = bs->HandleProtocol(provider, &LOAD_FILE2_GUID, reinterpret_cast<VOID**>(&load_file));
  if (status != EFI_SUCCESS) return none_or_failure(status, address_out, size_out);

  // Without a buffer the provider reports the size it needs, whatever size it is offered.
  UINTN size = 0;
  if (load_file->LoadFile(load_file, path, FALSE, &size, nullptr) != EFI_BUFFER_TOO_SMALL)
    return EFI_LOAD_ERROR;
  const auto allocated = static_cast<uint32_t>(size);
  uint32_t address;
  status = alloc_pages_below(allocated, &address, hard_max);
  if (status != EFI_SUCCESS) return none_or_failure(status, address_out, size_out);

  status = load_file->LoadFile(load_file, path, FALSE, &size,
                               reinterpret_cast<VOID*>(static_cast<uintptr_t>(address)));
  // The pages are released with the size they were allocated for: the load may have rewritten
  // size. A loaded size of 0, or past the pages, could not be handed on.
  if (status != EFI_SUCCESS || size == 0 || size > allocated) {
    free_page_range(allocated, address);
    return EFI_LOAD_ERROR;
  }
  *address_out = address;
  *size_out = static_cast<uint32_t>(size);
  stub_log(MESSAGE_LEVEL_INFO "Loaded initrd from ORVIK_EFI_INITRD_MEDIA_GUID device path\n");
  return EFI_SUCCESS;
}

uint32_t initrd_hard_limit(uint32_t kernel_address) {
  const uint32_t base = kernel_address & ~uint32_t{0x3FFFFF};
  return base > 0xFFFFFFFFu - INITRD_WINDOW ? 0xFFFFFFFFu : base + INITRD_WINDOW;
}
