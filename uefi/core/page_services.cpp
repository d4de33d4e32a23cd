#include "uefi/core/page_services.h"

#include "efi/boot_services.h"
#include "uefi/core/memory_map.h"
#include "uefi/core/system_table.h"

namespace {

constexpr uint32_t PAGE_MASK = EFI_PAGE_SIZE - 1;
// The first address that a 32-bit address out cannot name.
constexpr uint64_t FOUR_GIB = 1ull << 32;

// size rounded up to whole pages, for 1 <= size <= MAX_PAGE_RANGE_SIZE.
uint32_t whole_pages(uint32_t size) { return ((size - 1) | PAGE_MASK) + 1; }

}  // namespace

EFI_STATUS alloc_pages_below(uint32_t size, uint32_t* address, uint32_t highest) {
  if (size - 1 >= MAX_PAGE_RANGE_SIZE || highest < PAGE_MASK)
    return EFI_INVALID_PARAMETER;  // 0 wraps
  // The last byte of the last whole page at or below highest; 0xFFFFFFFF stays itself.
  const uint32_t limit = ((highest + 1) & ~PAGE_MASK) - 1;
  const uint32_t pages = (size + PAGE_MASK) >> EFI_PAGE_SHIFT;
  EFI_PHYSICAL_ADDRESS memory = limit;
  const EFI_STATUS status =
      system_table->BootServices->AllocatePages(AllocateMaxAddress, EfiLoaderData, pages, &memory);
  if (status == EFI_SUCCESS) *address = static_cast<uint32_t>(memory);
  return status;
}

EFI_STATUS free_page_range(uint32_t size, uint32_t address) {
  if (size == 0) return EFI_SUCCESS;
  if (size > MAX_PAGE_RANGE_SIZE) return EFI_INVALID_PARAMETER;
  return system_table->BootServices->FreePages(address, whole_pages(size) >> EFI_PAGE_SHIFT);
}

EFI_STATUS allocate_low_pages(uint32_t size, uint32_t alignment, uint32_t* address,
                              uint32_t lowest) {
  if (size - 1 >= MAX_PAGE_RANGE_SIZE) return EFI_INVALID_PARAMETER;  // 0 wraps here as well

  EFI_MEMORY_DESCRIPTOR* map;
  UINTN map_size, desc_size, buffer_size;
  const MemoryMapQuery query = {&map, &map_size, &desc_size, nullptr, nullptr, &buffer_size};
  const EFI_STATUS status = fetch_memory_map(&query);
  if (status != EFI_SUCCESS) return status;

  const uint32_t rounded = whole_pages(size);
  const uint32_t pages = rounded >> EFI_PAGE_SHIFT;
  if (alignment < EFI_PAGE_SIZE) alignment = EFI_PAGE_SIZE;
  const uint64_t align_mask = alignment - 1;

  EFI_BOOT_SERVICES* const bs = system_table->BootServices;
  const uint32_t count = static_cast<uint32_t>(map_size) / static_cast<uint32_t>(desc_size);
  bool allocated = false;
  for (uint32_t i = 0; i < count; ++i) {
    const auto* d = reinterpret_cast<const EFI_MEMORY_DESCRIPTOR*>(
        reinterpret_cast<const UINT8*>(map) + i * static_cast<uint32_t>(desc_size));
    if (d->Type != EfiConventionalMemory || d->NumberOfPages < pages) continue;
    uint64_t start = d->PhysicalStart > lowest ? d->PhysicalStart : lowest;
    start = ((start - 1) | align_mask) + 1;  // up to the alignment; 0 stays 0
    const uint64_t end = start + rounded;
    if (end > d->PhysicalStart + (d->NumberOfPages << EFI_PAGE_SHIFT)) continue;
    // Memory that reaches past 4 GiB could not be named by the address out, nor given back.
    if (end > FOUR_GIB) continue;
    EFI_PHYSICAL_ADDRESS memory = start;
    if (bs->AllocatePages(AllocateAddress, EfiLoaderData, pages, &memory) == EFI_SUCCESS) {
      *address = static_cast<uint32_t>(start);
      allocated = true;
      break;
    }
  }
  bs->FreePool(map);
  return allocated ? EFI_SUCCESS : EFI_NOT_FOUND;
}
