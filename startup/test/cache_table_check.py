#!/usr/bin/env python3
"""Checks the processor-type table and the layout of the cache and MMU layer in a linked ELF.

Usage: cache_table_check.py ELF

Reads the ELF itself (32-bit little-endian ARM, section headers and .symtab) and checks:
- CpuCacheMethodTable: 19 rows of 20 bytes directly after cache_method_dispatch, each row's
  match and mask, each method slot a branch to the routine named for that row or a return;
- a model of the dispatch scan, run over the table words read from the ELF, selects the
  expected row for a set of MIDR values;
- the layer's routines lie in the order the start-up code relies on (enable routines,
  dispatch and table, disable routines, clean routines), and mmu_enable_tail's SCTLR write,
  read-back and return share one 32-byte block;
and prints the size of the layer. Exits 1 on any failed check.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests",
                                "system"))
from elf_file import Elf  # noqa: E402

RET = "return"

# row: (match, mask, enable, disable, clean)
EXPECTED_ROWS = [
    (0x41000000, 0xFF00F000, RET, RET, RET),
    (0x41007000, 0xFFF8FE00, RET, RET, RET),
    (0x41807200, 0xFFFFFF00, "caches_enable_v4_mmu", "caches_disable_v4_mmu", RET),
    (0x41007400, 0xFF00FF00, "caches_enable_v3_mpu", "caches_disable_v3_mpu", "caches_clean_v3_mpu"),
    (0x41009400, 0xFF00FF00, "caches_enable_v4_mpu", "caches_disable_v4_mpu", "caches_clean_v4_mpu"),
    (0x41069260, 0xFF0FFFF0, "caches_enable_v4_mmu", "caches_disable_v4_mmu", "caches_clean_test_loop"),
    (0x00007000, 0x0000F000, RET, RET, RET),
    (0x4401A100, 0xFFFFFFE0, "caches_enable_v4_mmu", "caches_disable_v4_mmu", "caches_clean_by_reading"),
    (0x6901B110, 0xFFFFFFF0, "caches_enable_v4_mmu", "caches_disable_v4_mmu", "caches_clean_by_reading"),
    (0x56056900, 0xFFFFFF00, "caches_enable_v4_mmu", "caches_disable_v4_mmu", "caches_clean_by_reading"),
    (0x56158000, 0xFFFFF000, "caches_enable_v4_mmu", "caches_disable_v4_mmu", "caches_clean_test_loop"),
    (0x56050000, 0xFF0F0000, "caches_enable_v4_mmu", "caches_disable_v4_mmu", "caches_clean_test_loop"),
    (0x66015261, 0xFF01FFF1, "caches_enable_fa526", "caches_disable_v4_mmu", "caches_clean_fa526"),
    (0x00020000, 0x000F0000, "caches_enable_v4_mmu", "caches_disable_v4_mmu", "caches_clean_by_reading"),
    (0x00050000, 0x000F0000, "caches_enable_v4_mmu", "caches_disable_v4_mmu", "caches_clean_by_reading"),
    (0x00060000, 0x000F0000, "caches_enable_v4_mmu", "caches_disable_v4_mmu", "caches_clean_test_loop"),
    (0x0007B000, 0x000FF000, "caches_enable_v6", "caches_disable_v4_mmu", "caches_clean_v6"),
    (0x000F0000, 0x000F0000, "caches_enable_v7", "caches_disable_v7", "caches_clean_v7"),
    (0x00000000, 0x00000000, RET, RET, RET),
]
ROW_SIZE = 20
SLOT_NAMES = ("enable", "disable", "clean")

# MIDR value, row the scan must select, what it is
MIDR_CASES = [
    (0x412FC0F1, 17, "Cortex-A15 r2p1"),
    (0x414FC0F0, 17, "Cortex-A15 r4p0 (QEMU)"),
    (0x410FC075, 17, "Cortex-A7 r0p5"),
    (0x413FC090, 17, "Cortex-A9 r3p0"),
    (0x410FB767, 17, "ARM1176 (CPUID scheme)"),
    (0x510F04D0, 17, "unknown implementer 0x51, architecture 0xF"),
    (0x41069265, 5, "ARM926EJ-S"),
    (0x4117B363, 16, "ARM1136 r1p3"),
    (0x4107B362, 16, "ARM1136 r0p2"),
    (0x4401A100, 7, "StrongARM 0x4401A100"),
    (0x4401A110, 7, "StrongARM 0x4401A110"),
    (0x4401A11F, 7, "StrongARM 0x4401A11F"),
    (0x6901B119, 8, "StrongARM-1110"),
    (0x41560600, 0, "implementer 0x41, part bits 15:12 = 0"),
    (0x41007100, 1, "implementer 0x41, part 0x710"),
    (0x41807202, 2, "implementer 0x41, variant 8, part 0x720"),
    (0x41807400, 3, "implementer 0x41, part 0x740"),
    (0x41059461, 4, "implementer 0x41, part 0x946"),
    (0x44007000, 6, "implementer 0x44, part bits 15:12 = 7"),
    (0x56056930, 9, "implementer 0x56, part 0x693"),
    (0x56158100, 10, "implementer 0x56, variant 1, part 0x810"),
    (0x56251311, 11, "implementer 0x56, architecture 5, part 0x131"),
    (0x66015261, 12, "FA526"),
    (0x41129200, 13, "implementer 0x41, architecture 2, part 0x920"),
    (0x69052100, 14, "implementer 0x69, architecture 5"),
    (0x41069200, 15, "implementer 0x41, architecture 6, part 0x920"),
    (0x12345670, 18, "unknown implementer 0x12, architecture 4"),
    (0x00000000, 18, "all zero"),
]

# The order of the layer in the image: every routine of a group lies below every routine of
# the next group.
LAYOUT_GROUPS = [
    ["caches_enable", "caches_enable_v7", "build_identity_page_table", "caches_enable_v4_mpu",
     "caches_enable_v3_mpu", "caches_enable_v6", "caches_enable_v4_mmu", "caches_enable_fa526",
     "mmu_enable_tail"],
    ["cache_method_dispatch"],
    ["CpuCacheMethodTable"],
    ["caches_disable", "caches_disable_v7", "caches_disable_v4_mpu", "caches_disable_v3_mpu",
     "caches_disable_v4_mmu"],
    ["caches_clean_range", "caches_clean_v7", "caches_clean_v4_mpu", "caches_clean_fa526",
     "caches_clean_v6", "caches_clean_test_loop", "caches_clean_by_reading",
     "caches_clean_v3_mpu"],
]

ARM_RETURNS = {0xE1A0F00E: "mov pc, lr", 0xE12FFF1E: "bx lr"}
SCTLR_WRITE = (0x0FFF0FFF, 0x0E010F10)  # mcr p15, 0, Rt, c1, c0, 0 (any condition, any Rt)


def branch_target(word, address):
    """Target of an unconditional ARM B at address, or None for any other instruction."""
    if word & 0xFF000000 != 0xEA000000:
        return None
    offset = word & 0x00FFFFFF
    if offset & 0x00800000:
        offset -= 0x01000000
    return (address + 8 + 4 * offset) & 0xFFFFFFFF


def select_row(table_words, midr):
    """The dispatch scan: first row with ((match ^ MIDR) & mask) == 0; None if none does."""
    for row in range(len(table_words) // 5):
        match, mask = table_words[5 * row], table_words[5 * row + 1]
        if (match ^ midr) & mask == 0:
            return row
    return None


class Checks:
    def __init__(self):
        self.failures = 0

    def expect(self, ok, message):
        if not ok:
            self.failures += 1
            print("FAIL " + message)
        return ok


def slot_meaning(elf, word, address):
    if word in ARM_RETURNS:
        return [RET]
    target = branch_target(word, address)
    if target is None:
        return ["instruction 0x%08x" % word]
    return elf.functions_at(target) or ["branch to 0x%08x (no routine there)" % target]


def check_table(elf, checks):
    table, table_size = elf.symbol("CpuCacheMethodTable")
    dispatch, dispatch_size = elf.symbol("cache_method_dispatch")
    checks.expect(table_size == len(EXPECTED_ROWS) * ROW_SIZE,
                  "CpuCacheMethodTable is %d bytes, want %d rows of %d" %
                  (table_size, len(EXPECTED_ROWS), ROW_SIZE))
    checks.expect(table == dispatch + dispatch_size,
                  "CpuCacheMethodTable at 0x%08x, not directly after cache_method_dispatch "
                  "(0x%08x + %d)" % (table, dispatch, dispatch_size))
    words = elf.words(table, 5 * len(EXPECTED_ROWS))
    for row, expected in enumerate(EXPECTED_ROWS):
        match, mask = words[5 * row], words[5 * row + 1]
        checks.expect((match, mask) == expected[:2],
                      "row %d: match 0x%08x mask 0x%08x, want 0x%08x 0x%08x" %
                      ((row, match, mask) + expected[:2]))
        for slot, (slot_name, want) in enumerate(zip(SLOT_NAMES, expected[2:])):
            address = table + ROW_SIZE * row + 8 + 4 * slot
            got = slot_meaning(elf, words[5 * row + 2 + slot], address)
            checks.expect(want in got, "row %d %s slot: %s, want %s" %
                          (row, slot_name, " / ".join(got), want))
    return words


def check_scan(words, checks):
    for midr, want, what in MIDR_CASES:
        got = select_row(words, midr)
        checks.expect(got == want, "MIDR 0x%08x (%s) selects row %s, want %d" %
                      (midr, what, got, want))


def check_layout(elf, checks):
    spans = []
    for group in LAYOUT_GROUPS:
        addresses = [elf.symbol(name) for name in group]
        spans.append((min(a for a, _ in addresses), max(a + s for a, s in addresses), group))
    for (_, low_end, low), (high_start, _, high) in zip(spans, spans[1:]):
        checks.expect(low_end <= high_start, "%s ... end at 0x%08x, above the start of %s ... "
                      "at 0x%08x" % (low[0], low_end, high[0], high_start))
    tail, tail_size = elf.symbol("mmu_enable_tail")
    code = elf.words(tail, tail_size // 4)
    writes = [tail + 4 * i for i, w in enumerate(code) if w & SCTLR_WRITE[0] == SCTLR_WRITE[1]]
    if checks.expect(len(writes) == 1, "mmu_enable_tail: %d SCTLR writes, want 1" % len(writes)):
        write = writes[0]
        checks.expect(write % 32 <= 32 - 12 and write + 12 <= tail + tail_size,
                      "mmu_enable_tail: SCTLR write at 0x%08x, the read-back and return do not "
                      "share its 32-byte block" % write)
    start, end = spans[0][0], spans[-1][1]
    print("cache layer: %d bytes (0x%08x-0x%08x), table %d bytes" %
          (end - start, start, end, len(EXPECTED_ROWS) * ROW_SIZE))


def main(argv):
    if len(argv) != 2:
        print(__doc__)
        return 2
    elf = Elf(argv[1])
    checks = Checks()
    words = check_table(elf, checks)
    check_scan(words, checks)
    check_layout(elf, checks)
    if checks.failures:
        print("cache_table_check: %d failed checks in %s" % (checks.failures, argv[1]))
        return 1
    print("cache_table_check: %d rows, %d MIDR values, layout: passed" %
          (len(EXPECTED_ROWS), len(MIDR_CASES)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
