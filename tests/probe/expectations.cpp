/*
 * Turns the host tool's block inside the image into a ProbeExpectations, then holds the captured
 * registers and the device tree result against it. Loading comes first, since its check bits
 * select the comparisons made later. Both steps record failures in the caller's Verdict and carry
 * on, so one run can report several.
 */
#include "tests/probe/expectations.h"

#include "tests/probe/check.h"
#include "tests/probe/report.h"
#include "tests/probe/state_facts.h"

ProbeExpectations load_expectations(const ProbeImage& image, Verdict& verdict) {
  ProbeExpectations expect{};
  const uint8_t* block = image.bytes() + PROBE_EXPECT_OFFSET;
  uint32_t magic = image.word(PROBE_EXPECT_OFFSET + PROBE_EXP_MAGIC);
  uint32_t version = block[PROBE_EXP_VERSION] | (uint32_t{block[PROBE_EXP_VERSION + 1]} << 8);
  uint32_t size = block[PROBE_EXP_SIZE] | (uint32_t{block[PROBE_EXP_SIZE + 1]} << 8);

  if (magic != PROBE_EXPECT_MAGIC) {
    report_word("expectations", "missing");
    report_check_failed("expectations_magic", PROBE_EXPECT_MAGIC, magic);
    verdict.fail(FailureClass::BLOCK);
    return expect;
  }
  // The size must reach past the checks word (0x08 + 4 = 12 bytes) and stay within the block's
  // 0x100 bytes, which also bounds the copy below.
  if (version < 1 || size < PROBE_EXP_CHECKS + 4 || size > PROBE_EXPECT_ROOM) {
    report_word("expectations", "malformed");
    report_check_failed("expectations_size", PROBE_EXP_SIZE_V1, size);
    verdict.fail(FailureClass::BLOCK);
    return expect;
  }

  // Copy the fields that the block holds; the rest stay zero.
  auto* out = reinterpret_cast<uint8_t*>(&expect);
  // A version 1 block of 0x24 bytes fills the fields up to action; a block longer than the struct
  // is cut at the struct's end.
  uint32_t n = size < sizeof(expect) ? size : sizeof(expect);
  for (uint32_t i = 0; i < n; ++i) out[i] = block[i];

  {
    // The inner scope ends this line before a failure below starts its own.
    ReportLine line;
    line.key("expectations").text("v").dec(version).dec_fact("size", size);
    line.hex_fact("checks", expect.checks);
    if (expect.uefi_checks != 0) line.hex_fact("uefi", expect.uefi_checks);
  }
  uint32_t unknown = expect.checks & ~uint32_t{PROBE_CHECKS_KNOWN};
  uint32_t unknown_uefi = expect.uefi_checks & ~uint32_t{PROBE_UEFI_KNOWN};
  // The node path must end inside its field, or the probe would read past the block.
  bool node_ended = false;
  // A block too short to hold the path passes, because the field is still zero.
  for (char c : expect.tree_node) node_ended = node_ended || c == '\0';
  if (unknown != 0 || unknown_uefi != 0 || !node_ended) {
    if (unknown != 0) report_check_failed("expectations_checks", 0, unknown);
    if (unknown_uefi != 0) report_check_failed("expectations_uefi_checks", 0, unknown_uefi);
    if (!node_ended) report_check_failed("expectations_tree_node", "terminated", "unterminated");
    verdict.fail(FailureClass::BLOCK);
    // The zeroed result also drops the action, so probe_main exits instead of spinning.
    return ProbeExpectations{};
  }
  return expect;
}

void check_expectations(const ProbeExpectations& expect, const CapturedState& state,
                        const DtbReport& dtb, Verdict& verdict) {
  const uint32_t checks = expect.checks;
  if (checks & PROBE_CHECK_MODE) {
    // Only the mode fields are compared; flag and mask bits in the captured CPSR don't matter.
    expect_word("mode", mode_name(expect.mode), mode_name(state.cpsr),
                Psr{state.cpsr}.mode() == Psr{expect.mode}.mode(), verdict);
  }
  if (checks & PROBE_CHECK_R0) expect_equal("r0", expect.r0, state.r[0], verdict);
  if (checks & PROBE_CHECK_R1) expect_equal("r1", expect.r1, state.r[1], verdict);
  if (checks & PROBE_CHECK_R2_EQUAL) expect_equal("r2", expect.r2, state.r[2], verdict);
  // probe_main itself fails only an INVALID tree, so an ABSENT one fails here, when the run asks
  // for a tree.
  if (checks & PROBE_CHECK_R2_DTB) {
    expect_word("r2_dtb", "valid", dtb_status_name(dtb.status), dtb.status == DtbStatus::VALID,
                verdict);
  }
  if (checks & PROBE_CHECK_MMU_OFF) {
    expect_word("mmu", "off", "on", !mmu_on(state), verdict);
  }
  if (checks & PROBE_CHECK_DCACHE_OFF) {
    expect_word("dcache", "off", "on", !dcache_on(state), verdict);
  }
  if (checks & PROBE_CHECK_IRQ_FIQ_MASKED) {
    constexpr uint32_t IRQ_FIQ_MASKS = PSR_I_BIT | PSR_F_BIT;
    // Either mask bit being clear fails the check.
    expect_equal("irq_fiq_masked", IRQ_FIQ_MASKS, state.cpsr & IRQ_FIQ_MASKS, verdict);
  }
  if (checks & PROBE_CHECK_ENTRY) expect_equal("entry", expect.entry, state.entry, verdict);
}
