// The layer's CP15 accesses, recorded by the monitor and compared with the expected sequences.
//
// The monitor answers the layer's identification reads, so one ARMv7 processor also runs the
// routines that the table selects for earlier processors, for ARMv7 processors without VMSA,
// with other cache-line sizes and with the whole-cache operation offered. Nothing reaches the
// real processor; only the page table is written to memory and checked afterwards.
#include "startup/test/cache_test/monitor.h"

namespace cache_test {
namespace {

// Says how expand turns a step into expected accesses. The first three give one access each; LINES
// and BY_INDEX each stand for a whole loop.
enum class Match : uint8_t {
  EXACT,     // this access with this value
  ANY,       // this access, any value (reads: the monitor chose the value)
  TABLE,     // this write, value = the page-table address
  LINES,     // DCCIMVAC on every line of [start, end), ascending, each once
  BY_INDEX,  // (c7, c14, 2) on entries 63 down to 0 within segments 7 down to 0
};

struct Step {
  uint32_t key;
  // Only EXACT uses the value below; LINES and BY_INDEX ignore the key as well.
  Match match;
  uint32_t value;
};

// R, W and W_TABLE have to be functions: a register name such as CP15_MIDR expands to five
// arguments, which a function-like macro would have taken as one.
constexpr Step R(uint32_t cp, uint32_t opc1, uint32_t crn, uint32_t crm, uint32_t opc2) {
  return {cp_key(cp, opc1, crn, crm, opc2) | KEY_READ, Match::ANY, 0};
}
constexpr Step W(uint32_t cp, uint32_t opc1, uint32_t crn, uint32_t crm, uint32_t opc2,
                 uint32_t value) {
  return {cp_key(cp, opc1, crn, crm, opc2), Match::EXACT, value};
}
// The address is filled in by expand, from the same SEQUENCE_K that the layer is called with.
constexpr Step W_TABLE(uint32_t cp, uint32_t opc1, uint32_t crn, uint32_t crm, uint32_t opc2) {
  return {cp_key(cp, opc1, crn, crm, opc2), Match::TABLE, 0};
}
constexpr Step LINES{0, Match::LINES, 0};
constexpr Step BY_INDEX{0, Match::BY_INDEX, 0};

// SCTLR values. ARMv7 on entry: QEMU's reset value, once with TRE and A set and CP15BEN clear.
constexpr uint32_t S_V7 = 0x00C50078;
constexpr uint32_t S_V7_DIRTY = (S_V7 | SCTLR_TRE | SCTLR_A) & ~SCTLR_CP15BEN;
// Leaves SCTLR.M as it was in s, because the enable without VMSA turns on the caches but not the
// MMU; lists that need M add it themselves.
constexpr uint32_t v7_caches_on(uint32_t s) {
  return (s & ~(SCTLR_TRE | SCTLR_A)) | SCTLR_C | SCTLR_RAO_3_4 | SCTLR_CP15BEN | SCTLR_I |
         SCTLR_RR | SCTLR_U;
}
constexpr uint32_t S_LEGACY = 0x0000007A;  // earlier processors: A set, bits 3 to 6 set
// The value that V6_ENABLE expects to be written before anything else is set up: alignment checks
// off, U on.
constexpr uint32_t S_V6 = (S_LEGACY & ~SCTLR_A) | SCTLR_U;
// TTBCR on entry: EAE, PD1, PD0 and N = 7; the enable keeps PD1 only.
constexpr uint32_t TTBCR_DIRTY = 0x80000037;

// clang-format off
const Step V7_ENABLE[] = {
    R(CP15_MIDR), R(CP15_SCTLR), W(CP15_SCTLR, S_V7_DIRTY | SCTLR_CP15BEN), R(CP15_ID_MMFR0),
    W(CP15_CP15DSB, 0), W(CP15_TLBIALL, 0), R(CP15_SCTLR), R(CP15_TTBCR), W_TABLE(CP15_TTBR0),
    W(CP15_DACR, DACR_DOMAIN0_CLIENT), W(CP15_TTBCR, 0x00000020), W(CP15_CP15ISB, 0),
    W(CP15_SCTLR, v7_caches_on(S_V7_DIRTY) | SCTLR_M), R(CP15_SCTLR), W(CP15_CP15ISB, 0)};
// Without VMSA there must be no TLB operation and no write to TTBR0, DACR or TTBCR. S_V7 already
// has CP15BEN set, so the early SCTLR write of V7_ENABLE is absent too.
const Step V7_ENABLE_NO_VMSA[] = {
    R(CP15_MIDR), R(CP15_SCTLR), R(CP15_ID_MMFR0), W(CP15_CP15DSB, 0), R(CP15_SCTLR),
    W(CP15_CP15ISB, 0), W(CP15_SCTLR, v7_caches_on(S_V7)), R(CP15_SCTLR), W(CP15_CP15ISB, 0)};
// The case enters with M and C set and both must go in a single write, while the instruction cache
// stays on. The TLB and branch predictor are invalidated only after that.
const Step V7_DISABLE[] = {
    R(CP15_MIDR), R(CP15_SCTLR), W(CP15_SCTLR, v7_caches_on(S_V7) & ~SCTLR_C),
    W(CP15_TLBIALL, 0), W(CP15_BPIALL, 0), W(CP15_CP15DSB, 0), W(CP15_CP15ISB, 0)};
// Data lines go out first and the barrier waits for them; only then is the instruction cache
// invalidated, or it could refill with stale code from memory.
const Step V7_CLEAN_LINES[] = {
    R(CP15_MIDR), R(CP15_SCTLR), R(CP15_ID_MMFR1), R(CP15_CTR), LINES,
    W(CP15_CP15DSB, 0), W(CP15_ICIALLU, 0), W(CP15_CP15DSB, 0), W(CP15_CP15ISB, 0)};
// ID_MMFR1 offers the operation, so CTR is not read and one write replaces the line loop.
const Step V7_CLEAN_WHOLE[] = {
    R(CP15_MIDR), R(CP15_SCTLR), R(CP15_ID_MMFR1), W(CP15_DCCIALL, 0),
    W(CP15_CP15DSB, 0), W(CP15_ICIALLU, 0), W(CP15_CP15DSB, 0), W(CP15_CP15ISB, 0)};
// ID_MMFR1 is not even read: deferral is decided first. The case that uses this list offers the
// whole-cache operation to prove that.
const Step V7_CLEAN_DEFERRED[] = {
    R(CP15_MIDR), R(CP15_SCTLR),
    W(CP15_CP15DSB, 0), W(CP15_ICIALLU, 0), W(CP15_CP15DSB, 0), W(CP15_CP15ISB, 0)};
// CP15BEN has to be set before the first barrier, since the CP15 barrier encodings are undefined
// while it is clear.
const Step V7_CLEAN_DEFERRED_BEN_CLEAR[] = {
    R(CP15_MIDR), R(CP15_SCTLR), W(CP15_SCTLR, S_V7_DIRTY | SCTLR_CP15BEN),
    W(CP15_CP15DSB, 0), W(CP15_ICIALLU, 0), W(CP15_CP15DSB, 0), W(CP15_CP15ISB, 0)};

// Protection regions instead of a page table. The caches are invalidated both before and after
// SCTLR goes from 0x7A to 0x7A | 0x102D = 0x107F.
const Step V4_MPU_ENABLE[] = {
    R(CP15_MIDR), W(CP15_PU_DREGION7, 0x3F), W(CP15_PU_IREGION7, 0x3F),
    W(CP15_PU_DCACHEABLE, 0x80), W(CP15_PU_ICACHEABLE, 0x80), W(CP15_PU_WRITE_BUFFER, 0x80),
    W(CP15_PU_IACCESS, 0xC000), W(CP15_PU_DACCESS, 0xC000), W(CP15_CP15DSB, 0),
    W(CP15_ICIALLU, 0), W(CP15_INV_DCACHE, 0), R(CP15_SCTLR), W(CP15_SCTLR, S_LEGACY | 0x102D),
    W(CP15_ICIALLU, 0), W(CP15_INV_DCACHE, 0)};
// 0x7A & ~0xD = 0x72: bits 0, 2 and 3 are cleared, and the caches are invalidated only once they
// are off.
const Step V4_MPU_DISABLE[] = {
    R(CP15_MIDR), R(CP15_SCTLR), W(CP15_SCTLR, S_LEGACY & ~0xDu), W(CP15_CP15DSB, 0),
    W(CP15_INV_DCACHE, 0), W(CP15_ICIALLU, 0)};
// BY_INDEX stands for 8 * 64 = 512 writes, so the log holds 515 entries, within
// MONITOR_LOG_CAPACITY.
const Step V4_MPU_CLEAN[] = {R(CP15_MIDR), BY_INDEX, W(CP15_ICIALLU, 0), W(CP15_CP15DSB, 0)};
// Unlike row 4, no instruction-side region, cacheability or access register is written, and one
// flush operation takes the place of the separate ones.
const Step V3_MPU_ENABLE[] = {
    R(CP15_MIDR), W(CP15_PU_DREGION7, 0x3F), W(CP15_PU_DCACHEABLE, 0x80),
    W(CP15_PU_WRITE_BUFFER, 0x80), W(CP15_PU_DACCESS, 0xC000), W(CP15_FLUSH_CACHE_V3, 0),
    R(CP15_SCTLR), W(CP15_SCTLR, S_LEGACY | 0xD), W(CP15_FLUSH_CACHE_V3, 0)};
const Step V3_MPU_DISABLE[] = {
    R(CP15_MIDR), R(CP15_SCTLR), W(CP15_SCTLR, S_LEGACY & ~0xDu), W(CP15_FLUSH_CACHE_V3, 0)};
const Step V3_MPU_CLEAN[] = {R(CP15_MIDR), W(CP15_FLUSH_CACHE_V3, 0)};
// The TLB is invalidated before the table is installed and again once the MMU is on. SCTLR becomes
// 0x7A | 0x5030 | 0xD = 0x507F.
const Step V4_MMU_ENABLE[] = {
    R(CP15_MIDR), W(CP15_CP15DSB, 0), W(CP15_TLBIALL, 0), R(CP15_SCTLR), W_TABLE(CP15_TTBR0),
    W(CP15_DACR, DACR_ALL_MANAGER), W(CP15_SCTLR, S_LEGACY | 0x5030 | 0xD), R(CP15_SCTLR),
    W(CP15_TLBIALL, 0)};
const Step V6_ENABLE[] = {
    R(CP15_MIDR), R(CP15_SCTLR), W(CP15_SCTLR, S_V6), W(CP15_CP15DSB, 0), W(CP15_TLBIALL, 0),
    R(CP15_SCTLR), W_TABLE(CP15_TTBR0), W(CP15_DACR, DACR_ALL_MANAGER),
    W(CP15_SCTLR, S_V6 | 0x5030 | 0xD), R(CP15_SCTLR), W(CP15_TLBIALL, 0)};
// Differs from V4_MMU_ENABLE in the cache invalidation at the start and in SCTLR, which becomes
// 0x107F, without bit 14.
const Step FA526_ENABLE[] = {
    R(CP15_MIDR), W(CP15_INV_IDCACHE, 0), W(CP15_CP15DSB, 0), W(CP15_TLBIALL, 0),
    R(CP15_SCTLR), W_TABLE(CP15_TTBR0), W(CP15_DACR, DACR_ALL_MANAGER),
    W(CP15_SCTLR, S_LEGACY | 0x1000 | 0xD), R(CP15_SCTLR), W(CP15_TLBIALL, 0)};
// Shared by rows 5, 12 and 16; a change made for one of them needs a list of its own.
const Step V4_MMU_DISABLE[] = {
    R(CP15_MIDR), R(CP15_SCTLR), W(CP15_SCTLR, S_LEGACY & ~0xDu), W(CP15_INV_IDCACHE, 0),
    W(CP15_TLBIALL, 0)};
// With dirty_tests at 2 the first two reads return 0 and the third returns the Z bit, which must
// end the loop: three reads, no more.
const Step TEST_LOOP_CLEAN[] = {  // the monitor reports "not clean" twice
    R(CP15_MIDR), R(CP15_TEST_CLEAN_INV_D), R(CP15_TEST_CLEAN_INV_D),
    R(CP15_TEST_CLEAN_INV_D), W(CP15_ICIALLU, 0), W(CP15_CP15DSB, 0)};
const Step V6_CLEAN[] = {
    R(CP15_MIDR), W(CP15_DCCIALL, 0), W(CP15_ICIALLU, 0), W(CP15_UCCIALL, 0),
    W(CP15_CP15DSB, 0)};
// Row 16 still invalidates the instruction cache when deferred; the other earlier rows tried with
// a deferred clean stop after reading MIDR.
const Step V6_CLEAN_DEFERRED[] = {R(CP15_MIDR), W(CP15_ICIALLU, 0), W(CP15_CP15DSB, 0)};
const Step FA526_CLEAN[] = {
    R(CP15_MIDR), W(CP15_DCCIALL, 0), W(CP15_ICIALLU, 0), W(CP15_CP15DSB, 0)};
// Ordinary loads do not trap, so cleaning by reading memory leaves only these CP15 accesses in the
// log. The list is the same with and without a cache type register.
const Step BY_READING_CLEAN[] = {
    R(CP15_MIDR), R(CP15_CTR), W(CP15_ICIALLU, 0), W(CP15_INV_DCACHE, 0), W(CP15_CP15DSB, 0)};
const Step MIDR_ONLY[] = {R(CP15_MIDR)};  // a return slot
// clang-format on

enum Tweak : uint32_t {
  // The values are single bits, so a case can combine them. virtual_regs applies OLD_CTR after
  // NO_CTR, so with both set the old format wins.
  NO_VMSA = 1,       // ID_MMFR0 bits 3:0 = 0
  WHOLE_CACHE = 2,   // ID_MMFR1 bits 19:16 = 1
  NO_CTR = 4,        // CTR reads as MIDR (no cache type register)
  OLD_CTR = 8,       // CTR in the ARMv4/v5 format: 32 KiB data cache, 32-byte lines
  DIRTY_TWICE = 16,  // the test-clean operation reports "not clean" twice
};

struct SequenceCase {
  const char* name;
  uint32_t midr;    // 0: the processor's own
  uint32_t method;  // CACHE_METHOD_ENABLE, _DISABLE or _CLEAN
  uint32_t deferred;
  uint32_t sctlr;  // virtual SCTLR on entry
  uint32_t tweaks;
  uint32_t table_attr;  // enable: the page table's attribute; 0: the table must stay untouched
  const Step* steps;
  uint32_t step_count;
};

// Gives two initializers or arguments, pointer and count. It needs the array itself; sizeof on a
// pointer would yield a wrong count.
#define STEPS(a) a, sizeof(a) / sizeof(a[0])
constexpr uint32_t E = CACHE_METHOD_ENABLE, D = CACHE_METHOD_DISABLE, C = CACHE_METHOD_CLEAN;
constexpr uint32_t MIDR_V4_MPU = 0x41059461, MIDR_V3_MPU = 0x41807400, MIDR_ARM926 = 0x41069265,
                   MIDR_ARM1136 = 0x4117B363, MIDR_FA526 = 0x66015261, MIDR_STRONGARM = 0x4401A110,
                   MIDR_ROW2 = 0x41807202, MIDR_UNKNOWN = 0x12345670;

// Each case starts from fresh virtual registers, so the order does not matter. Only enable cases
// look at the page table afterwards, and for them a zero table_attr is a demand that nothing was
// written there.
const SequenceCase SEQUENCE_CASES[] = {
    {"ARMv7 enable, CP15BEN, TRE and A as a boot loader may leave them", 0, E, 0, S_V7_DIRTY, 0,
     SECTION_ATTR_V7, STEPS(V7_ENABLE)},
    {"ARMv7 enable without VMSA: caches only, no table", 0, E, 0, S_V7, NO_VMSA, 0,
     STEPS(V7_ENABLE_NO_VMSA)},
    {"ARMv7 disable", 0, D, 0, v7_caches_on(S_V7) | SCTLR_M, 0, 0, STEPS(V7_DISABLE)},
    {"ARMv7 clean, deferred, CP15BEN clear", 0, C, 1, S_V7_DIRTY, 0, 0,
     STEPS(V7_CLEAN_DEFERRED_BEN_CLEAR)},
    {"ARMv7 clean, whole-cache operation offered", 0, C, 0, S_V7, WHOLE_CACHE, 0,
     STEPS(V7_CLEAN_WHOLE)},
    {"ARMv7 clean, deferred, whole-cache operation offered", 0, C, 1, S_V7, WHOLE_CACHE, 0,
     STEPS(V7_CLEAN_DEFERRED)},
    {"row 4 enable", MIDR_V4_MPU, E, 0, S_LEGACY, 0, 0, STEPS(V4_MPU_ENABLE)},
    {"row 4 disable", MIDR_V4_MPU, D, 0, S_LEGACY, 0, 0, STEPS(V4_MPU_DISABLE)},
    {"row 4 clean", MIDR_V4_MPU, C, 0, S_LEGACY, 0, 0, STEPS(V4_MPU_CLEAN)},
    {"row 4 clean, deferred", MIDR_V4_MPU, C, 1, S_LEGACY, 0, 0, STEPS(MIDR_ONLY)},
    {"row 3 enable", MIDR_V3_MPU, E, 0, S_LEGACY, 0, 0, STEPS(V3_MPU_ENABLE)},
    {"row 3 disable", MIDR_V3_MPU, D, 0, S_LEGACY, 0, 0, STEPS(V3_MPU_DISABLE)},
    {"row 3 clean", MIDR_V3_MPU, C, 0, S_LEGACY, 0, 0, STEPS(V3_MPU_CLEAN)},
    {"row 3 clean, deferred", MIDR_V3_MPU, C, 1, S_LEGACY, 0, 0, STEPS(MIDR_ONLY)},
    {"row 5 enable", MIDR_ARM926, E, 0, S_LEGACY, 0, SECTION_ATTR_LEGACY, STEPS(V4_MMU_ENABLE)},
    {"row 5 disable", MIDR_ARM926, D, 0, S_LEGACY, 0, 0, STEPS(V4_MMU_DISABLE)},
    {"row 5 clean", MIDR_ARM926, C, 0, S_LEGACY, DIRTY_TWICE, 0, STEPS(TEST_LOOP_CLEAN)},
    {"row 5 clean, deferred", MIDR_ARM926, C, 1, S_LEGACY, DIRTY_TWICE, 0, STEPS(MIDR_ONLY)},
    {"row 16 enable", MIDR_ARM1136, E, 0, S_LEGACY, 0, SECTION_ATTR_LEGACY, STEPS(V6_ENABLE)},
    {"row 16 disable", MIDR_ARM1136, D, 0, S_LEGACY, 0, 0, STEPS(V4_MMU_DISABLE)},
    {"row 16 clean", MIDR_ARM1136, C, 0, S_LEGACY, 0, 0, STEPS(V6_CLEAN)},
    {"row 16 clean, deferred", MIDR_ARM1136, C, 1, S_LEGACY, 0, 0, STEPS(V6_CLEAN_DEFERRED)},
    {"row 12 enable", MIDR_FA526, E, 0, S_LEGACY, 0, SECTION_ATTR_LEGACY, STEPS(FA526_ENABLE)},
    {"row 12 disable", MIDR_FA526, D, 0, S_LEGACY, 0, 0, STEPS(V4_MMU_DISABLE)},
    {"row 12 clean", MIDR_FA526, C, 0, S_LEGACY, 0, 0, STEPS(FA526_CLEAN)},
    {"row 12 clean, deferred", MIDR_FA526, C, 1, S_LEGACY, 0, 0, STEPS(MIDR_ONLY)},
    {"row 7 enable", MIDR_STRONGARM, E, 0, S_LEGACY, 0, SECTION_ATTR_LEGACY, STEPS(V4_MMU_ENABLE)},
    {"row 7 clean, no cache type register", MIDR_STRONGARM, C, 0, S_LEGACY, NO_CTR, 0,
     STEPS(BY_READING_CLEAN)},
    {"row 7 clean, cache type register", MIDR_STRONGARM, C, 0, S_LEGACY, OLD_CTR, 0,
     STEPS(BY_READING_CLEAN)},
    {"row 7 clean, deferred", MIDR_STRONGARM, C, 1, S_LEGACY, 0, 0, STEPS(MIDR_ONLY)},
    {"row 2 clean: return slot", MIDR_ROW2, C, 0, S_LEGACY, 0, 0, STEPS(MIDR_ONLY)},
    {"row 18 enable: return slot", MIDR_UNKNOWN, E, 0, S_LEGACY, 0, 0, STEPS(MIDR_ONLY)},
    {"row 18 disable: return slot", MIDR_UNKNOWN, D, 0, S_LEGACY, 0, 0, STEPS(MIDR_ONLY)},
    {"row 18 clean: return slot", MIDR_UNKNOWN, C, 0, S_LEGACY, 0, 0, STEPS(MIDR_ONLY)},
};

// Ranges for the line loop, each with every cache-line size.
struct Range {
  uint32_t start;
  // Exclusive; 0 means the end of the address space, 4 GiB.
  uint32_t end;
};
const Range LINE_RANGES[] = {
    {0x40010001, 0x40010002},  // one byte
    {0x4001003F, 0x40010041},  // two bytes across a 64-byte boundary
    {0x40010040, 0x40010080},  // exactly one 64-byte line
    {0x7FFFFFC1, 0x80000041},  // across 2 GiB
    {0xFFFFFF01, 0x00000000},  // up to the top of the address space: stops there
    {0x00000000, 0x00000040},  // from address 0
    {0x40108000, 0x40109001},  // 4 KiB and one byte
};
// The line is 4 << DminLine bytes: 2 gives 16, 5 gives 128.
const uint32_t DMIN_LINES[] = {2, 3, 4, 5};  // CTR.DminLine: 16- to 128-byte lines

constexpr uint32_t SEQUENCE_K = 0x40108000;
constexpr uint32_t OLD_FORMAT_CTR = 0x0D172172;

// The expected accesses, expanded into a flat list.
struct Expected {
  uint32_t key;
  uint32_t value;
  bool any_value;
};
// A single list that every expand call overwrites, so compare has to run before the next one. The
// extra slot holds the first access that a completely full log would lack.
Expected expected[MONITOR_LOG_CAPACITY + 1];

// Returns the full count even if the list had no room for everything, so that a length mismatch
// still shows.
uint32_t expand(const Step* steps, uint32_t step_count, uint32_t start, uint32_t end,
                uint32_t line) {
  uint32_t n = 0;
  auto add = [&n](uint32_t key, uint32_t value, bool any) {
    if (n < MONITOR_LOG_CAPACITY + 1) {
      expected[n] = {key, value, any};
    }
    ++n;
  };
  for (uint32_t i = 0; i < step_count; ++i) {
    const Step& s = steps[i];
    switch (s.match) {
      case Match::EXACT: add(s.key, s.value, false); break;
      case Match::ANY: add(s.key, 0, true); break;
      case Match::TABLE: add(s.key, page_table_address(SEQUENCE_K), false); break;
      case Match::LINES: {
        // Stepping back one byte first keeps an end on a line boundary from adding a line: with
        // 64-byte lines, 0x40010080 gives 0x40010040. An end of 0 is taken as 2^32, giving
        // 0xFFFFFFC0.
        const uint64_t last = (uint64_t{end == 0 ? 0x100000000ull : end} - 1) & ~uint64_t{line - 1};
        // The counter needs 64 bits: after 0xFFFFFFC0 it reaches 0x100000000 and the loop ends,
        // where 32 bits would wrap to 0 and go on for ever.
        for (uint64_t a = start & ~(line - 1); a <= last; a += line) {
          add(cp_key(CP15_DCCIMVAC), static_cast<uint32_t>(a), false);
        }
        break;
      }
      case Match::BY_INDEX:
        // The test comes before the decrement, so the body sees 7 down to 0 although the type is
        // unsigned.
        for (uint32_t segment = 8; segment-- > 0;) {
          for (uint32_t entry = 64; entry-- > 0;) {
            // The first value is 63 << 26 | 7 << 5 = 0xFC0000E0, the last 0.
            add(cp_key(CP15_DCCISW), (entry << 26) | (segment << 5), false);
          }
        }
        break;
    }
  }
  return n;
}

void put_log(uint32_t logged) {
  // A cap, as a clean by index alone logs over 500 accesses.
  const uint32_t shown = logged < 40 ? logged : 40;
  for (uint32_t i = 0; i < shown; ++i) {
    put("    ");
    put_access(monitor_entry(i).key, monitor_entry(i).value);
    put("\n");
  }
  if (shown < logged) {
    put("    ...\n");
  }
}

// Compares the log with the expansion; on a difference prints the first one and the log.
void compare(const char* name, uint32_t logged, uint32_t want) {
  // The first index that only one list has, or want if the lengths agree. With 5 logged and 7
  // wanted it is 5, the first missing access; with 9 logged it is 7, and "no more" is printed.
  uint32_t wrong = logged == want ? want : (logged < want ? logged : want);
  for (uint32_t i = 0; i < logged && i < want; ++i) {
    const LogEntry& got = monitor_entry(i);
    if (got.key != expected[i].key || (!expected[i].any_value && got.value != expected[i].value)) {
      wrong = i;
      break;
    }
  }
  // Equal lengths are not enough: wrong still equals want only if the loop found no difference.
  if (logged == want && wrong == want) {
    return;
  }
  put("  sequence of \"");
  put(name);
  put("\" differs at access ");
  put_hex(wrong);
  put(", wanted ");
  if (wrong < want && expected[wrong].any_value) {
    put_access(expected[wrong].key, 0);
    put(" (any value)");
  } else if (wrong < want) {
    put_access(expected[wrong].key, expected[wrong].value);
  } else {
    put("no more");
  }
  put("; the log:\n");
  put_log(logged);
  // The two counts may be equal here, when only a key or value differs.
  fail("recorded accesses (count)", logged, want);
}

VirtualRegs virtual_regs(uint32_t midr, uint32_t sctlr, uint32_t tweaks) {
  // Has to run while nothing is trapped, since these reads are meant to reach the real processor.
  // The whole-cache field of ID_MMFR1 is cleared so that a clean goes line by line unless
  // WHOLE_CACHE asks otherwise.
  VirtualRegs regs = {midr != 0 ? midr : read_midr(),
                      read_ctr(),
                      read_id_mmfr0(),
                      read_id_mmfr1() & ~0x000F0000u,
                      sctlr,
                      0,
                      TTBCR_DIRTY,
                      0x55555555,
                      0};
  if (tweaks & NO_VMSA) regs.id_mmfr0 &= ~0xFu;
  if (tweaks & WHOLE_CACHE) regs.id_mmfr1 |= 0x00010000;
  // Copies the virtual MIDR, which may be a made-up one, not the processor's own.
  if (tweaks & NO_CTR) regs.ctr = regs.midr;
  if (tweaks & OLD_CTR) regs.ctr = OLD_FORMAT_CTR;
  if (tweaks & DIRTY_TWICE) regs.dirty_tests = 2;
  return regs;
}

uint32_t method_entry(uint32_t method) {
  const Layer layer = linked_layer();
  return method == E ? layer.enable : method == D ? layer.disable : layer.clean_range;
}

void run_case(const SequenceCase& c) {
  const uint32_t table = page_table_address(SEQUENCE_K);
  // Painted before recording, so that a stray write by the layer shows up in the checks below.
  if (c.method == E) {
    paint_around_table(table);
  }
  // The clean range of the fixed cases: a few lines of this program.
  const uint32_t start = addr(__cache_layer_start) + 1;
  const uint32_t end = addr(__cache_layer_start) + 0x81;
  monitor_record(virtual_regs(c.midr, c.sctlr, c.tweaks));
  call(method_entry(c.method), "registers kept (recorded run)", SEQUENCE_K, c.deferred, start, end);
  // Trapping must end before anything else reads CP15, such as virtual_regs for the next case.
  const uint32_t logged = monitor_stop();
  // No list among the fixed cases contains LINES, so the range and the line size of 64 do not
  // affect the expansion.
  compare(c.name, logged, expand(c.steps, c.step_count, start, end, 64));
  if (c.method == E) {
    if (c.table_attr != 0) {
      check_page_table(SEQUENCE_K, linked_layer().builder, c.table_attr);
    } else {
      check_table_untouched(table);
    }
  }
}

void run_line_case(uint32_t dmin_line, const Range& r) {
  VirtualRegs regs = virtual_regs(0, S_V7, 0);
  // Only bits 19 to 16 change; the rest of CTR stays as the processor reports it.
  regs.ctr = (regs.ctr & ~0x000F0000u) | (dmin_line << 16);
  monitor_record(regs);
  call(linked_layer().clean_range, "registers kept (recorded clean)", SEQUENCE_K, 0, r.start,
       r.end);
  const uint32_t logged = monitor_stop();
  // The two bytes at 0x4001003F touch two lines of 16 bytes, 0x40010030 and 0x40010040, but a
  // single one of 128.
  const uint32_t want = expand(STEPS(V7_CLEAN_LINES), r.start, r.end, 4u << dmin_line);
  // All 28 line runs share this name; the addresses in the printed log tell them apart.
  compare("ARMv7 clean by line", logged, want);
}

}  // namespace

// Needs the monitor installed, which cache_test_main checks before calling. It runs ahead of the
// map checks, and as its accesses are emulated, they still find the processor's real MMU and cache
// settings unchanged.
void run_sequence_checks() {
  put("case: recorded sequences\n");
  for (const SequenceCase& c : SEQUENCE_CASES) {
    run_case(c);
  }
  put("case: recorded line loops\n");
  for (uint32_t dmin_line : DMIN_LINES) {
    for (const Range& r : LINE_RANGES) {
      run_line_case(dmin_line, r);
    }
  }
}

}  // namespace cache_test
