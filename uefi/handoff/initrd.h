// The initial RAM disk, loaded from whatever component offers EFI_LOAD_FILE2_PROTOCOL on a
// vendor media device path of the image's own GUID.
#pragma once

#include <stdint.h>

#include "efi/device_path.h"
#include "efi/loaded_image.h"

// The device path handed to LocateDevicePath: a vendor media node of
// ORVIK_EFI_INITRD_MEDIA_GUID and the end node, 24 bytes, little-endian.
struct InitrdMediaDevicePath {
  VENDOR_DEVICE_PATH vendor;
  EFI_DEVICE_PATH_PROTOCOL end;
};
static_assert(sizeof(InitrdMediaDevicePath) == 24);
static_assert(offsetof(InitrdMediaDevicePath, end) == 20);

// The image's one path, read-only.
extern const InitrdMediaDevicePath INITRD_MEDIA_DEVICE_PATH;

// Finds the provider on INITRD_MEDIA_DEVICE_PATH, asks it for the image's size, allocates
// whole pages of EfiLoaderData at or below hard_max with alloc_pages_below and loads the image
// there; the provider is given the part of the path that its own device path did not match.
// loaded_image and soft_max are not read.
//
// EFI_SUCCESS with *address_out and *size_out set, and an information message, when it was
// loaded; EFI_SUCCESS with both 0 when the lookup of the provider or the allocation answers
// EFI_NOT_FOUND (no initial RAM disk); EFI_INVALID_PARAMETER when an out-parameter is null,
// before any firmware call; EFI_LOAD_ERROR when the size query answers anything but
// EFI_BUFFER_TOO_SMALL, or the load fails or reports 0 bytes or more than were allocated (its
// pages released); otherwise the failing status of the lookups or the allocation (a reported
// size of 0 thus ends in EFI_INVALID_PARAMETER). On every path but success the out-parameters
// keep their values.
EFI_STATUS load_initrd_from_media_path(const EFI_LOADED_IMAGE_PROTOCOL* loaded_image,
                                       uint32_t* address_out, uint32_t* size_out, uint32_t soft_max,
                                       uint32_t hard_max);

// The initial RAM disk lies below the kernel address rounded down to 4 MiB, plus this.
inline constexpr uint32_t INITRD_WINDOW = 0x20000000;

// The highest address for the initial RAM disk of a kernel at kernel_address: kernel_address
// rounded down to 4 MiB, plus INITRD_WINDOW, or 0xFFFFFFFF where that sum passes 4 GiB (it would
// wrap to an address near 0).
uint32_t initrd_hard_limit(uint32_t kernel_address);
