// Bare-metal checks of the cache and MMU layer under QEMU (-M virt, ARMv7 processors).
//
// For each case the program runs the layer the way the start-up code does (a clean while the
// caches are deferred, caches_enable, cleans over ranges, caches_disable) through layer_call,
// which sets up the start-up registers and reports any broken register or stack write. After
// caches_enable it checks SCTLR, TTBR0, TTBCR, DACR and all 4096 entries of the page table
// against a model, that nothing around the table was written, and that the map behaves as
// built: code copied into cacheable sections runs, code in strongly-ordered sections takes a
// permission fault, data reads back. Results go to the PL011 UART; the exit status through
// semihosting. A semihosting command line containing "high" adds the cases that need RAM up
// to 4 GiB (-m 3072): windows in the top 256 MiB and the builder running in the last MiB.
#include <stddef.h>
#include <stdint.h>

#include "startup/cache_layer.h"

extern "C" {
uint32_t layer_call(uint32_t entry, uint32_t k, uint32_t deferred, uint32_t arg0, uint32_t arg1);
uint32_t probe_call(uint32_t fn, uint32_t* result);
uint32_t semihosting_call(uint32_t op, uint32_t arg);
[[noreturn]] void semihosting_exit(uint32_t status);
uint32_t read_midr();
uint32_t read_ctr();
uint32_t read_id_mmfr0();
uint32_t read_id_mmfr1();
uint32_t read_sctlr();
void write_sctlr(uint32_t);
uint32_t read_ttbr0();
uint32_t read_ttbcr();
void write_ttbcr(uint32_t);
uint32_t read_dacr();
uint32_t read_dfsr();
uint32_t read_dfar();
uint32_t read_ifsr();
uint32_t read_ifar();

// The layer.
void caches_enable();
void caches_disable();
void caches_clean_range();
void build_identity_page_table();
extern const char __cache_layer_start[];
extern const char __cache_layer_end[];

extern const char probe_code[];
extern const char probe_code_end[];
extern uint32_t probe_state[4];

[[noreturn]] void report_exception(uint32_t kind, uint32_t return_address);
int cache_test_main();
}

namespace {

volatile uint32_t* const uart_data = reinterpret_cast<volatile uint32_t*>(0x09000000);

void put(const char* text) {
  while (*text != 0) {
    *uart_data = static_cast<uint8_t>(*text++);
  }
}

void put_hex(uint32_t value) {
  char digits[11] = "0x";
  for (int i = 0; i < 8; ++i) {
    digits[2 + i] = "0123456789abcdef"[(value >> (28 - 4 * i)) & 0xF];
  }
  digits[10] = 0;
  put(digits);
}

int failures = 0;

void fail(const char* what, uint32_t got, uint32_t want) {
  ++failures;
  put("FAIL ");
  put(what);
  put(": got ");
  put_hex(got);
  put(", want ");
  put_hex(want);
  put("\n");
}

void expect_eq(const char* what, uint32_t got, uint32_t want) {
  if (got != want) {
    fail(what, got, want);
  }
}

uint32_t addr(const void* p) { return reinterpret_cast<uint32_t>(p); }
uint32_t addr(void (*f)()) { return reinterpret_cast<uint32_t>(f); }

uint32_t& word_at(uint32_t address) { return *reinterpret_cast<uint32_t*>(address); }

// The layer's entry points at their running addresses: the linked ones, or those of a copy.
struct Layer {
  uint32_t enable;
  uint32_t disable;
  uint32_t clean_range;
  uint32_t builder;
};

Layer linked_layer() {
  return {addr(caches_enable), addr(caches_disable), addr(caches_clean_range),
          addr(build_identity_page_table)};
}

// A copy of the whole layer at `to` (the layer is position independent).
Layer copied_layer(uint32_t to) {
  const uint32_t from = addr(__cache_layer_start);
  const uint32_t size = addr(__cache_layer_end) - from;
  for (uint32_t i = 0; i < size; i += 4) {
    word_at(to + i) = word_at(from + i);
  }
  const Layer linked = linked_layer();
  return {to + (linked.enable - from), to + (linked.disable - from),
          to + (linked.clean_range - from), to + (linked.builder - from)};
}

void call(uint32_t entry, const char* what, uint32_t k, uint32_t deferred, uint32_t arg0 = 0,
          uint32_t arg1 = 0) {
  const uint32_t broken = layer_call(entry, k, deferred, arg0, arg1);
  expect_eq(what, broken, 0);  // bit n: rn changed; bit 13: sp; bit 14: stack written
}

void clean(const Layer& layer, uint32_t k, uint32_t deferred, uint32_t start, uint32_t end) {
  call(layer.clean_range, "registers kept by caches_clean_range", k, deferred, start, end);
}

// The identity map as the layer must build it, computed without 32-bit wrap.
uint32_t page_table_address(uint32_t k) { return (k - PAGE_TABLE_SIZE) & ~(PAGE_TABLE_SIZE - 1); }

uint32_t expected_entry(uint32_t k, uint32_t builder, uint32_t attr, uint32_t index) {
  const uint64_t w = page_table_address(k) & ~uint64_t{CACHEABLE_WINDOW_ALIGN - 1};
  uint64_t end = w + CACHEABLE_WINDOW_SIZE;
  if (end > (uint64_t{1} << 32)) {
    end = uint64_t{1} << 32;
  }
  const uint64_t base = uint64_t{index} << SECTION_SHIFT;
  const uint32_t code_section = builder >> SECTION_SHIFT;
  const bool cacheable =
      (base >= w && base < end) || index == code_section || index == code_section + 1;
  return static_cast<uint32_t>(base) | SECTION_AP_FULL_TYPE |
         (cacheable ? attr : SECTION_OUTSIDE_WINDOW);
}

// Prints the table as runs of equal attributes, e.g. "000-3ff:c12 400-4ff:c0e".
void put_table_runs(uint32_t table) {
  put("  table runs:");
  uint32_t run_start = 0;
  for (uint32_t i = 1; i <= PAGE_TABLE_ENTRIES; ++i) {
    if (i == PAGE_TABLE_ENTRIES || (word_at(table + 4 * i) & 0xFFFFF) !=
                                       (word_at(table + 4 * run_start) & 0xFFFFF)) {
      put(" ");
      put_hex(run_start);
      put("-");
      put_hex(i - 1);
      put(":");
      put_hex(word_at(table + 4 * run_start) & 0xFFFFF);
      run_start = i;
    }
  }
  put("\n");
}

constexpr uint32_t canary = 0xC0FFEE11;
constexpr uint32_t canary_words = 16;

void paint_around_table(uint32_t table) {
  for (uint32_t i = 0; i < canary_words; ++i) {
    word_at(table - 4 * canary_words + 4 * i) = canary;
    word_at(table + PAGE_TABLE_SIZE + 4 * i) = canary;
  }
  for (uint32_t i = 0; i < PAGE_TABLE_ENTRIES; ++i) {
    word_at(table + 4 * i) = 0xA5A5A5A5;
  }
}

void check_page_table(uint32_t k, uint32_t builder) {
  const uint32_t table = page_table_address(k);
  int wrong = 0;
  for (uint32_t i = 0; i < PAGE_TABLE_ENTRIES; ++i) {
    const uint32_t want = expected_entry(k, builder, SECTION_ATTR_V7, i);
    const uint32_t got = word_at(table + 4 * i);
    if (got != want && wrong++ < 8) {
      put("  entry ");
      put_hex(i);
      put("\n");
      fail("page-table entry", got, want);
    }
  }
  if (wrong > 8) {
    fail("page-table entries wrong in all", wrong, 0);
  }
  for (uint32_t i = 0; i < canary_words; ++i) {
    expect_eq("word below the page table", word_at(table - 4 * canary_words + 4 * i), canary);
    expect_eq("word above the page table", word_at(table + PAGE_TABLE_SIZE + 4 * i), canary);
  }
  put_table_runs(table);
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

enum CaseFlags : uint32_t {
  set_alignment_check = 1,   // SCTLR.A set before the first layer call
  clear_cp15ben = 2,         // SCTLR.CP15BEN clear before the deferred clean and the enable
  clear_icache_bit = 4,      // SCTLR.I cleared before caches_disable: it must stay clear
  copy_to_last_mib = 8,      // run a copy of the layer from the last MiB of the address space
};

struct Probe {
  uint32_t at;
  bool executable;
};

struct EnableCase {
  const char* name;
  uint32_t k;
  uint32_t flags;
  Probe probes[4];
  bool needs_high_ram;
};

constexpr uint32_t last_mib_copy = 0xFFF80000;

const EnableCase cases[] = {
    // Table at RAM start + 0x4000, window = the first 256 MiB of RAM, program inside it.
    {"kernel at 0x40008000", 0x40008000, 0,
     {{0x4FF00000, true}, {0x50000000, false}, {0x7FF00000, false}, {0, false}}, false},
    // The same with SCTLR.A and CP15BEN clear on entry, and SCTLR.I clear before the disable.
    {"kernel at 0x40008000, SCTLR.A set, CP15BEN clear", 0x40008000,
     set_alignment_check | clear_cp15ben | clear_icache_bit,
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
    {"layer running at 0xFFF80000", 0x40008000, copy_to_last_mib,
     {{0x4FF00000, true}, {0xFFE00000, false}, {0, false}, {0, false}}, true},
};

// Ranges for caches_clean_range with the caches on; every one must return with the start-up
// registers intact (QEMU models no caches, so the cleaning itself is not visible here).
struct Range {
  uint32_t start;
  uint32_t end;
};
const Range clean_ranges[] = {
    {0x40010001, 0x40010002},  // one byte inside a line
    {0x4001003F, 0x40010041},  // two bytes over a line boundary
    {0x7FFFFFC1, 0x80000041},  // across 2 GiB
    {0xFFFFFF01, 0x00000000},  // up to the top of the address space
    {0x00000000, 0x00000040},  // from address 0
};

void run_case(const EnableCase& c) {
  put("case: ");
  put(c.name);
  put("\n");
  const Layer layer = (c.flags & copy_to_last_mib) ? copied_layer(last_mib_copy) : linked_layer();
  const uint32_t table = page_table_address(c.k);
  paint_around_table(table);

  uint32_t sctlr = read_sctlr();
  if (c.flags & set_alignment_check) {
    sctlr |= SCTLR_A;
  }
  if (c.flags & clear_cp15ben) {
    sctlr &= ~SCTLR_CP15BEN;
  }
  write_sctlr(sctlr);
  expect_eq("SCTLR before the layer", read_sctlr(), sctlr);

  // While the caches are deferred a clean only sets CP15BEN, invalidates the instruction
  // cache and issues barriers.
  clean(layer, c.k, 1, addr(__cache_layer_start), addr(__cache_layer_end));
  expect_eq("SCTLR after a deferred clean", read_sctlr(), sctlr | SCTLR_CP15BEN);
  write_sctlr(sctlr);

  const uint32_t ttbcr = read_ttbcr();
  write_ttbcr(ttbcr | TTBCR_PD0 | 0x2);  // N = 2 and PD0: the enable must clear both
  const uint32_t before = read_sctlr();
  call(layer.enable, "registers kept by caches_enable", c.k, 0);
  const uint32_t want = (before & ~(SCTLR_TRE | SCTLR_A)) | SCTLR_M | SCTLR_C | SCTLR_RAO_3_4 |
                        SCTLR_CP15BEN | SCTLR_I | SCTLR_RR | SCTLR_U;
  expect_eq("SCTLR after caches_enable", read_sctlr(), want);
  expect_eq("TTBR0", read_ttbr0(), table);
  expect_eq("TTBCR EAE, PD0, N", read_ttbcr() & (TTBCR_EAE | TTBCR_PD0 | TTBCR_N), 0);
  expect_eq("TTBCR other bits", read_ttbcr() & ~(TTBCR_EAE | TTBCR_PD0 | TTBCR_N),
            ttbcr & ~(TTBCR_EAE | TTBCR_PD0 | TTBCR_N));
  expect_eq("DACR", read_dacr(), DACR_DOMAIN0_CLIENT);
  check_page_table(c.k, layer.builder);

  // With the MMU on: the program keeps running, data and devices work, the attributes act.
  check_data(table - 0x100);
  check_data(c.k + 0x100);
  for (const Probe& p : c.probes) {
    if (p.at != 0) {
      check_execution(layer, c.k, p.at, p.executable);
      check_data(p.at + 0x100);
    }
  }
  for (const Range& r : clean_ranges) {
    clean(layer, c.k, 0, r.start, r.end);
  }
  clean(layer, c.k, 0, c.k, c.k + 0x123457);  // a kernel's bytes

  uint32_t on = read_sctlr();
  if (c.flags & clear_icache_bit) {
    on &= ~SCTLR_I;
    write_sctlr(on);
  }
  call(layer.disable, "registers kept by caches_disable", c.k, 0);
  expect_eq("SCTLR after caches_disable", read_sctlr(), on & ~(SCTLR_M | SCTLR_C));
  check_data(table - 0x100);
}

bool command_line_has(const char* word) {
  static char buffer[128];
  uint32_t block[2] = {addr(buffer), sizeof(buffer) - 1};
  if (semihosting_call(0x15, addr(block)) != 0) {  // SYS_GET_CMDLINE
    return false;
  }
  buffer[block[1] < sizeof(buffer) ? block[1] : sizeof(buffer) - 1] = 0;
  for (const char* p = buffer; *p != 0; ++p) {
    const char* a = p;
    const char* b = word;
    while (*b != 0 && *a == *b) {
      ++a;
      ++b;
    }
    if (*b == 0) {
      return true;
    }
  }
  return false;
}

}  // namespace

void report_exception(uint32_t kind, uint32_t return_address) {
  static const char* const names[] = {"", "undefined instruction", "prefetch abort",
                                      "data abort", "unexpected exception"};
  put("FAIL unexpected ");
  put(names[kind < 5 ? kind : 4]);
  put(" lr=");
  put_hex(return_address);
  put(" IFSR=");
  put_hex(read_ifsr());
  put(" IFAR=");
  put_hex(read_ifar());
  put(" DFSR=");
  put_hex(read_dfsr());
  put(" DFAR=");
  put_hex(read_dfar());
  put("\ncache-test: FAIL\n");
  semihosting_exit(3);
}

int cache_test_main() {
  const bool high_ram = command_line_has("high");
  put("cache-test: MIDR=");
  put_hex(read_midr());
  put(" ID_MMFR0=");
  put_hex(read_id_mmfr0());
  put(" ID_MMFR1=");
  put_hex(read_id_mmfr1());
  put(" CTR=");
  put_hex(read_ctr());
  put(" SCTLR=");
  put_hex(read_sctlr());
  put(" layer=");
  put_hex(addr(__cache_layer_start));
  put("-");
  put_hex(addr(__cache_layer_end));
  put(high_ram ? " high\n" : "\n");

  for (const EnableCase& c : cases) {
    if (c.needs_high_ram && !high_ram) {
      continue;
    }
    run_case(c);
  }
  put(failures == 0 ? "cache-test: PASS\n" : "cache-test: FAIL\n");
  return failures == 0 ? 0 : 1;
}
