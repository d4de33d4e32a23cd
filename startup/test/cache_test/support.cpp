// Output, expectations and the page-table model of the cache-layer test program.
#include "startup/test/cache_test/support.h"

namespace cache_test {
namespace {

// Volatile keeps every character a store of its own; without it, repeated writes to this one
// address could be merged into the last.
volatile uint32_t* const uart_data = reinterpret_cast<volatile uint32_t*>(0x09000000);
// Raised only in fail(), which the mismatches found by expect_eq and the table checks go through.
int failures = 0;

constexpr uint32_t CANARY = 0xC0FFEE11;
constexpr uint32_t CANARY_WORDS = 16;
// Marks an entry as not yet written. A store of this same value would go unnoticed by
// check_table_untouched.
constexpr uint32_t TABLE_PAINT = 0xA5A5A5A5;

// Prints the table as runs of equal attributes, e.g. "000-3ff:c12 400-4ff:c0e".
void put_table_runs(uint32_t table) {
  put("  table runs:");
  uint32_t run_start = 0;
  // Runs one step past the last index so that the final run is printed too. The end test comes
  // first in the condition, so the word after the table is not read.
  for (uint32_t i = 1; i <= PAGE_TABLE_ENTRIES; ++i) {
    if (i == PAGE_TABLE_ENTRIES ||
        (word_at(table + 4 * i) & 0xFFFFF) != (word_at(table + 4 * run_start) & 0xFFFFF)) {
      put(" ");
      put_hex(run_start);
      put("-");
      put_hex(i - 1);
      put(":");
      // The low 20 bits hold the attributes. The section base above them differs in every entry
      // and would break up each run.
      put_hex(word_at(table + 4 * run_start) & 0xFFFFF);
      run_start = i;
    }
  }
  put("\n");
}

void check_canaries(uint32_t table) {
  for (uint32_t i = 0; i < CANARY_WORDS; ++i) {
    expect_eq("word below the page table", word_at(table - 4 * CANARY_WORDS + 4 * i), CANARY);
    expect_eq("word above the page table", word_at(table + PAGE_TABLE_SIZE + 4 * i), CANARY);
  }
}

}  // namespace

void put(const char* text) {
  while (*text != 0) {
    *uart_data = static_cast<uint8_t>(*text++);
  }
}

void put_hex(uint32_t value) {
  char digits[11] = "0x";
  for (int i = 0; i < 8; ++i) {
    // Highest nibble first: i = 0 shifts by 28 and i = 7 by 0, so leading zeros are printed and
    // the width is fixed.
    digits[2 + i] = "0123456789abcdef"[(value >> (28 - 4 * i)) & 0xF];
  }
  digits[10] = 0;
  put(digits);
}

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

int failure_count() { return failures; }

Layer linked_layer() {
  return {addr(caches_enable), addr(caches_disable), addr(caches_clean_range),
          addr(build_identity_page_table)};
}

// Copies word by word, so a size that is not a multiple of four is rounded up and `to` needs room
// for that.
Layer copied_layer(uint32_t to) {
  const uint32_t from = addr(__cache_layer_start);
  const uint32_t size = addr(__cache_layer_end) - from;
  for (uint32_t i = 0; i < size; i += 4) {
    word_at(to + i) = word_at(from + i);
  }
  const Layer linked = linked_layer();
  // Each routine keeps its distance from the layer's start: one linked at from + 0x40 runs at to +
  // 0x40.
  return {to + (linked.enable - from), to + (linked.disable - from),
          to + (linked.clean_range - from), to + (linked.builder - from)};
}

void call(uint32_t entry, const char* what, uint32_t k, uint32_t deferred, uint32_t arg0,
          uint32_t arg1) {
  const uint32_t broken = layer_call(entry, k, deferred, arg0, arg1);
  expect_eq(what, broken, 0);  // bit n: rn changed; bit 13: sp; bit 14: stack written
}

// Steps one table size below k, then rounds down to a multiple of that size, which must be a power
// of two. With a 0x4000-byte table, k = 0x40009000 gives 0x40005000 and then 0x40004000.
uint32_t page_table_address(uint32_t k) { return (k - PAGE_TABLE_SIZE) & ~(PAGE_TABLE_SIZE - 1); }

uint32_t expected_entry(uint32_t k, uint32_t builder, uint32_t attr, uint32_t index) {
  const uint64_t w = page_table_address(k) & ~uint64_t{CACHEABLE_WINDOW_ALIGN - 1};
  uint64_t end = w + CACHEABLE_WINDOW_SIZE;
  // A window near the top of memory ends at 4 GB and does not continue at address 0. In 32 bits
  // the sum could wrap to a small end and leave no entry inside the window.
  if (end > (uint64_t{1} << 32)) {
    end = uint64_t{1} << 32;
  }
  const uint64_t base = uint64_t{index} << SECTION_SHIFT;
  const uint32_t code_section = builder >> SECTION_SHIFT;
  // The section holding the builder and the one after it get attr even outside the window. If the
  // builder lies in the last section, index + 1 matches no entry; it does not wrap to entry 0.
  const bool cacheable =
      (base >= w && base < end) || index == code_section || index == code_section + 1;
  return static_cast<uint32_t>(base) | SECTION_AP_FULL_TYPE |
         (cacheable ? attr : SECTION_OUTSIDE_WINDOW);
}

// Must run before the layer routine under test, because both table checks compare against these
// values. It also overwrites CANARY_WORDS words on either side of the table, so that memory must
// be free.
void paint_around_table(uint32_t table) {
  for (uint32_t i = 0; i < CANARY_WORDS; ++i) {
    word_at(table - 4 * CANARY_WORDS + 4 * i) = CANARY;
    word_at(table + PAGE_TABLE_SIZE + 4 * i) = CANARY;
  }
  for (uint32_t i = 0; i < PAGE_TABLE_ENTRIES; ++i) {
    word_at(table + 4 * i) = TABLE_PAINT;
  }
}

void check_page_table(uint32_t k, uint32_t builder, uint32_t attr) {
  const uint32_t table = page_table_address(k);
  int wrong = 0;
  for (uint32_t i = 0; i < PAGE_TABLE_ENTRIES; ++i) {
    const uint32_t want = expected_entry(k, builder, attr, i);
    const uint32_t got = word_at(table + 4 * i);
    // The count rises on every mismatch, but only the first eight are printed. With 20 wrong
    // entries, eight detailed failures are followed by one giving the total.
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
  check_canaries(table);
  put_table_runs(table);
}

void check_table_untouched(uint32_t table) {
  for (uint32_t i = 0; i < PAGE_TABLE_ENTRIES; ++i) {
    if (word_at(table + 4 * i) != TABLE_PAINT) {
      // Here "got" is the index of the first changed entry and "want" is the entry count, not
      // table contents. Stopping there gives one failure per table.
      fail("page table written", i, PAGE_TABLE_ENTRIES);
      break;
    }
  }
  check_canaries(table);
}

}  // namespace cache_test
