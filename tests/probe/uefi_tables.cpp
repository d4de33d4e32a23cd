// The EFI system table that "orvik,uefi-system-table" names and the configuration tables
// that the UEFI side published for the kernel: processor state, memory reservation, display
// information, random seed and TPM event log.
#include "arch/register_bits.h"
#include "tests/probe/bytes.h"
#include "tests/probe/check.h"
#include "tests/probe/report.h"
#include "tests/probe/state_facts.h"
#include "tests/probe/uefi_handoff.h"
#include "tests/probe/uefi_records.h"

namespace {

// The GUIDs of the tables published for the kernel. Internal to this file, so that the
// position-independent probe reaches them PC-relative.
constexpr Guid CPU_STATE_TABLE_GUID = {{0xaa, 0xe4, 0x79, 0xef, 0x3d, 0x3c, 0x89, 0x49, 0xb9, 0x02,
                                        0x07, 0xa9, 0x43, 0xe5, 0x50, 0xd2}};
constexpr Guid RESERVATION_TABLE_GUID = {{0xc6, 0xb0, 0x8e, 0x88, 0xde, 0x8e, 0xf5, 0x4f, 0xa8,
                                          0xf0, 0x9a, 0xee, 0x5c, 0xb9, 0x77, 0xc2}};
constexpr Guid DISPLAY_TABLE_GUID = {{0x0a, 0xc2, 0x3f, 0xe0, 0xdc, 0x85, 0x6e, 0x40, 0xb9, 0x0e,
                                      0x4a, 0xb5, 0x02, 0x37, 0x1d, 0x95}};
constexpr Guid SEED_TABLE_GUID = {{0xbc, 0xe5, 0xe1, 0x1c, 0xeb, 0x7c, 0xf2, 0x42, 0x81, 0xe5, 0x8a,
                                   0xad, 0xf1, 0x80, 0xf5, 0x7b}};
constexpr Guid TPM_LOG_TABLE_GUID = {{0xb0, 0x9c, 0x79, 0xb7, 0xa2, 0xec, 0x43, 0x49, 0x96, 0x67,
                                      0x1f, 0xae, 0x07, 0xb7, 0x47, 0xfa}};

// Read from the firmware: EFI_RT_PROPERTIES_TABLE (which runtime services stay usable).
constexpr Guid RT_PROPERTIES_TABLE_GUID = {{0x8a, 0x91, 0x66, 0xeb, 0xef, 0x7e, 0x2a, 0x40, 0x84,
                                            0x2e, 0x93, 0x1d, 0x21, 0xc3, 0x8a, 0xe9}};
constexpr uint32_t RT_PROPERTIES_SUPPORTED = 4;

// A larger count makes the whole list count as bad, so a garbage count does not send find through
// unrelated memory.
constexpr uint32_t MAX_TABLES = 256;
constexpr uint32_t MAX_SEED_LEN = 4096;
constexpr uint32_t MAX_TPM_LOG_LEN = 16 << 20;
constexpr uint64_t FOUR_GIB = 0x100000000ull;
// The CPSR bits that two states are compared by: processor mode and the abort, IRQ and FIQ masks.
// Condition flags stay out, since ordinary instructions change them.
constexpr uint32_t MODE_AND_MASKS = PSR_MODE_MASK | PSR_A_BIT | PSR_I_BIT | PSR_F_BIT;

// The checks that need a system table. When a run asks for one of them and there is no system
// table, check_uefi_tables records a failure instead of returning silently.
constexpr uint32_t TABLE_CHECKS = PROBE_UEFI_SYSTEM_TABLE | PROBE_UEFI_CPU_STATE |
                                  PROBE_UEFI_EXIT_STATE | PROBE_UEFI_RESERVATION |
                                  PROBE_UEFI_DISPLAY | PROBE_UEFI_NO_DISPLAY | PROBE_UEFI_SEED |
                                  PROBE_UEFI_NO_SEED | PROBE_UEFI_TPM_LOG | PROBE_UEFI_NO_TPM_LOG;

bool same_guid(const uint8_t* p, const Guid& guid) {
  for (uint32_t i = 0; i < 16; ++i) {
    if (p[i] != guid.bytes[i]) return false;
  }
  return true;
}

// True for n == 0 as well, so a seed of length 0 counts as all zero.
bool all_zero(const uint8_t* p, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    if (p[i] != 0) return false;
  }
  return true;
}

// entries and count are filled in after check_uefi_tables has bounded the list; until then find
// returns 0. find uses map without a null test, so map must be set first.
struct ConfigTables {
  const uint8_t* entries = nullptr;
  uint32_t count = 0;
  const MemoryMapView* map = nullptr;

  // The table's physical address, or 0 when no entry carries the GUID (the first one wins)
  // or its address lies beyond 4 GiB.
  uint64_t find(const Guid& guid) const {
    for (uint32_t i = 0; i < count; ++i) {
      const uint8_t* e = entries + i * CONFIG_ENTRY_SIZE;
      if (!same_guid(e, guid)) continue;
      const uint64_t table = le32(e + CONFIG_ENTRY_TABLE);
      // With a usable map the entry's pointer may be a virtual one and is translated; otherwise it
      // is taken as physical. Callers treat a result of 0 as a missing table.
      return map->usable ? map->to_physical(table) : table;
    }
    return 0;
  }
};

// Looks the table up with one line for it; for the presence checks of a run, one failure
// when it is missing and present_bits ask for it, or there and absent_bits ask for none.
uint64_t look_up(const ConfigTables& tables, const Guid& guid, const char* name, uint32_t checks,
                 uint32_t present_bits, uint32_t absent_bits, Verdict& verdict) {
  const uint64_t addr = tables.find(guid);
  {
    ReportLine line;
    line.word_fact("uefi_table", name);
    if (addr == 0) {
      line.word_fact("addr", "none");
    } else {
      line.hex64_fact("addr", addr);
    }
  }
  // With both masks 0 the lookup is reported but cannot fail the run. An unwanted table is a
  // failure, yet its address is returned and the caller still reports its contents.
  if (checks & present_bits) expect_word(name, "present", "missing", addr != 0, verdict);
  if (checks & absent_bits) expect_word(name, "absent", "present", addr == 0, verdict);
  return addr;
}

// The table holds four 32-bit words: CPSR and SCTLR at entry, then both at exit. The mode check
// compares the CPSR words with the expected firmware mode, the exit check compares the second one
// with the CPSR captured in state. The SCTLR words are reported but not judged.
void check_cpu_state(const ConfigTables& tables, const ProbeExpectations& expect,
                     const CapturedState& state, OwnedRanges& owned, Verdict& verdict) {
  const uint32_t checks = expect.uefi_checks;
  const uint64_t addr = look_up(tables, CPU_STATE_TABLE_GUID, "cpu_state", checks,
                                PROBE_UEFI_CPU_STATE | PROBE_UEFI_EXIT_STATE, 0, verdict);
  if (addr == 0) return;
  const uint8_t* t = at_address(addr);
  owned.add("cpu_state", addr, addr + CPU_STATE_SIZE);
  const uint32_t entry_cpsr = le32(t);
  const uint32_t exit_cpsr = le32(t + 8);
  ReportLine()
      .hex_fact("cpu_state", entry_cpsr)
      .hex_fact("entry_sctlr", le32(t + 4))
      .hex_fact("exit_cpsr", exit_cpsr)
      .hex_fact("exit_sctlr", le32(t + 12))
      .word_fact("entry_mode", mode_name(entry_cpsr))
      .word_fact("exit_mode", mode_name(exit_cpsr));
  if (checks & PROBE_UEFI_CPU_STATE) {
    // Just the mode field is compared, so a CPSR of 0x600001d3 matches an expected 0x13. An
    // unwritten exit word has mode bits 0 and fails against such a mode.
    const uint32_t mode = expect.firmware_mode & PSR_MODE_MASK;
    expect_word("cpu_state_entry_mode", mode_name(mode), mode_name(entry_cpsr),
                (entry_cpsr & PSR_MODE_MASK) == mode, verdict);
    // The exit words are 0 until they are written after the exit.
    expect_word("cpu_state_exit_mode", mode_name(mode),
                exit_cpsr == 0 ? "unwritten" : mode_name(exit_cpsr),
                (exit_cpsr & PSR_MODE_MASK) == mode, verdict);
  }
  if (checks & PROBE_UEFI_EXIT_STATE) {
    expect_equal("exit_state", exit_cpsr & MODE_AND_MASKS, state.cpsr & MODE_AND_MASKS, verdict);
  }
}

void check_reservation(const ConfigTables& tables, const ProbeExpectations& expect,
                       OwnedRanges& owned, Verdict& verdict) {
  const bool must = (expect.uefi_checks & PROBE_UEFI_RESERVATION) != 0;
  const uint64_t addr = look_up(tables, RESERVATION_TABLE_GUID, "reservation", expect.uefi_checks,
                                PROBE_UEFI_RESERVATION, 0, verdict);
  if (addr == 0) return;
  // The range runs from the first byte to one past the last, as for the other tables, and is
  // recorded whether or not a check was asked for.
  owned.add("reservation", addr, addr + RESERVATION_SIZE);
  const bool zero = all_zero(at_address(addr), RESERVATION_SIZE);
  ReportLine().dec_fact("reservation", RESERVATION_SIZE).word_fact("zero", zero ? "yes" : "no");
  if (must) expect_word("reservation", "16 zero bytes", "non-zero bytes", zero, verdict);
}

void check_display(const ConfigTables& tables, const ProbeExpectations& expect, OwnedRanges& owned,
                   Verdict& verdict) {
  const uint32_t checks = expect.uefi_checks;
  const uint64_t addr = look_up(tables, DISPLAY_TABLE_GUID, "display", checks, PROBE_UEFI_DISPLAY,
                                PROBE_UEFI_NO_DISPLAY, verdict);
  if (addr == 0) return;
  owned.add("display", addr, addr + DISPLAY_SIZE);
  const uint8_t* t = at_address(addr);
  const uint16_t width = le16(t + DISPLAY_WIDTH);
  const uint16_t height = le16(t + DISPLAY_HEIGHT);
  const uint16_t line_bytes = le16(t + DISPLAY_LINE_BYTES);
  const uint32_t fb_size = le32(t + DISPLAY_FB_SIZE);
  const uint32_t caps = le32(t + DISPLAY_CAPS);
  // Four pairs of bytes, for red, green, blue and padding, each printed as first@second: the bytes
  // 8, 16 come out as 8@16.
  const uint8_t* bits = t + DISPLAY_RED_BITS;
  {
    ReportLine line;
    line.hex_fact("display", t[DISPLAY_VIDEO_KIND]).dec_fact("width", width);
    line.dec_fact("height", height).dec_fact("depth", le16(t + DISPLAY_DEPTH));
    line.dec_fact("line_bytes", line_bytes);
    // The high half is widened before the shift, as shifting a 32-bit value by 32 is undefined.
    // Low word 0x80000000 and high word 1 give 0x180000000.
    line.hex64_fact("fb_base",
                    le32(t + DISPLAY_FB_BASE_LO) | (uint64_t{le32(t + DISPLAY_FB_BASE_HI)} << 32));
    line.hex_fact("fb_size", fb_size).dec_fact("pages", le16(t + DISPLAY_PAGE_COUNT));
    line.hex_fact("caps", caps);
    line.key("red").dec(bits[0]).text("@").dec(bits[1]);
    line.key("green").dec(bits[2]).text("@").dec(bits[3]);
    line.key("blue").dec(bits[4]).text("@").dec(bits[5]);
    line.key("pad").dec(bits[6]).text("@").dec(bits[7]);
  }
  if ((checks & PROBE_UEFI_DISPLAY) == 0) return;
  expect_equal("display_kind", DISPLAY_VIDEO_KIND_EFI, t[DISPLAY_VIDEO_KIND], verdict);
  expect_equal("display_width", expect.display_width, width, verdict);
  expect_equal("display_height", expect.display_height, height, verdict);
  // The widening matters: two uint16_t values would multiply as int, which 65535 * 65535
  // overflows, while the product fits in uint32_t. With 4096 bytes per line and 768 lines the size
  // must be 3145728.
  expect_equal("display_fb_size", uint32_t{line_bytes} * height, fb_size, verdict);
  expect_equal("display_pages", 1, le16(t + DISPLAY_PAGE_COUNT), verdict);
  expect_equal("display_caps_bit0", 1, caps & 1, verdict);
}

void check_seed(const ConfigTables& tables, const ProbeExpectations& expect, OwnedRanges& owned,
                Verdict& verdict) {
  const uint32_t checks = expect.uefi_checks;
  const uint64_t addr = look_up(tables, SEED_TABLE_GUID, "seed", checks, PROBE_UEFI_SEED,
                                PROBE_UEFI_NO_SEED, verdict);
  if (addr == 0) return;
  const uint8_t* t = at_address(addr);
  const uint32_t len = le32(t);
  // The length comes from the table itself, so it is bounded before the bytes behind the header
  // are read or the range is computed. A length of 0xfffffff0 would otherwise claim nearly the
  // whole 32-bit address space.
  const bool sane = len <= MAX_SEED_LEN;
  const bool zero = sane && all_zero(t + SEED_HEADER_SIZE, len);
  if (sane) owned.add("seed", addr, addr + SEED_HEADER_SIZE + len);
  ReportLine().dec_fact("seed", len).word_fact("zero", zero ? "yes" : "no");
  if ((checks & PROBE_UEFI_SEED) == 0) return;
  expect_equal("seed_len", expect.seed_len, len, verdict);
  expect_word("seed_bytes", "random", "all zero", !zero, verdict);
}

void check_tpm_log(const ConfigTables& tables, const ProbeExpectations& expect, OwnedRanges& owned,
                   Verdict& verdict) {
  const uint32_t checks = expect.uefi_checks;
  const uint64_t addr = look_up(tables, TPM_LOG_TABLE_GUID, "tpm_log", checks, PROBE_UEFI_TPM_LOG,
                                PROBE_UEFI_NO_TPM_LOG, verdict);
  if (addr == 0) return;
  const uint8_t* t = at_address(addr);
  const uint32_t log_len = le32(t);
  const uint8_t format = t[TPM_LOG_FORMAT];
  const bool sane = log_len <= MAX_TPM_LOG_LEN;
  if (sane) owned.add("tpm_log", addr, addr + TPM_LOG_HEADER_SIZE + log_len);
  // The crypto-agile log opens with the Spec ID header event.
  const uint8_t* first = t + TPM_LOG_START;
  // Fifteen characters and the terminating NUL fill the array exactly. The loop compares all 16
  // bytes, so a longer name with the same start does not match.
  static constexpr char SIGNATURE[16] = "Spec ID Event03";
  // The order matters: && stops before the first read of the log when its length is out of bounds
  // or too short for the header event. spec_id is then false, which also skips the loop below.
  bool spec_id = sane && log_len >= SPEC_ID_MIN_SIZE && le32(first) == 0 &&
                 le32(first + 4) == SPEC_ID_EVENT_TYPE;
  for (uint32_t i = 0; spec_id && i < 16; ++i) {
    spec_id = first[SPEC_ID_SIGNATURE + i] == static_cast<uint8_t>(SIGNATURE[i]);
  }
  ReportLine()
      .dec_fact("tpm_log", log_len)
      .dec_fact("final_events", le32(t + 4))
      .dec_fact("format", format)
      .word_fact("spec_id", spec_id ? "yes" : "no");
  if ((checks & PROBE_UEFI_TPM_LOG) == 0) return;
  expect_equal("tpm_log_format", TPM_LOG_FORMAT_TCG2, format, verdict);
  expect_word("tpm_log_header", "Spec ID Event03", "other", spec_id, verdict);
}

}  // namespace

// Checks the system table, then the bounds of its table list, and only then lets the per-table
// checks follow addresses from it. A bad list ends the function early, while a failure in one
// table's check does not stop the next.
void check_uefi_tables(const UefiChosen& chosen, const MemoryMapView& map,
                       const ProbeExpectations& expect, const CapturedState& state,
                       OwnedRanges& owned, Verdict& verdict) {
  const bool asked = (expect.uefi_checks & TABLE_CHECKS) != 0;
  if (!chosen.has_system_table) {
    if (asked) expect_word("system_table", "present", "missing", false, verdict);
    return;
  }
  const uint64_t systab_addr = chosen.system_table;
  const uint8_t* st = at_address(systab_addr);
  const bool signature_ok = le64(st) == EFI_SYSTEM_TABLE_SIGNATURE;
  ConfigTables tables;
  tables.map = &map;
  // These fields are read before the signature is judged, since the report prints them in the bad
  // case too; tables_ok decides whether config is followed.
  const uint32_t count = le32(st + SYSTAB_TABLE_COUNT);
  const uint32_t config = le32(st + SYSTAB_CONFIGURATION_TABLE);
  const uint32_t runtime = le32(st + SYSTAB_RUNTIME_SERVICES);
  // After SetVirtualAddressMap the system table can hold virtual pointers, so they are translated
  // back through the map. The runtime address is needed just for the report.
  const uint64_t config_phys = map.usable ? map.to_physical(config) : config;
  const uint64_t runtime_phys = map.usable ? map.to_physical(runtime) : runtime;
  // The end of the list is computed in 64 bits, so a list near the top of memory exceeds FOUR_GIB
  // instead of wrapping to a small number. A count of 0 passes.
  const bool tables_ok = signature_ok && count <= MAX_TABLES &&
                         config_phys + uint64_t{count} * CONFIG_ENTRY_SIZE <= FOUR_GIB;
  {
    ReportLine line;
    line.word_fact("uefi_system_table", !signature_ok ? "bad" : tables_ok ? "ok" : "bad-tables");
    line.hex64_fact("addr", systab_addr).hex_fact("revision", le32(st + SYSTAB_REVISION));
    line.dec_fact("tables", count)
        .hex_fact("config", config)
        .hex64_fact("config_phys", config_phys);
    line.hex_fact("runtime_services", runtime).hex64_fact("runtime_phys", runtime_phys);
    // A virtual runtime-services pointer shows that SetVirtualAddressMap took effect.
    line.word_fact("rt_virtual", runtime_phys != runtime ? "yes" : "no");
  }
  if (expect.uefi_checks & PROBE_UEFI_SYSTEM_TABLE) {
    expect_word("system_table_signature", "IBI SYST", "other", signature_ok, verdict);
    // Passes when the signature is bad, so that one fault is recorded by one expectation rather
    // than two.
    expect_word("configuration_tables", "readable", "bad", !signature_ok || tables_ok, verdict);
  }
  if (!tables_ok) {
    // The system table's own expectations have been judged above. This adds a failure when the run
    // also asked for checks that cannot run now and would otherwise look passed.
    if (asked && (expect.uefi_checks & ~PROBE_UEFI_SYSTEM_TABLE & TABLE_CHECKS) != 0) {
      expect_word("kernel_tables", "readable", "no system table", false, verdict);
    }
    return;
  }
  owned.add("system_table", systab_addr, systab_addr + SYSTAB_SIZE);
  owned.add("config_tables", config_phys, config_phys + uint64_t{count} * CONFIG_ENTRY_SIZE);
  tables.entries = at_address(config_phys);
  tables.count = count;

  // What the firmware's runtime-services properties table says, for the run to compare with
  // the runtime map it finds.
  const uint64_t rt_properties =
      look_up(tables, RT_PROPERTIES_TABLE_GUID, "rt_properties", 0, 0, 0, verdict);
  // The lookup above passes no check bits, so firmware without this table does not fail the run.
  if (rt_properties != 0) {
    ReportLine().hex_fact("rt_properties",
                          le32(at_address(rt_properties) + RT_PROPERTIES_SUPPORTED));
  }

  check_cpu_state(tables, expect, state, owned, verdict);
  check_reservation(tables, expect, owned, verdict);
  check_display(tables, expect, owned, verdict);
  check_seed(tables, expect, owned, verdict);
  check_tpm_log(tables, expect, owned, verdict);
}
