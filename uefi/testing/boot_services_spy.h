// For host tests: a layer between the code under test and the fake firmware's page, pool and
// memory-map services. It records the arguments of each call and can show the caller a map
// other than the fake's: regions outside the fake's RAM put in front of its descriptors (an
// AllocateAddress wholly inside one of them succeeds without touching memory), and the fake's
// descriptors in reverse order. The fake's failure injection, counts and accounting still see
// every call that reaches it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "efi/efi.h"

struct PageAllocation {
  EFI_ALLOCATE_TYPE type;
  EFI_MEMORY_TYPE memory_type;
  UINTN pages;
  EFI_PHYSICAL_ADDRESS address;  // the address argument as passed in
  EFI_STATUS status;
};

struct PageRelease {
  EFI_PHYSICAL_ADDRESS address;
  UINTN pages;
  friend bool operator==(const PageRelease&, const PageRelease&) = default;
};

class BootServicesSpy {
 public:
  explicit BootServicesSpy(EFI_SYSTEM_TABLE* st) : bs_(st->BootServices), saved_(*bs_) {
    if (live_ != nullptr) ADD_FAILURE() << "one BootServicesSpy at a time";
    live_ = this;
    bs_->AllocatePages = allocate_pages;
    bs_->FreePages = free_pages;
    bs_->GetMemoryMap = get_memory_map;
    bs_->AllocatePool = allocate_pool;
  }
  ~BootServicesSpy() {
    bs_->AllocatePages = saved_.AllocatePages;
    bs_->FreePages = saved_.FreePages;
    bs_->GetMemoryMap = saved_.GetMemoryMap;
    bs_->AllocatePool = saved_.AllocatePool;
    live_ = nullptr;
  }
  BootServicesSpy(const BootServicesSpy&) = delete;
  BootServicesSpy& operator=(const BootServicesSpy&) = delete;

  std::vector<PageAllocation> allocations;
  std::vector<PageRelease> releases;
  std::vector<UINTN> pool_sizes;
  std::vector<EFI_MEMORY_TYPE> pool_types;

  // The caller's view of the map.
  std::vector<EFI_MEMORY_DESCRIPTOR> foreign;
  bool reverse_map = false;

  static EFI_MEMORY_DESCRIPTOR conventional(EFI_PHYSICAL_ADDRESS start, UINT64 pages) {
    return {EfiConventionalMemory, 0, start, 0, pages, EFI_MEMORY_WB};
  }

 private:
  static EFI_STATUS allocate_pages(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memory_type, UINTN pages,
                                   EFI_PHYSICAL_ADDRESS* memory) {
    BootServicesSpy& s = *live_;
    const EFI_PHYSICAL_ADDRESS asked = *memory;
    EFI_STATUS status;
    if (type == AllocateAddress && s.inside_foreign(asked, pages)) {
      status = EFI_SUCCESS;
    } else {
      status = s.saved_.AllocatePages(type, memory_type, pages, memory);
    }
    s.allocations.push_back({type, memory_type, pages, asked, status});
    return status;
  }
  static EFI_STATUS free_pages(EFI_PHYSICAL_ADDRESS memory, UINTN pages) {
    BootServicesSpy& s = *live_;
    s.releases.push_back({memory, pages});
    return s.saved_.FreePages(memory, pages);
  }
  static EFI_STATUS allocate_pool(EFI_MEMORY_TYPE type, UINTN size, VOID** buffer) {
    BootServicesSpy& s = *live_;
    s.pool_sizes.push_back(size);
    s.pool_types.push_back(type);
    return s.saved_.AllocatePool(type, size, buffer);
  }
  static EFI_STATUS get_memory_map(UINTN* size, EFI_MEMORY_DESCRIPTOR* map, UINTN* key, UINTN* ds,
                                   UINT32* dv) {
    BootServicesSpy& s = *live_;
    const UINTN capacity = *size;
    const EFI_STATUS status = s.saved_.GetMemoryMap(size, map, key, ds, dv);
    if (s.foreign.empty() && !s.reverse_map) return status;
    const UINTN extra = s.foreign.size() * *ds;
    if (status == EFI_BUFFER_TOO_SMALL) *size += extra;
    if (status != EFI_SUCCESS) return status;
    if (*size + extra > capacity) {
      *size += extra;
      return EFI_BUFFER_TOO_SMALL;
    }
    auto* bytes = reinterpret_cast<UINT8*>(map);
    std::vector<EFI_MEMORY_DESCRIPTOR> seen(s.foreign);
    std::vector<EFI_MEMORY_DESCRIPTOR> own(*size / *ds);
    for (size_t i = 0; i < own.size(); ++i) std::memcpy(&own[i], bytes + i * *ds, sizeof own[i]);
    if (s.reverse_map) std::reverse(own.begin(), own.end());
    seen.insert(seen.end(), own.begin(), own.end());
    for (size_t i = 0; i < seen.size(); ++i) {
      std::memset(bytes + i * *ds, 0, *ds);
      std::memcpy(bytes + i * *ds, &seen[i], sizeof seen[i]);
    }
    *size = seen.size() * *ds;
    return EFI_SUCCESS;
  }

  bool inside_foreign(EFI_PHYSICAL_ADDRESS address, UINTN pages) const {
    for (const auto& d : foreign) {
      if (address >= d.PhysicalStart &&
          address + pages * EFI_PAGE_SIZE <= d.PhysicalStart + d.NumberOfPages * EFI_PAGE_SIZE) {
        return true;
      }
    }
    return false;
  }

  static inline BootServicesSpy* live_ = nullptr;
  EFI_BOOT_SERVICES* bs_;
  EFI_BOOT_SERVICES saved_;
};
