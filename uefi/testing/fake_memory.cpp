// The fake firmware's memory: real host memory below 4 GiB, a memory map over it, the page
// allocator and the pool.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstring>

#include "uefi/testing/fake_firmware.h"
#include "uefi/testing/low_memory_test_util.h"

namespace fake_efi {

namespace {

// Backs the firmware's physical addresses with host memory mapped at the same numeric address, so
// an address from the map can be cast to a pointer and used. The region list decides what is free,
// while two ordered maps record the live page ranges and pool blocks by start address. An
// allocation picks a free range, retypes it in the region list, records it, fills it with a
// pattern and raises the map key. Freeing checks the record, turns the range back into
// conventional memory and raises the key again. What is still recorded at exit is reported as a
// leak unless the test allows it.
constexpr EFI_PHYSICAL_ADDRESS PREFERRED_RAM_BASE = 0x40000000;  // QEMU virt
// Non-zero, so code that counts on zeroed allocations misbehaves visibly. overrun() looks for the
// same value behind each pool block, so fill and check must share this constant.
constexpr UINT8 FRESH_MEMORY = 0xA5;
constexpr UINT8 FREED_MEMORY = 0xDD;  // so that a read after FreePool shows
constexpr UINT64 PAGE = EFI_PAGE_SIZE;

// Rounds up: 1 and 4096 bytes give 1 page, 4097 give 2. Zero bytes give 0 pages, which is why the
// pool code raises the result to at least 1.
UINT64 pages_for(UINTN bytes) { return (bytes + PAGE - 1) / PAGE; }

// Conventional memory is the type that marks a range as free, so an allocation of that type would
// be handed out again. Values from EfiMaxMemoryType up to 0x6FFFFFFF are refused; those from
// 0x70000000 on are left to OEMs and OS loaders by UEFI.
bool valid_allocation_type(EFI_MEMORY_TYPE type) {
  return type != EfiConventionalMemory && (type < EfiMaxMemoryType || type >= 0x70000000u);
}

}  // namespace

// Apart from the two MMIO regions, starts are relative to r. In both flavours these regions adjoin
// without gaps and end at r + 0x8000000, so changing one length means moving the next start as
// well.
MemoryLayout default_layout(Flavour flavour, EFI_PHYSICAL_ADDRESS r) {
  constexpr UINT64 CACHEABLE = EFI_MEMORY_UC | EFI_MEMORY_WC | EFI_MEMORY_WT | EFI_MEMORY_WB;
  constexpr UINT64 MMIO_RUNTIME = EFI_MEMORY_UC | EFI_MEMORY_RUNTIME;
  // Lengths are given in bytes but stored as pages, so they must be multiples of the page size or
  // the remainder is lost; 0x10000 becomes 16 pages.
  auto region = [](UINT32 type, EFI_PHYSICAL_ADDRESS start, UINT64 bytes, UINT64 attribute) {
    return MemoryRegion{type, start, bytes / PAGE, attribute};
  };
  // The flavours also differ in stride. 40 bytes is exactly one EFI_MEMORY_DESCRIPTOR, while 48
  // leaves 8 spare bytes, so a reader that steps by sizeof instead of the reported size goes wrong
  // from the second entry on.
  if (flavour == Flavour::UBOOT) {
    // Shaped like U-Boot's map on QEMU virt: one large free range, U-Boot's own data and
    // relocated code at the top, three runtime regions, 40-byte descriptors.
    constexpr UINT64 WB = EFI_MEMORY_WB;
    constexpr UINT64 WB_RUNTIME = EFI_MEMORY_WB | EFI_MEMORY_RUNTIME;
    return {40,
            EFI_MEMORY_DESCRIPTOR_VERSION,
            {region(EfiConventionalMemory, r, 0x7000000, WB),
             region(EfiLoaderData, r + 0x7000000, 0x400000, WB),
             region(EfiRuntimeServicesCode, r + 0x7400000, 0x10000, WB_RUNTIME),
             region(EfiBootServicesData, r + 0x7410000, 0x3F0000, WB),
             region(EfiRuntimeServicesData, r + 0x7800000, 0x10000, WB_RUNTIME),
             region(EfiReservedMemoryType, r + 0x7810000, 0x3F0000, WB),
             region(EfiRuntimeServicesData, r + 0x7C00000, 0x1000, WB_RUNTIME),
             region(EfiBootServicesData, r + 0x7C01000, 0x3FF000, WB)}};
  }
  // Shaped like EDK2's map on QEMU virt: the flash and the RTC as runtime MMIO, free memory
  // around the loaded image, firmware code and data at the top, 48-byte descriptors.
  return {48,
          EFI_MEMORY_DESCRIPTOR_VERSION,
          {region(EfiMemoryMappedIO, 0x04000000, 0x4000000, MMIO_RUNTIME),
           region(EfiMemoryMappedIO, 0x09010000, 0x1000, MMIO_RUNTIME),
           region(EfiConventionalMemory, r, 0x6000000, CACHEABLE),
           region(EfiLoaderCode, r + 0x6000000, 0x100000, CACHEABLE),
           region(EfiConventionalMemory, r + 0x6100000, 0x700000, CACHEABLE),
           region(EfiBootServicesData, r + 0x6800000, 0x400000, CACHEABLE),
           region(EfiACPIReclaimMemory, r + 0x6C00000, 0x20000, CACHEABLE),
           region(EfiConventionalMemory, r + 0x6C20000, 0x3E0000, CACHEABLE),
           region(EfiRuntimeServicesData, r + 0x7000000, 0x200000, CACHEABLE | EFI_MEMORY_RUNTIME),
           region(EfiBootServicesCode, r + 0x7200000, 0x400000, CACHEABLE),
           region(EfiRuntimeServicesCode, r + 0x7600000, 0x200000, CACHEABLE | EFI_MEMORY_RUNTIME),
           region(EfiBootServicesData, r + 0x7800000, 0x800000, CACHEABLE)}};
}

// The fake RAM lies below 4 GiB, as a 32-bit machine's does: at QEMU virt's RAM base when
// that is free, else at another 2 MiB-aligned base below 4 GiB.
void FakeFirmware::map_ram() {
  ram_ = map_below_4gib(RAM_SIZE, PREFERRED_RAM_BASE);
  if (ram_ == MAP_FAILED) {
    ADD_FAILURE() << "cannot map the fake firmware's RAM below 4 GiB";
    // ADD_FAILURE records the failure and carries on, so the abort is what keeps later code from
    // writing through MAP_FAILED.
    std::abort();
  }
  ram_base_ = reinterpret_cast<uintptr_t>(ram_);
}

// Has to come after check_memory_at_exit(), whose overrun check still reads the pool blocks in
// this mapping.
void FakeFirmware::unmap_ram() { munmap(ram_, RAM_SIZE); }

void FakeFirmware::set_memory_layout(const MemoryLayout& layout) {
  // Live allocations are marked as used in the current region list. Replacing the list under them
  // would offer their memory as free again.
  if (!page_ranges_.empty() || !pool_blocks_.empty()) {
    ADD_FAILURE() << "the memory layout can only be changed before anything is allocated";
    return;
  }
  descriptor_size_ = layout.descriptor_size;
  descriptor_version_ = layout.descriptor_version;
  regions_ = layout.regions;
  // With keep_order a test can present an unsorted map. find_free() copes with that, but retype()
  // merges neighbours in list order, so touching regions may then stay separate.
  if (!layout.keep_order) {
    std::sort(regions_.begin(), regions_.end(),
              [](const MemoryRegion& a, const MemoryRegion& b) { return a.start < b.start; });
  }
  // Conventional regions get handed out and written to, so they need real memory behind them.
  // Others, such as the MMIO at 0x04000000, are mere map entries. The end is exclusive, so a
  // region may finish exactly at the end of the RAM.
  for (const auto& r : regions_) {
    if (r.type == EfiConventionalMemory &&
        (r.start < ram_base_ || r.end() > ram_base_ + RAM_SIZE)) {
      ADD_FAILURE() << "conventional region at 0x" << std::hex << r.start
                    << " lies outside the fake RAM";
    }
  }
  ++map_key_;
}

// The callback works on the raw list: nothing is sorted, merged or checked afterwards, and the
// allocation records stay as they were. The key rises even if the callback changes nothing.
void FakeFirmware::edit_memory_map(const std::function<void(std::vector<MemoryRegion>&)>& edit) {
  edit(regions_);
  ++map_key_;
}

// Changes the type of [start, start + pages) in the map, keeping attributes, and merges
// neighbours of equal type and attributes.
void FakeFirmware::retype(EFI_PHYSICAL_ADDRESS start, UINT64 pages, UINT32 type) {
  const EFI_PHYSICAL_ADDRESS end = start + pages * PAGE;
  std::vector<MemoryRegion> out;
  for (const auto& r : regions_) {
    // Ranges are half-open, so a region that merely touches the range is copied unchanged.
    if (r.end() <= start || r.start >= end) {
      out.push_back(r);
      continue;
    }
    // Cuts the overlap out of the region, leaving up to three pieces. Retyping 2 pages at
    // 0x40004000 in a 16-page region at 0x40000000 gives 4 pages of the old type, 2 of the new and
    // 10 of the old. A range across several regions is handled piece by piece, each keeping its
    // own attributes.
    const EFI_PHYSICAL_ADDRESS a = std::max(r.start, start);
    const EFI_PHYSICAL_ADDRESS b = std::min(r.end(), end);
    if (r.start < a) out.push_back({r.type, r.start, (a - r.start) / PAGE, r.attribute});
    out.push_back({type, a, (b - a) / PAGE, r.attribute});
    if (b < r.end()) out.push_back({r.type, b, (r.end() - b) / PAGE, r.attribute});
  }
  regions_.clear();
  // Without this merge, freed memory would stay in fragments, and the top-down search in
  // find_free(), which fits a request into a single region, would refuse sizes that are in fact
  // free.
  for (const auto& r : out) {
    if (!regions_.empty()) {
      MemoryRegion& last = regions_.back();
      if (last.type == r.type && last.attribute == r.attribute && last.end() == r.start) {
        last.pages += r.pages;
        continue;
      }
    }
    regions_.push_back(r);
  }
}

// Free pages as EDK2 hands them out: the highest range that fits (below the limit for
// AllocateMaxAddress), or exactly the given address for AllocateAddress. The regions may be in
// any order.
std::optional<EFI_PHYSICAL_ADDRESS> FakeFirmware::find_free(EFI_ALLOCATE_TYPE type, UINTN pages,
                                                            EFI_PHYSICAL_ADDRESS address) const {
  const UINT64 bytes = pages * PAGE;
  if (type == AllocateAddress) {
    // Follows touching free regions upwards until the request is covered. For 2 pages at
    // 0x40005000 with one free region ending at 0x40006000 and another starting there, covered
    // moves to 0x40006000 and then into the second region. Each step searches the whole list
    // because the order is not guaranteed.
    EFI_PHYSICAL_ADDRESS covered = address;
    for (;;) {
      auto r = std::find_if(regions_.begin(), regions_.end(), [&](const MemoryRegion& m) {
        return m.start <= covered && covered < m.end();
      });
      if (r == regions_.end() || r->type != EfiConventionalMemory) return std::nullopt;
      covered = r->end();
      if (covered >= address + bytes) return address;
    }
  }
  // All ones stands for no limit; testing for it below also keeps limit + 1 from wrapping to zero.
  const EFI_PHYSICAL_ADDRESS limit = type == AllocateMaxAddress ? address : ~0ull;
  std::optional<EFI_PHYSICAL_ADDRESS> best;
  for (const auto& r : regions_) {
    if (r.type != EfiConventionalMemory || r.pages < pages) continue;
    EFI_PHYSICAL_ADDRESS top = r.end();
    // The limit is the last byte the allocation may use. A limit of 0x40004FFF allows a top of
    // 0x40005000, while 0x40004FFE cuts it to 0x40004000. If the top falls below the region's
    // start, the next line rejects the region.
    if (limit != ~0ull && top - 1 > limit) top = ((limit + 1) / PAGE) * PAGE;
    if (top >= r.start + bytes && (!best || top - bytes > *best)) best = top - bytes;
  }
  return best;
}

EFI_STATUS FakeFirmware::allocate_pages(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memory_type,
                                        UINTN pages, EFI_PHYSICAL_ADDRESS* memory) {
  if (memory == nullptr || type >= MaxAllocateType || !valid_allocation_type(memory_type) ||
      pages == 0) {
    return EFI_INVALID_PARAMETER;
  }
  // find_free() does not check alignment, and retype() counts whole pages, so a misaligned address
  // must stop here.
  if (type == AllocateAddress && *memory % PAGE != 0) return EFI_NOT_FOUND;
  const auto start = find_free(type, pages, *memory);
  if (!start) return type == AllocateAddress ? EFI_NOT_FOUND : EFI_OUT_OF_RESOURCES;
  retype(*start, pages, memory_type);
  page_ranges_[*start] = {*start, pages, memory_type};
  // Writes through the physical address itself, which works because free regions are expected to
  // lie inside the mapped RAM.
  std::memset(reinterpret_cast<void*>(*start), FRESH_MEMORY, pages * PAGE);
  *memory = *start;
  ++map_key_;
  return EFI_SUCCESS;
}

// Frees pages that AllocatePages handed out: all of one allocation or any part of it.
EFI_STATUS FakeFirmware::free_pages(EFI_PHYSICAL_ADDRESS memory, UINTN pages) {
  // The range that starts at or just below the address is the one before upper_bound, and no other
  // can contain it. If upper_bound is the first entry, there is no such range, and stepping back
  // would be invalid.
  auto it = page_ranges_.upper_bound(memory);
  const EFI_PHYSICAL_ADDRESS end = memory + pages * PAGE;
  if (pages == 0 || memory % PAGE != 0 || it == page_ranges_.begin()) {
    ADD_FAILURE() << "FreePages of 0x" << std::hex << memory << ", " << std::dec << pages
                  << " pages: not allocated (or already freed)";
    return EFI_NOT_FOUND;
  }
  --it;
  // Copied, because the erase below destroys the entry while its bounds are still needed.
  const PageRange range = it->second;
  const EFI_PHYSICAL_ADDRESS range_end = range.address + range.pages * PAGE;
  // Also catches an address beyond the range, since end is larger still. A request across two
  // adjacent allocations is refused too.
  if (end > range_end) {
    ADD_FAILURE() << "FreePages of 0x" << std::hex << memory << ", " << std::dec << pages
                  << " pages: not allocated (or already freed)";
    return EFI_NOT_FOUND;
  }
  // The record is replaced by what remains on either side. Freeing 2 pages at 0x40003000 from 8
  // pages at 0x40000000 leaves 3 pages at 0x40000000 and 3 at 0x40005000.
  page_ranges_.erase(it);
  if (range.address < memory) {
    page_ranges_[range.address] = {range.address,
                                   static_cast<UINTN>((memory - range.address) / PAGE), range.type};
  }
  if (end < range_end)
    page_ranges_[end] = {end, static_cast<UINTN>((range_end - end) / PAGE), range.type};
  retype(memory, pages, EfiConventionalMemory);
  ++map_key_;
  return EFI_SUCCESS;
}

EFI_STATUS FakeFirmware::get_memory_map(UINTN* size, EFI_MEMORY_DESCRIPTOR* map, UINTN* key,
                                        UINTN* descriptor_size, UINT32* descriptor_version) {
  if (size == nullptr) return EFI_INVALID_PARAMETER;
  if (descriptor_size != nullptr) *descriptor_size = descriptor_size_;
  if (descriptor_version != nullptr) *descriptor_version = descriptor_version_;
  // The default EDK2 layout has 12 regions of 48 bytes, so 576 bytes before any allocation;
  // splitting regions raises this.
  const UINTN needed = regions_.size() * descriptor_size_;
  if (*size < needed) {
    *size = needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  // Tested after the size, so that the customary first call with size 0 and no buffer learns the
  // needed size instead of getting EFI_INVALID_PARAMETER.
  if (map == nullptr) return EFI_INVALID_PARAMETER;
  auto* out = reinterpret_cast<UINT8*>(map);
  for (const auto& r : regions_) {
    // Clears the whole stride first, so with 48-byte descriptors the last 8 bytes read as zero.
    // The copy is capped in case a layout sets a stride smaller than the structure.
    std::memset(out, 0, descriptor_size_);
    EFI_MEMORY_DESCRIPTOR d{r.type, 0, r.start, 0, r.pages, r.attribute};
    std::memcpy(out, &d, std::min<UINTN>(sizeof d, descriptor_size_));
    out += descriptor_size_;
  }
  *size = needed;
  if (key != nullptr) *key = map_key_;
  return EFI_SUCCESS;
}

// Pool blocks take whole pages of their type, from the top of free memory, so each block
// shows in the map as real firmware's pool does. The rest of the last page keeps its fill
// pattern, which is checked when the block is freed and at the end of the test.
EFI_STATUS FakeFirmware::allocate_pool(EFI_MEMORY_TYPE type, UINTN size, VOID** buffer) {
  if (buffer == nullptr || !valid_allocation_type(type)) return EFI_INVALID_PARAMETER;
  // A request for zero bytes still takes a page, which gives it an address of its own to be freed
  // by.
  const UINT64 pages = std::max<UINT64>(1, pages_for(size));
  const auto start = find_free(AllocateAnyPages, pages, 0);
  if (!start) return EFI_OUT_OF_RESOURCES;
  retype(*start, pages, type);
  std::memset(reinterpret_cast<void*>(*start), FRESH_MEMORY, pages * PAGE);
  // Records the requested size, not the rounded one, because overrun() starts checking at that
  // byte.
  pool_blocks_[*start] = {reinterpret_cast<void*>(*start), size, type};
  *buffer = reinterpret_cast<void*>(*start);
  ++map_key_;
  return EFI_SUCCESS;
}

// Allocates without passing through the boot service, so no call is logged. The block is recorded
// like any other and comes under the same leak and overrun checks.
VOID* FakeFirmware::firmware_pool(EFI_MEMORY_TYPE type, UINTN size) {
  VOID* block = nullptr;
  return allocate_pool(type, size, &block) == EFI_SUCCESS ? block : nullptr;
}

namespace {

bool overrun(const PoolBlock& block) {
  const auto* bytes = static_cast<const UINT8*>(block.address);
  // For a 100-byte block this checks bytes 100 to 4095; a block that fills its pages exactly has
  // no tail to look at.
  const UINT64 end = std::max<UINT64>(1, pages_for(block.size)) * PAGE;
  for (UINT64 i = block.size; i < end; ++i) {
    if (bytes[i] != FRESH_MEMORY) return true;
  }
  return false;
}

}  // namespace

EFI_STATUS FakeFirmware::free_pool(VOID* buffer) {
  // Matches the start address alone; a pointer into the middle of a block is refused.
  auto it = pool_blocks_.find(reinterpret_cast<EFI_PHYSICAL_ADDRESS>(buffer));
  if (it == pool_blocks_.end()) {
    ADD_FAILURE() << "FreePool of " << buffer << ": not a pool block (or already freed)";
    return EFI_INVALID_PARAMETER;
  }
  // Must come before the fill below, which overwrites the tail being checked. A damaged block is
  // reported and then freed all the same.
  if (overrun(it->second)) ADD_FAILURE() << "pool block " << buffer << " was written past its end";
  const UINT64 pages = std::max<UINT64>(1, pages_for(it->second.size));
  std::memset(buffer, FREED_MEMORY, pages * PAGE);
  retype(it->first, pages, EfiConventionalMemory);
  pool_blocks_.erase(it);
  ++map_key_;
  return EFI_SUCCESS;
}

std::vector<PoolBlock> FakeFirmware::live_pool() const {
  std::vector<PoolBlock> out;
  for (const auto& [address, block] : pool_blocks_) out.push_back(block);
  return out;
}

std::vector<PageRange> FakeFirmware::live_pages() const {
  std::vector<PageRange> out;
  for (const auto& [address, range] : page_ranges_) out.push_back(range);
  return out;
}

// True if the range lies within a single allocation. Pool blocks count with their requested size,
// so for a 100-byte block 101 bytes from its start are not owned, although the page goes on.
bool FakeFirmware::owns_range(EFI_PHYSICAL_ADDRESS address, UINT64 size) const {
  const UINT64 end = address + size;
  // A size that wraps past the top of the address space would otherwise yield a small end and pass
  // the comparisons.
  if (end < address) return false;
  auto range = page_ranges_.upper_bound(address);
  if (range != page_ranges_.begin()) {
    --range;
    if (end <= range->second.address + range->second.pages * PAGE) return true;
  }
  auto block = pool_blocks_.upper_bound(address);
  if (block != pool_blocks_.begin()) {
    --block;
    if (end <= block->first + block->second.size) return true;
  }
  return false;
}

const PoolBlock* FakeFirmware::find_pool(const void* address) const {
  auto it = pool_blocks_.find(reinterpret_cast<EFI_PHYSICAL_ADDRESS>(address));
  return it == pool_blocks_.end() ? nullptr : &it->second;
}

// Overruns are reported even for kept blocks or when leaks are allowed; those settings silence the
// leak reports alone. A kept address must equal the recorded start, so one inside an allocation
// has no effect.
void FakeFirmware::check_memory_at_exit() {
  auto kept = [&](EFI_PHYSICAL_ADDRESS a) {
    return std::find(kept_.begin(), kept_.end(), a) != kept_.end();
  };
  for (const auto& [address, block] : pool_blocks_) {
    if (overrun(block))
      ADD_FAILURE() << "pool block " << block.address << " was written past its end";
    if (!allow_leaks_ && !kept(address)) {
      ADD_FAILURE() << "leak: pool block of " << block.size << " bytes at " << block.address;
    }
  }
  for (const auto& [address, range] : page_ranges_) {
    if (!allow_leaks_ && !kept(address)) {
      ADD_FAILURE() << "leak: " << range.pages << " pages at 0x" << std::hex << address;
    }
  }
}

}  // namespace fake_efi
