// Loaded image protocol ("Protocols - EFI Loaded Image" of the UEFI standard).
#pragma once

#include "efi/boot_services.h"
#include "efi/device_path.h"
#include "efi/efi_types.h"

struct EFI_SYSTEM_TABLE;

inline constexpr UINT32 EFI_LOADED_IMAGE_PROTOCOL_REVISION = 0x1000;

struct EFI_LOADED_IMAGE_PROTOCOL {
  UINT32 Revision;
  EFI_HANDLE ParentHandle;
  EFI_SYSTEM_TABLE* SystemTable;

  EFI_HANDLE DeviceHandle;  // the device the image was loaded from
  EFI_DEVICE_PATH_PROTOCOL* FilePath;
  VOID* Reserved;

  UINT32 LoadOptionsSize;  // bytes
  VOID* LoadOptions;       // for an application: UTF-16 text, not necessarily terminated

  VOID* ImageBase;
  UINT64 ImageSize;
  EFI_MEMORY_TYPE ImageCodeType;
  EFI_MEMORY_TYPE ImageDataType;
  EFI_IMAGE_UNLOAD Unload;
};

#if defined(__arm__)
static_assert(sizeof(EFI_LOADED_IMAGE_PROTOCOL) == 64);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, DeviceHandle) == 12);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, LoadOptionsSize) == 24);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, LoadOptions) == 28);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, ImageBase) == 32);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, ImageSize) == 40);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, Unload) == 56);
#endif
