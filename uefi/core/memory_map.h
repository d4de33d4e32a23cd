// Reading the firmware's memory map into a pool buffer with room to spare.
#pragma once

#include <stdint.h>

#include "efi/boot_services.h"
#include "efi/efi_types.h"

// The first buffer holds 32 descriptors of the record's own size (1,280 bytes).
inline constexpr uint32_t MMAP_FIRST_GUESS_DESCRIPTORS = 32;
// A map is kept only when at least this many more descriptors of the firmware's size fit
// behind it, so that a later GetMemoryMap into the same buffer still succeeds after a few
// allocations have split regions. Every retry grows the buffer by the same amount.
inline constexpr uint32_t MMAP_SLACK_DESCRIPTORS = 8;

// Where fetch_memory_map leaves its results: each member points at a word of the caller's.
// The words are the firmware's own UINTN (32 bits on the image's processor), so that a caller
// can hand them straight to GetMemoryMap again.
struct MemoryMapQuery {
  EFI_MEMORY_DESCRIPTOR** mmap;  // the descriptor buffer, a pool block of EfiLoaderData
  UINTN* mmap_size;              // bytes of map that GetMemoryMap reported
  UINTN* desc_size;              // distance between descriptors, as the firmware reported it
  UINT32* desc_ver;              // optional (null: not wanted)
  UINTN* map_key;                // optional (null: not wanted)
  UINTN* buffer_size;            // bytes allocated for the buffer
};
#if defined(__arm__)
static_assert(sizeof(MemoryMapQuery) == 24);
#endif

// Reads the map. On EFI_SUCCESS the buffer belongs to the caller (FreePool it, or keep it);
// otherwise the status of the AllocatePool or GetMemoryMap that failed is returned, no buffer
// is held and *mmap is not written. The value of *mmap_size on entry is not used.
// A descriptor size of 0 reported with EFI_SUCCESS ends in the division routine's halt.
EFI_STATUS fetch_memory_map(const MemoryMapQuery* query);
