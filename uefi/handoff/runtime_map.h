// The runtime memory map: the virtual addresses that the firmware's runtime services move to
// when SetVirtualAddressMap is called after the exit from boot services.
//
// Every descriptor of the final memory map that carries EFI_MEMORY_RUNTIME is copied, in map
// order, into the runtime map, and its VirtualStart (in the final map and in the copy) is set:
// regions are laid out one after the other from runtime_virtual_base, each keeping its offset
// inside its 64 KiB granule and aligned to 2 MiB when it starts on a 2 MiB boundary and spans
// at least 2 MiB (so that the kernel can map it with sections), else to 64 KiB.
#pragma once

#include <stdint.h>

#include "efi/boot_services.h"
#include "efi/efi_types.h"

// The first virtual address handed out (512 MiB); never changed by the image.
extern uint64_t runtime_virtual_base;
// 1: every runtime region keeps VirtualStart = PhysicalStart (the firmware's properties table
// asks for its runtime layout to be kept). Set by the UEFI entry.
extern uint8_t keep_runtime_layout;

// Rebuilds the runtime map from the start of runtime_map and sets *runtime_count. The map is
// map_size bytes of descriptors desc_size bytes apart. With no_virtual_map set, runtime
// descriptors only get VirtualStart = PhysicalStart and nothing is copied (count 0).
// runtime_map must hold runtime_region_map_size(map, map_size, desc_size) bytes.
void build_runtime_region_map(EFI_MEMORY_DESCRIPTOR* map, UINTN map_size, UINTN desc_size,
                              EFI_MEMORY_DESCRIPTOR* runtime_map, uint32_t* runtime_count);

// The bytes that build_runtime_region_map will copy for this map (0 with no_virtual_map set).
uint64_t runtime_region_map_size(const EFI_MEMORY_DESCRIPTOR* map, UINTN map_size, UINTN desc_size);

// Sets VirtualStart back to 0 in every runtime descriptor of the map, after the firmware has
// refused the runtime map: the kernel then sees that no virtual mapping is in force.
void clear_runtime_virtual_starts(EFI_MEMORY_DESCRIPTOR* map, UINTN map_size, UINTN desc_size);
