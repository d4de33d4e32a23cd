// /chosen of the tree that the UEFI side rebuilt: the system table, the final memory map's
// four properties (written in place after the tree was packed: none may still hold the
// all-ones placeholder), "bootargs" and the initrd range.
#include "tests/probe/bytes.h"
#include "tests/probe/check.h"
#include "tests/probe/digest.h"
#include "tests/probe/report.h"
#include "tests/probe/uart.h"
#include "tests/probe/uefi_handoff.h"

namespace {

// Reads the /chosen node, reports what it holds and compares it with what the run expects.
// check_uefi_chosen looks the node up once and hands its offset to the bootargs and initrd
// helpers. A missing node has offset -1, for which tree_property gives an empty result, so the
// later steps need no special case. Facts are reported whether or not a check was asked for; the
// bits of expect.uefi_checks decide which of them are held against the verdict. The has_ flags of
// the returned UefiChosen tell the caller which values it may use.
constexpr uint32_t BOOTARGS_SHOWN = 160;

// Starting from all ones and complementing the result is the usual CRC-32 convention; dropping
// either step changes the CRCs that are reported and compared.
uint32_t crc32_of(const uint8_t* data, uint32_t size) {
  return ~crc32_update(0xFFFFFFFF, data, size);
}

// The word a failed property check reports as what it found.
const char* property_state(const TreeProperty& prop, bool right_size) {
  // Meaningful only for a check that failed: a property of the right size can fail only by holding
  // all ones, but a good value would be called a placeholder here too.
  if (prop.value == nullptr) return "missing";
  return right_size ? "placeholder" : "wrong-length";
}

struct MapProperty {
  const char* name;
  uint32_t length;  // 8 for the address, 4 for the others
};

// A switch, not a table of pointers: the probe's link holds no relocations.
MapProperty map_property(uint32_t i) {
  switch (i) {
    case 0: return {"orvik,uefi-mmap-start", 8};
    case 1: return {"orvik,uefi-mmap-size", 4};
    case 2: return {"orvik,uefi-mmap-desc-size", 4};
    default: return {"orvik,uefi-mmap-desc-ver", 4};
  }
}

void report_bootargs_text(const uint8_t* text, uint32_t len) {
  ReportLine line;
  line.key("bootargs_text");
  for (uint32_t i = 0; i < len && i < BOOTARGS_SHOWN; ++i) {
    const uint8_t c = text[i];
    // Control bytes, line breaks among them, and bytes from 0x7F up become dots, so the text
    // cannot split the report line.
    uart_putc(c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '.');
  }
}

void check_bootargs(const TreeView& tree, int32_t chosen, const ProbeExpectations& expect,
                    Verdict& verdict) {
  const TreeProperty prop = tree_property(tree, chosen, "bootargs");
  const bool terminated =
      prop.value != nullptr && prop.length > 0 && prop.value[prop.length - 1] == 0;
  // Length and CRC leave out the final NUL: "ro" stored in 3 bytes counts as 2. An empty property
  // has a value pointer but length 0, so it is unterminated, not missing.
  const uint32_t len = terminated ? prop.length - 1 : prop.length;
  const uint32_t crc = prop.value != nullptr ? crc32_of(prop.value, len) : 0;
  {
    ReportLine line;
    line.word_fact("bootargs", prop.value == nullptr ? "none" : terminated ? "ok" : "unterminated");
    if (prop.value != nullptr) line.dec_fact("len", len).hex_fact("crc32", crc);
  }
  if (prop.value != nullptr) report_bootargs_text(prop.value, len);

  if ((expect.uefi_checks & PROBE_UEFI_BOOTARGS) == 0) return;
  // An expected length of 0 means that the property must not exist at all; one that holds just a
  // NUL fails.
  if (expect.bootargs_len == 0) {
    expect_word("bootargs", "absent", "present", prop.value == nullptr, verdict);
    return;
  }
  if (prop.value == nullptr || !terminated) {
    expect_word("bootargs", "present", prop.value == nullptr ? "missing" : "unterminated", false,
                verdict);
    return;
  }
  expect_equal("bootargs_len", expect.bootargs_len, len, verdict);
  expect_equal("bootargs_crc32", expect.bootargs_crc, crc, verdict);
}

void check_initrd(const TreeView& tree, int32_t chosen, const ProbeExpectations& expect,
                  UefiChosen& out, Verdict& verdict) {
  const TreeProperty start_prop = tree_property(tree, chosen, "orvik,initrd-start");
  const TreeProperty end_prop = tree_property(tree, chosen, "orvik,initrd-end");
  const bool any = start_prop.value != nullptr || end_prop.value != nullptr;
  uint64_t start = 0;
  uint64_t end = 0;
  // Each property must be exactly 8 bytes long. The && stops at the first bad one, so end stays 0
  // when start cannot be read.
  const bool both = tree_property_u64(start_prop, &start) && tree_property_u64(end_prop, &end);
  // start <= end is tested before the subtraction, which could otherwise wrap. end is exclusive,
  // so exactly 4 GiB is allowed, and start == end passes as an empty initrd.
  const bool sane =
      both && start <= end && end <= 0x100000000ull && end - start <= PROBE_IMAGE_MAX_SIZE;
  // The addresses are stored even when they are not sane, so has_initrd must be tested before they
  // are used.
  out.has_initrd = sane;
  out.initrd_start = start;
  out.initrd_end = end;
  uint32_t crc = 0;
  if (sane) crc = crc32_of(at_address(start), static_cast<uint32_t>(end - start));
  {
    ReportLine line;
    line.word_fact("initrd", !any ? "none" : sane ? "ok" : "bad");
    if (both) line.hex64_fact("start", start).hex64_fact("end", end);
    if (sane) line.dec_fact("bytes", static_cast<uint32_t>(end - start)).hex_fact("crc32", crc);
  }

  // One property alone, or a malformed one, already counts as present.
  if (expect.uefi_checks & PROBE_UEFI_NO_INITRD) {
    expect_word("initrd", "absent", "present", !any, verdict);
  }
  if (expect.uefi_checks & PROBE_UEFI_INITRD) {
    if (!sane) {
      expect_word("initrd", "start and end", any ? "bad" : "missing", false, verdict);
      return;
    }
    expect_equal("initrd_size", expect.initrd_size, static_cast<uint32_t>(end - start), verdict);
    expect_equal("initrd_crc32", expect.initrd_crc, crc, verdict);
  }
}

}  // namespace

UefiChosen check_uefi_chosen(const TreeView& tree, const ProbeExpectations& expect,
                             Verdict& verdict) {
  const bool asked = (expect.uefi_checks & PROBE_UEFI_CHOSEN) != 0;
  UefiChosen out;
  const int32_t chosen = tree_node(tree, "/chosen");

  const TreeProperty systab = tree_property(tree, chosen, "orvik,uefi-system-table");
  // system_table stays 0 when the property is missing or not 8 bytes long. The high word must be 0
  // because 32-bit code cannot point above 4 GiB with the MMU off.
  out.has_system_table = tree_property_u64(systab, &out.system_table) && out.system_table != 0 &&
                         (out.system_table >> 32) == 0;

  uint64_t values[4] = {};
  bool all_final = true;
  for (uint32_t i = 0; i < 4; ++i) {
    const MapProperty p = map_property(i);
    const TreeProperty prop = tree_property(tree, chosen, p.name);
    uint32_t word = 0;
    const bool right_size =
        p.length == 8 ? tree_property_u64(prop, &values[i]) : tree_property_u32(prop, &word);
    if (p.length == 4) values[i] = word;
    // The placeholder depends on the width: a 4-byte all-ones value widens to 0x00000000FFFFFFFF,
    // which would not equal the 64-bit one.
    const uint64_t placeholder = p.length == 8 ? ~uint64_t{0} : uint64_t{0xFFFFFFFF};
    const bool final_value = right_size && values[i] != placeholder;
    all_final = all_final && final_value;
    if (asked)
      expect_word(p.name, "final value", property_state(prop, right_size), final_value, verdict);
  }
  out.has_map = all_final && (values[0] >> 32) == 0;
  out.map_start = values[0];
  // The narrowing loses nothing: these three values were read as 32-bit words, or are 0 when
  // unreadable.
  out.map_size = static_cast<uint32_t>(values[1]);
  out.desc_size = static_cast<uint32_t>(values[2]);
  out.desc_version = static_cast<uint32_t>(values[3]);

  {
    ReportLine line;
    line.word_fact("uefi_chosen", chosen < 0 ? "none" : "ok");
    if (chosen >= 0) {
      line.hex64_fact("system_table", out.system_table).hex64_fact("mmap", values[0]);
      line.hex_fact("mmap_size", out.map_size).hex_fact("desc_size", out.desc_size);
      line.hex_fact("desc_ver", out.desc_version);
    }
  }
  if (asked) {
    expect_word("chosen", "present", "missing", chosen >= 0, verdict);
    expect_word("orvik,uefi-system-table", "address below 4 GiB",
                systab.value == nullptr ? "missing" : "bad", out.has_system_table, verdict);
  }

  // Both run even when the /chosen check was not asked for, since they test their own bits.
  check_bootargs(tree, chosen, expect, verdict);
  check_initrd(tree, chosen, expect, out, verdict);

  if (expect.uefi_checks & PROBE_UEFI_TREE_NODE) {
    const bool found = tree_node(tree, expect.tree_node) >= 0;
    report_word("tree_node", found ? "found" : "missing");
    expect_word("tree_node", expect.tree_node, "missing", found, verdict);
  }
  return out;
}
