// Whole-page allocations from the firmware, all of type EfiLoaderData, at 32-bit addresses.
#pragma once

#include <stdint.h>

#include "efi/efi_types.h"

// The largest byte size whose page count the services accept: a larger one would round up
// past 4 GiB and wrap to 0 pages.
inline constexpr uint32_t MAX_PAGE_RANGE_SIZE = 0xFFFFF000;

// Allocates size bytes rounded up to whole pages, anywhere as long as the last byte lies at or
// below the last whole page that ends at or below highest (0xFFFFFFFF: anywhere below 4 GiB).
// Returns the status of AllocatePages and writes *address on success only; EFI_INVALID_PARAMETER
// without a firmware call for size 0 (a request for no pages), a size above
// MAX_PAGE_RANGE_SIZE or a highest address below 0xFFF, where no whole page ends.
EFI_STATUS alloc_pages_below(uint32_t size, uint32_t* address, uint32_t highest);

// Gives back the pages of size bytes (rounded up to whole pages) from address, the start of a
// page allocation. Size 0 does nothing and gives EFI_SUCCESS; a size above MAX_PAGE_RANGE_SIZE
// gives EFI_INVALID_PARAMETER without a firmware call; otherwise the status of FreePages,
// which the callers need not look at.
EFI_STATUS free_page_range(uint32_t size, uint32_t address);

// First fit over the memory map, in the firmware's map order: the lowest address at or above
// lowest, aligned to alignment (a power of two; anything below 4096 counts as 4096), in a
// conventional region that holds size bytes rounded up to whole pages from there and that
// ends at or below 4 GiB. One AllocatePages attempt per candidate region.
// EFI_SUCCESS with *address written; EFI_NOT_FOUND when no candidate could be allocated;
// EFI_INVALID_PARAMETER, before the map is read, for size 0 or above MAX_PAGE_RANGE_SIZE;
// or the failure status of fetch_memory_map. The map is read afresh and freed on every path.
EFI_STATUS allocate_low_pages(uint32_t size, uint32_t alignment, uint32_t* address,
                              uint32_t lowest);
