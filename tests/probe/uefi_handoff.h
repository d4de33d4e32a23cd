// What the kernel receives on the UEFI road besides its registers: the rebuilt device tree's
// /chosen properties, the EFI system table with the configuration tables published for the
// kernel, and the final memory map. The checks read them the way a kernel would (with the
// MMU off, virtual addresses of the runtime regions turned back into physical ones through
// the final map) and report one line per record.
#pragma once
#include <stdint.h>

#include "tests/probe/captured_state.h"
#include "tests/probe/dtb_walk.h"
#include "tests/probe/expectations.h"
#include "tests/probe/probe_image.h"
#include "tests/probe/tree_lookup.h"
#include "tests/probe/verdict.h"

// The /chosen properties of the UEFI road, as found.
struct UefiChosen {
  bool has_system_table = false;
  uint64_t system_table = 0;
  bool has_map = false;  // all four memory-map properties present, of their sizes, not all ones
  uint64_t map_start = 0;
  uint32_t map_size = 0;
  uint32_t desc_size = 0;
  uint32_t desc_version = 0;
  bool has_initrd = false;
  uint64_t initrd_start = 0;
  uint64_t initrd_end = 0;
};

struct MapDescriptor {
  uint32_t type = 0;
  uint64_t physical = 0;
  uint64_t virtual_start = 0;
  uint64_t pages = 0;
  uint64_t attribute = 0;

  uint64_t end() const { return physical + pages * 4096; }
  bool runtime() const;
};

// The final memory map, usable when its shape is sane and it lies in reachable memory.
struct MemoryMapView {
  const uint8_t* base = nullptr;
  uint32_t count = 0;
  uint32_t desc_size = 0;
  bool usable = false;

  MapDescriptor at(uint32_t i) const;
  // addr, or the physical address behind it when it falls into the virtual range that a
  // runtime descriptor was given.
  uint64_t to_physical(uint64_t addr) const;
};

// A range of memory the kernel must find in memory that is not free for its own use.
struct OwnedRange {
  const char* name;
  uint64_t start;
  uint64_t end;
};

struct OwnedRanges {
  static constexpr uint32_t MAX_RANGES = 12;
  OwnedRange range[MAX_RANGES];
  uint32_t count = 0;

  void add(const char* name, uint64_t start, uint64_t end) {
    if (count < MAX_RANGES) range[count++] = OwnedRange{name, start, end};
  }
};

// Reads and reports /chosen; checks the properties, "bootargs", the initrd and the node.
UefiChosen check_uefi_chosen(const TreeView& tree, const ProbeExpectations& expect,
                             Verdict& verdict);

// Reports the final map's shape; the view is unusable (with a failure when the run asks for
// map checks) when the properties are missing or the shape is not sane.
MemoryMapView open_memory_map(const UefiChosen& chosen, const ProbeExpectations& expect,
                              Verdict& verdict);

// The system table and the tables published for the kernel; adds their ranges to owned.
void check_uefi_tables(const UefiChosen& chosen, const MemoryMapView& map,
                       const ProbeExpectations& expect, const CapturedState& state,
                       OwnedRanges& owned, Verdict& verdict);

// The memory map against what the kernel needs: the owned ranges, the kernel region, the
// runtime regions' virtual addresses.
void check_memory_map(const MemoryMapView& map, const ProbeExpectations& expect,
                      const CapturedState& state, const ProbeImage& image, const OwnedRanges& owned,
                      Verdict& verdict);

// All of the above, when the run asks for a UEFI check or the tree carries the UEFI road's
// system-table property.
void check_uefi_road(const ProbeExpectations& expect, const CapturedState& state,
                     const DtbReport& dtb, const ProbeImage& image, Verdict& verdict);
