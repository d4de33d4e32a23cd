// The identity map at work: caches_enable, cleans and caches_disable on the running ARMv7
// processor, with the MMU really turned on.
//
// After caches_enable: SCTLR, TTBR0, TTBCR, DACR and all 4096 page-table entries against the
// model, nothing around the table written, and the map behaving as built: code copied into
// cacheable sections runs, code in strongly-ordered sections takes a section permission fault
// (execute-never, which holds because domain 0 is a client), data reads back.
#include "startup/test/cache_test/support.h"

namespace cache_test {
namespace {

enum CaseFlags : uint32_t {
  SET_ALIGNMENT_CHECK = 1,  // SCTLR.A set before the first layer call
  CLEAR_CP15BEN = 2,        // SCTLR.CP15BEN clear before the deferred clean and the enable
  CLEAR_ICACHE_BIT = 4,     // SCTLR.I cleared before caches_disable: it must stay clear
  COPY_TO_LAST_MIB = 8,     // run a copy of the layer from the last MiB of the address space
};

struct Probe {
  uint32_t at;
  bool executable;
};

struct MapCase {
  const char* name;
  uint32_t k;
  uint32_t flags;
  Probe probes[4];
  bool needs_high_ram;
};

constexpr uint32_t LAST_MIB_COPY = 0xFFF80000;

// clang-format off
const MapCase MAP_CASES[] = {
    // Table at RAM start + 0x4000, window = the first 256 MiB of RAM, program inside it.
    {"kernel at 0x40008000", 0x40008000, 0,
     {{0x4FF00000, true}, {0x50000000, false}, {0x7FF00000, false}, {0, false}}, false},
    // The same with SCTLR.A and CP15BEN clear on entry, and SCTLR.I clear before the disable.
    {"kernel at 0x40008000, SCTLR.A set, CP15BEN clear", 0x40008000,
     SET_ALIGNMENT_CHECK | CLEAR_CP15BEN | CLEAR_ICACHE_BIT,
     {{0x4FF00000, true}, {0x50000000, false}, {0, false}, {0, false}}, false},
    // W = 0x60040000 is no multiple of 1 MiB: section 0x600 lies outside, 0x700 inside; the
    // program's own sections 0x400 and 0x401 are cacheable through the code overrides only.
    {"kernel at 0x60048000", 0x60048000, 0,
     {{0x60000000, false}, {0x60100000, true}, {0x70000000, true}, {0x70100000, false}},
     false},
    // Window from W = 0x7FF00000, past the end of RAM.
    {"kernel at 0x7FF08000", 0x7FF08000, 0,
     {{0x7FE00000, false}, {0x7FF00000, true}, {0, false}, {0, false}}, false},
    // W + 256 MiB = 4 GiB exactly.
    {"kernel at 0xF0008000", 0xF0008000, 0,
     {{0xEFF00000, false}, {0xF0000000, true}, {0xFFF00000, true}, {0, false}}, true},
    // W in the top 256 MiB: the window ends at 4 GiB instead of wrapping to nothing.
    {"kernel at 0xF8048000", 0xF8048000, 0,
     {{0xF8000000, false}, {0xF8100000, true}, {0xFFF00000, true}, {0, false}}, true},
    // The builder runs in the last MiB: no section after it to override.
    {"layer running at 0xFFF80000", 0x40008000, COPY_TO_LAST_MIB,
     {{0x4FF00000, true}, {0xFFE00000, false}, {0, false}, {0, false}}, true},
};
// clang-format on

// Ranges for caches_clean_range with the caches on; every one must return with the start-up
// registers intact (the operations themselves are checked in the recorded sequences).
struct Range {
  uint32_t start;
  uint32_t end;
};
const Range CLEAN_RANGES[] = {
    {0x40010001, 0x40010002},  // one byte inside a line
    {0x4001003F, 0x40010041},  // two bytes over a line boundary
    {0x7FFFFFC1, 0x80000041},  // across 2 GiB
    {0xFFFFFF01, 0x00000000},  // up to the top of the address space
    {0x00000000, 0x00000040},  // from address 0
};

void clean(const Layer& layer, uint32_t k, uint32_t deferred, uint32_t start, uint32_t end) {
  call(layer.clean_range, "registers kept by caches_clean_range", k, deferred, start, end);
}

// Copies probe_code to `at` and calls it there; the map must let it run (cacheable window or
// code sections) or stop it with a section permission fault (execute-never).
void check_execution(const Layer& layer, uint32_t k, uint32_t at, bool executable) {
  const uint32_t size = addr(probe_code_end) - addr(probe_code);
  for (uint32_t i = 0; i < size; i += 4) {
    word_at(at + i) = word_at(addr(probe_code) + i);
  }
  clean(layer, k, 0, at, at + size);
  uint32_t result = 0;
  const uint32_t faulted = probe_call(at, &result);
  put("  run at ");
  put_hex(at);
  put(faulted != 0 ? ": prefetch abort\n" : ": runs\n");
  if (executable) {
    expect_eq("code in a cacheable section faults", faulted, 0);
    expect_eq("code in a cacheable section returns", result, 0x600D);
    return;
  }
  expect_eq("code in a strongly-ordered section runs", faulted, 1);
  if (faulted != 0) {
    expect_eq("fault kind (2 = prefetch abort)", probe_state[2], 2);
    // IFSR.FS = 0b01101: permission fault on a section (execute-never).
    expect_eq("IFSR fault status", read_ifsr() & 0x40F, 0x00D);
    expect_eq("IFAR", read_ifar(), at);
  }
}

void check_data(uint32_t at) {
  volatile uint32_t* p = reinterpret_cast<volatile uint32_t*>(at);
  p[0] = 0x12345678;
  p[1] = ~0x12345678u;
  expect_eq("data read back", p[0], 0x12345678);
  expect_eq("data read back", p[1], ~0x12345678u);
}

void run_case(const MapCase& c) {
  put("case: ");
  put(c.name);
  put("\n");
  const Layer layer = (c.flags & COPY_TO_LAST_MIB) ? copied_layer(LAST_MIB_COPY) : linked_layer();
  const uint32_t table = page_table_address(c.k);
  paint_around_table(table);

  uint32_t sctlr = read_sctlr();
  if (c.flags & SET_ALIGNMENT_CHECK) {
    sctlr |= SCTLR_A;
  }
  if (c.flags & CLEAR_CP15BEN) {
    sctlr &= ~SCTLR_CP15BEN;
  }
  write_sctlr(sctlr);
  expect_eq("SCTLR before the layer", read_sctlr(), sctlr);

  // While the caches are deferred a clean only sets CP15BEN, invalidates the instruction
  // cache and issues barriers.
  clean(layer, c.k, 1, addr(__cache_layer_start), addr(__cache_layer_end));
  expect_eq("SCTLR after a deferred clean", read_sctlr(), sctlr | SCTLR_CP15BEN);
  write_sctlr(sctlr);

  // A long-descriptor TTBCR with N = 2 left behind: the enable must return to short
  // descriptors through TTBR0 for all 4 GiB, or the walks below would fault.
  write_ttbcr(TTBCR_EAE | 0x2);
  expect_eq("TTBCR before the layer", read_ttbcr() & (TTBCR_EAE | TTBCR_N), TTBCR_EAE | 0x2);
  const uint32_t before = read_sctlr();
  call(layer.enable, "registers kept by caches_enable", c.k, 0);
  const uint32_t want = (before & ~(SCTLR_TRE | SCTLR_A)) | SCTLR_M | SCTLR_C | SCTLR_RAO_3_4 |
                        SCTLR_CP15BEN | SCTLR_I | SCTLR_RR | SCTLR_U;
  expect_eq("SCTLR after caches_enable", read_sctlr(), want);
  expect_eq("TTBR0", read_ttbr0(), table);
  expect_eq("TTBCR EAE, PD0, N", read_ttbcr() & (TTBCR_EAE | TTBCR_PD0 | TTBCR_N), 0);
  expect_eq("DACR", read_dacr(), DACR_DOMAIN0_CLIENT);
  check_page_table(c.k, layer.builder, SECTION_ATTR_V7);

  // With the MMU on: the program keeps running, data and devices work, the attributes act.
  check_data(table - 0x100);
  check_data(c.k + 0x100);
  for (const Probe& p : c.probes) {
    if (p.at != 0) {
      check_execution(layer, c.k, p.at, p.executable);
      check_data(p.at + 0x100);
    }
  }
  for (const Range& r : CLEAN_RANGES) {
    clean(layer, c.k, 0, r.start, r.end);
  }
  clean(layer, c.k, 0, c.k, c.k + 0x123457);  // a kernel's bytes

  uint32_t on = read_sctlr();
  if (c.flags & CLEAR_ICACHE_BIT) {
    on &= ~SCTLR_I;
    write_sctlr(on);
  }
  call(layer.disable, "registers kept by caches_disable", c.k, 0);
  expect_eq("SCTLR after caches_disable", read_sctlr(), on & ~(SCTLR_M | SCTLR_C));
  check_data(table - 0x100);
}

}  // namespace

void run_map_checks(bool high_ram) {
  for (const MapCase& c : MAP_CASES) {
    if (c.needs_high_ram && !high_ram) {
      continue;
    }
    run_case(c);
  }
}

}  // namespace cache_test
