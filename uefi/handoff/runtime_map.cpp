/*
 * Assigns virtual addresses to the firmware's runtime regions and gathers their descriptors into a
 * separate map. Sizing and building apply the same two tests, the runtime attribute and
 * no_virtual_map, so the size computed first matches the bytes copied later. All walks advance by
 * desc_size and take map_size as a whole number of descriptors.
 */
#include "uefi/handoff/runtime_map.h"

#include "lib/string_routines.h"
#include "uefi/core/boot_options.h"
#include "uefi/core/stored_data.h"

UEFI_DATA uint64_t runtime_virtual_base = 0x20000000;
UEFI_DATA uint8_t keep_runtime_layout = 0;

namespace {

constexpr uint64_t GRANULE_MASK = 0xFFFF;         // 64 KiB
constexpr uint64_t SECTION_ALIGNMENT = 0x200000;  // 2 MiB
constexpr uint64_t GRANULE_ALIGNMENT = 0x10000;

// Descriptors lie desc_size bytes apart, whatever the size of the record.
EFI_MEMORY_DESCRIPTOR* descriptor_at(EFI_MEMORY_DESCRIPTOR* map, UINTN offset) {
  return reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(reinterpret_cast<UINT8*>(map) + offset);
}
const EFI_MEMORY_DESCRIPTOR* descriptor_at(const EFI_MEMORY_DESCRIPTOR* map, UINTN offset) {
  return reinterpret_cast<const EFI_MEMORY_DESCRIPTOR*>(reinterpret_cast<const UINT8*>(map) +
                                                        offset);
}

bool is_runtime(const EFI_MEMORY_DESCRIPTOR* d) { return (d->Attribute & EFI_MEMORY_RUNTIME) != 0; }

// The next virtual address for the region, and the cursor moved past it. All in 64 bits: the
// cursor may run past 4 GiB.
uint64_t place_region(const EFI_MEMORY_DESCRIPTOR* d, uint64_t* cursor) {
  // Example: 0x40411000 with 3 pages gives granule 0x40410000, offset 0x1000 and span 0x4000. With
  // the cursor at 0x20200000 the region is placed at 0x20201000 and the cursor moves to
  // 0x20204000.
  const uint64_t granule = d->PhysicalStart & ~GRANULE_MASK;
  const uint64_t offset = d->PhysicalStart - granule;
  const uint64_t span = (d->NumberOfPages << EFI_PAGE_SHIFT) + offset;
  // A start on 2 MiB has offset 0, so span is then the region's own size.
  const bool section =
      (d->PhysicalStart & (SECTION_ALIGNMENT - 1)) == 0 && span >= SECTION_ALIGNMENT;
  const uint64_t alignment = section ? SECTION_ALIGNMENT : GRANULE_ALIGNMENT;
  // Rounds up, which works because both alignments are powers of two. A cursor already aligned
  // stays put.
  const uint64_t start = (*cursor + alignment - 1) & ~(alignment - 1);
  *cursor = start + span;
  return start + offset;
}

}  // namespace

void build_runtime_region_map(EFI_MEMORY_DESCRIPTOR* map, UINTN map_size, UINTN desc_size,
                              EFI_MEMORY_DESCRIPTOR* runtime_map, uint32_t* runtime_count) {
  *runtime_count = 0;
  UINT8* out = reinterpret_cast<UINT8*>(runtime_map);
  uint64_t cursor = runtime_virtual_base;
  for (UINTN offset = 0; offset < map_size; offset += desc_size) {
    EFI_MEMORY_DESCRIPTOR* d = descriptor_at(map, offset);
    if (!is_runtime(d)) continue;
    // This is the final value under no_virtual_map or a kept layout; otherwise place_region
    // replaces it.
    d->VirtualStart = d->PhysicalStart;
    if (no_virtual_map) continue;
    if (!keep_runtime_layout) d->VirtualStart = place_region(d, &cursor);
    // Copy only after VirtualStart is settled, so that both maps agree. Copying desc_size bytes
    // also carries whatever the firmware appends to the record.
    orvik::memcpy(out, d, desc_size);
    out += desc_size;
    ++*runtime_count;
  }
}

uint64_t runtime_region_map_size(const EFI_MEMORY_DESCRIPTOR* map, UINTN map_size,
                                 UINTN desc_size) {
  if (no_virtual_map) return 0;
  uint64_t bytes = 0;
  for (UINTN offset = 0; offset < map_size; offset += desc_size) {
    if (is_runtime(descriptor_at(map, offset))) bytes += desc_size;
  }
  return bytes;
}

void clear_runtime_virtual_starts(EFI_MEMORY_DESCRIPTOR* map, UINTN map_size, UINTN desc_size) {
  for (UINTN offset = 0; offset < map_size; offset += desc_size) {
    EFI_MEMORY_DESCRIPTOR* d = descriptor_at(map, offset);
    // Changes only the map passed in; copies made earlier keep their addresses.
    if (is_runtime(d)) d->VirtualStart = 0;
  }
}
