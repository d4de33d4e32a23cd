// The final memory map that "orvik,uefi-mmap-start" names: its shape, what lies in memory
// that is not free, where the kernel runs, and the virtual addresses of the runtime regions.
#include "tests/probe/bytes.h"
#include "tests/probe/check.h"
#include "tests/probe/report.h"
#include "tests/probe/uefi_handoff.h"
#include "tests/probe/uefi_records.h"

namespace {

// Turns the map's address and sizes from /chosen into a MemoryMapView, then tests the view against
// what the kernel relies on. open_memory_map must come first: it checks the shape and sets usable,
// and check_memory_map does nothing without that flag. The coverage checks ask which descriptor
// holds an address and step from one descriptor's end to the next, so they do not depend on the
// map being sorted. The runtime check does depend on map order, because it replays how virtual
// addresses are given out. to_physical serves callers that hold addresses from the virtual ranges.
constexpr uint32_t MAX_DESCRIPTORS = 4096;
// Together with MAX_DESCRIPTORS this keeps i * desc_size in MemoryMapView::at within 1 MiB, far
// from overflowing 32 bits.
constexpr uint32_t MAX_DESC_SIZE = 256;
constexpr uint64_t FOUR_GIB = 0x100000000ull;
constexpr uint64_t k64KiB = 0x10000;
constexpr uint64_t k2MiB = 0x200000;
constexpr uint32_t KERNEL_OFFSET = 0x8000;     // above the 2 MiB-aligned base
// With an entry at 0x40208000 the base is 0x40200000 and the reservation starts at 0x40203000.
constexpr uint32_t RESERVATION_HEAD = 0x5000;  // the reservation starts this far below it

// A switch, not a table of pointers: the probe's link holds no relocations.
const char* type_name(uint32_t type) {
  switch (type) {
    case EfiReservedMemoryType: return "reserved";
    case EfiLoaderCode: return "loader_code";
    case EfiLoaderData: return "loader_data";
    case EfiBootServicesCode: return "boot_code";
    case EfiBootServicesData: return "boot_data";
    case EfiRuntimeServicesCode: return "runtime_code";
    case EfiRuntimeServicesData: return "runtime_data";
    case EfiConventionalMemory: return "conventional";
    case EfiACPIReclaimMemory: return "acpi_reclaim";
    case EfiMemoryMappedIO: return "mmio";
    // Types without a name here, such as 8, still get a word, so a report line is never left
    // without one.
    default: return "other";
  }
}

// align must be a power of two, or the mask is wrong. 0x20002000 rounded to 64 KiB gives
// 0x20010000; an aligned value stays as it is.
uint64_t round_up(uint64_t value, uint64_t align) { return (value + align - 1) & ~(align - 1); }

// Finds the descriptor that holds addr; false when none does.
bool descriptor_at(const MemoryMapView& map, uint64_t addr, MapDescriptor* out) {
  // The first match in map order wins. The end is exclusive, so an address on the border of two
  // adjoining descriptors belongs to the upper one, and a descriptor of 0 pages holds nothing.
  for (uint32_t i = 0; i < map.count; ++i) {
    const MapDescriptor d = map.at(i);
    if (d.physical <= addr && addr < d.end()) {
      *out = d;
      return true;
    }
  }
  return false;
}

enum class Coverage { OK, UNDESCRIBED, WRONG_TYPE };

// where is the first address that failed, and type is set only for WRONG_TYPE; neither means
// anything when coverage is OK.
struct CoverageResult {
  Coverage coverage = Coverage::OK;
  uint64_t where = 0;
  uint32_t type = 0;
};

// Walks [start, end) through the map's descriptors; every byte must be described by a
// descriptor whose type passes accept.
template <typename Accept>
CoverageResult covered(const MemoryMapView& map, uint64_t start, uint64_t end, Accept accept) {
  CoverageResult r;
  // An empty range passes without a lookup.
  for (uint64_t pos = start; pos < end;) {
    MapDescriptor d;
    if (!descriptor_at(map, pos, &d)) {
      r.coverage = Coverage::UNDESCRIBED;
      r.where = pos;
      return r;
    }
    if (!accept(d.type)) {
      r.coverage = Coverage::WRONG_TYPE;
      r.where = pos;
      r.type = d.type;
      return r;
    }
    // Always moves forward, because descriptor_at only returns a descriptor that ends above pos.
    // From 0x40000800 in a 2-page descriptor at 0x40000000, the next lookup is at 0x40002000.
    pos = d.end();
  }
  return r;
}

// Prints the failure and records it, so call it only when coverage is not OK. check and what are
// joined into one name: "owned_" and "tree" give "owned_tree".
void report_coverage_failure(const char* check, const char* what, const char* expected,
                             const CoverageResult& r, Verdict& verdict) {
  ReportLine()
      .text("check ")
      .text(check)
      .text(what)
      .text(" FAIL expected ")
      .text(expected)
      .text(" got ")
      .text(r.coverage == Coverage::UNDESCRIBED ? "undescribed" : type_name(r.type))
      .text("@")
      .hex64(r.where);
  verdict.fail(FailureClass::EXPECTATION);
}

void check_owned(const MemoryMapView& map, const OwnedRanges& owned, Verdict& verdict) {
  for (uint32_t i = 0; i < owned.count; ++i) {
    const OwnedRange& range = owned.range[i];
    const CoverageResult r = covered(map, range.start, range.end,
                                     [](uint32_t type) { return !memory_type_is_free(type); });
    // "free" here also stands for a range that no descriptor covers; the failure line below tells
    // the two apart. The loop goes on after a failure, so each range is reported.
    ReportLine()
        .word_fact("owned", range.name)
        .hex64_fact("start", range.start)
        .hex64_fact("end", range.end)
        .word_fact("in", r.coverage == Coverage::OK ? "kept" : "free");
    if (r.coverage != Coverage::OK) {
      report_coverage_failure("owned_", range.name, "not-free", r, verdict);
    }
  }
}

void check_kernel_region(const MemoryMapView& map, const CapturedState& state,
                         const ProbeImage& image, Verdict& verdict) {
  // The low 21 bits of the entry address: 0x40208000 gives offset 0x8000 and region 0x40200000.
  const uint32_t offset = state.entry & (k2MiB - 1);
  MapDescriptor d;
  const bool described = descriptor_at(map, state.entry, &d);
  ReportLine()
      .hex_fact("kernel_region", state.entry - offset)
      .hex_fact("entry_offset", offset)
      .word_fact("type", described ? type_name(d.type) : "undescribed");
  expect_equal("kernel_entry_offset", KERNEL_OFFSET, offset, verdict);
  // The range runs from the head of the reservation to the end of the image, and all of it must be
  // loader data. Working in 64 bits keeps the end from wrapping near 4 GiB.
  const uint64_t start = uint64_t{state.entry} - RESERVATION_HEAD;
  const CoverageResult r = covered(map, start, uint64_t{state.entry} + image.image_size,
                                   [](uint32_t type) { return type == EfiLoaderData; });
  if (r.coverage != Coverage::OK) {
    report_coverage_failure("kernel_region", "", "loader_data", r, verdict);
  }
}

// Virtual addresses that the runtime map gives out from RUNTIME_VIRTUAL_BASE: each region's
// 64 KiB granule in map order, a region of at least 2 MiB that starts on a 2 MiB boundary
// on a 2 MiB boundary.
void check_runtime_addresses(const MemoryMapView& map, bool identity, Verdict& verdict) {
  // The cursor follows the expected addresses, not those found in the map. For one page at
  // 0x4F001000 the granule is 0x4F000000 and the span 0x2000: the region is expected at
  // 0x20001000, the cursor moves to 0x20002000, and the next region starts from 0x20010000 or
  // higher.
  uint64_t cursor = RUNTIME_VIRTUAL_BASE;
  uint32_t runtime = 0;
  for (uint32_t i = 0; i < map.count; ++i) {
    const MapDescriptor d = map.at(i);
    if (!d.runtime()) continue;
    ++runtime;
    uint64_t expected = d.physical;
    if (!identity) {
      const uint64_t granule = d.physical & ~(k64KiB - 1);
      // The span counts from the granule's start, so the gap before the region takes up virtual
      // space as well.
      const uint64_t span = d.pages * EFI_PAGE_SIZE + (d.physical - granule);
      const uint64_t align = (d.physical & (k2MiB - 1)) == 0 && span >= k2MiB ? k2MiB : k64KiB;
      cursor = round_up(cursor, align);
      // Keeps the region's offset within its 64 KiB granule the same in virtual and physical
      // addresses.
      expected = cursor + (d.physical - granule);
      cursor += span;
    }
    if (d.virtual_start != expected) {
      ReportLine()
          .text("check runtime_virtual_start FAIL expected ")
          .hex64(expected)
          .text(" got ")
          .hex64(d.virtual_start);
      ReportLine().dec_fact("runtime_descriptor", i).hex64_fact("phys", d.physical);
      verdict.fail(FailureClass::EXPECTATION);
      // Only the first mismatch is reported, and the summary line below then does not appear.
      return;
    }
  }
  ReportLine()
      .word_fact("runtime_map", identity ? "identity" : "virtual")
      .dec_fact("regions", runtime);
}

}  // namespace

bool MapDescriptor::runtime() const { return (attribute & EFI_MEMORY_RUNTIME) != 0; }

// The stride is the map's own desc_size, which may exceed the 40 bytes read here. i is not
// checked: callers keep it below count. Fields are little-endian, unlike the device tree's.
MapDescriptor MemoryMapView::at(uint32_t i) const {
  const uint8_t* p = base + i * desc_size;
  MapDescriptor d;
  d.type = le32(p + DESC_TYPE);
  d.physical = le64(p + DESC_PHYSICAL_START);
  d.virtual_start = le64(p + DESC_VIRTUAL_START);
  d.pages = le64(p + DESC_NUMBER_OF_PAGES);
  d.attribute = le64(p + DESC_ATTRIBUTE);
  return d;
}

uint64_t MemoryMapView::to_physical(uint64_t addr) const {
  for (uint32_t i = 0; i < count; ++i) {
    const MapDescriptor d = at(i);
    if (!d.runtime() || d.virtual_start == d.physical) continue;
    // The first comparison keeps the subtraction from wrapping. With a page at physical 0x4F001000
    // and virtual 0x20001000, 0x20001010 becomes 0x4F001010.
    if (d.virtual_start <= addr && addr - d.virtual_start < d.pages * EFI_PAGE_SIZE) {
      return d.physical + (addr - d.virtual_start);
    }
  }
  // An address outside those ranges is taken to be physical already.
  return addr;
}

MemoryMapView open_memory_map(const UefiChosen& chosen, const ProbeExpectations& expect,
                              Verdict& verdict) {
  constexpr uint32_t MAP_CHECKS = PROBE_UEFI_MEMORY_MAP | PROBE_UEFI_KERNEL_REGION |
                                  PROBE_UEFI_VIRTUAL_MAP | PROBE_UEFI_IDENTITY_MAP;
  const bool asked = (expect.uefi_checks & MAP_CHECKS) != 0;
  MemoryMapView map;
  if (!chosen.has_map) {
    if (asked) expect_word("memory_map", "properties", "missing", false, verdict);
    return map;
  }
  // The descriptor count without a division (the probe links no run-time library).
  uint32_t count = 0;
  uint32_t rest = chosen.map_size;
  const bool desc_ok = chosen.desc_size >= DESC_MIN_SIZE && chosen.desc_size <= MAX_DESC_SIZE &&
                       (chosen.desc_size & 7) == 0;
  // Counts by subtraction: size 0x60 with desc_size 0x30 gives 2 and rest 0. A leftover rest means
  // a partial descriptor. The loop may reach MAX_DESCRIPTORS + 1, which shape_ok then refuses, so
  // a huge map_size cannot keep it running.
  while (desc_ok && rest >= chosen.desc_size && count <= MAX_DESCRIPTORS) {
    rest -= chosen.desc_size;
    ++count;
  }
  const bool shape_ok = desc_ok && rest == 0 && count > 0 && count <= MAX_DESCRIPTORS &&
                        chosen.desc_version == EFI_MEMORY_DESCRIPTOR_VERSION &&
                        chosen.map_start + chosen.map_size <= FOUR_GIB;
  map.base = at_address(chosen.map_start);
  map.count = count;
  map.desc_size = chosen.desc_size;
  // base and count are filled in even for a bad shape, so usable has to be tested before the view
  // is read.
  map.usable = shape_ok;
  if (!shape_ok) {
    ReportLine()
        .word_fact("mmap", "bad")
        .hex_fact("size", chosen.map_size)
        .hex_fact("desc_size", chosen.desc_size)
        .hex_fact("desc_ver", chosen.desc_version);
    if (asked) expect_word("memory_map", "sane shape", "bad", false, verdict);
    return map;
  }

  uint32_t runtime = 0;
  uint64_t free_pages = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const MapDescriptor d = map.at(i);
    if (memory_type_is_free(d.type)) free_pages += d.pages;
    if (d.runtime()) ++runtime;
    // The runtime regions (their virtual addresses) and the loaded images (where firmware
    // put the boot image) are worth a line each.
    if (d.runtime() || d.type == EfiLoaderCode) {
      ReportLine()
          .dec_fact("mmap_desc", i)
          .word_fact("type", type_name(d.type))
          .hex64_fact("phys", d.physical)
          .hex64_fact("pages", d.pages)
          .hex64_fact("virt", d.virtual_start)
          .word_fact("runtime", d.runtime() ? "yes" : "no");
    }
  }
  ReportLine()
      .word_fact("mmap", "ok")
      .dec_fact("descriptors", count)
      .dec_fact("runtime", runtime)
      .hex64_fact("free_pages", free_pages);
  return map;
}

void check_memory_map(const MemoryMapView& map, const ProbeExpectations& expect,
                      const CapturedState& state, const ProbeImage& image, const OwnedRanges& owned,
                      Verdict& verdict) {
  // Nothing is lost by returning quietly: open_memory_map has already recorded a failure if any of
  // the four checks below was asked for.
  if (!map.usable) return;
  const uint32_t checks = expect.uefi_checks;
  if (checks & PROBE_UEFI_MEMORY_MAP) check_owned(map, owned, verdict);
  if (checks & PROBE_UEFI_KERNEL_REGION) check_kernel_region(map, state, image, verdict);
  if (checks & PROBE_UEFI_VIRTUAL_MAP) check_runtime_addresses(map, false, verdict);
  if (checks & PROBE_UEFI_IDENTITY_MAP) check_runtime_addresses(map, true, verdict);
}
