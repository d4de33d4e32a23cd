// The probe kernel's main line: report what the boot loader or boot image handed over, check
// the image and the device tree, compare with the run's expectations, then end the run.
//
// A new check goes into a file of its own with a check_NAME(..., Verdict&) function that
// reports its facts and failures, and is called from probe_main below; when a run has to ask
// for it, it takes a PROBE_CHECK_* bit (and, for values, a field appended to the expectations
// block with a version raise).

#include "tests/probe/captured_state.h"
#include "tests/probe/digest.h"
#include "tests/probe/dtb_walk.h"
#include "tests/probe/expectations.h"
#include "tests/probe/probe_image.h"
#include "tests/probe/report.h"
#include "tests/probe/state_facts.h"
#include "tests/probe/timer.h"
#include "tests/probe/uefi_handoff.h"
#include "tests/probe/verdict.h"

extern "C" [[noreturn]] void probe_exit(uint32_t code);
extern "C" [[noreturn]] void probe_spin();
extern "C" [[noreturn]] void probe_main(const CapturedState* state);

namespace {

void report_state(const CapturedState& s) {
  report_hex("entry", s.entry);
  report_hex("r0", s.r[0]);
  report_hex("r1", s.r[1]);
  report_hex("r2", s.r[2]);
  report_hex("cpsr", s.cpsr);
  if (s.has_spsr()) report_hex("spsr", s.spsr);
  report_word("mode", mode_name(s.cpsr));
  report_word("irq", Psr{s.cpsr}.i() ? "masked" : "unmasked");
  report_word("fiq", Psr{s.cpsr}.f() ? "masked" : "unmasked");
  report_word("abort", Psr{s.cpsr}.a() ? "masked" : "unmasked");
  report_hex("sctlr", s.sctlr);
  report_word("mmu", mmu_on(s) ? "on" : "off");
  report_word("dcache", dcache_on(s) ? "on" : "off");
  report_word("icache", icache_on(s) ? "on" : "off");
  report_hex("ttbr0", s.ttbr0);
  report_hex("ttbcr", s.ttbcr);
  report_hex("dacr", s.dacr);
  report_hex("midr", s.midr);
  report_hex("mpidr", s.mpidr);
  report_hex("id_pfr1", s.id_pfr1);
  if (s.in_hyp()) {
    report_hex("elr_hyp", s.elr_hyp);
    report_hex("hsctlr", s.hsctlr);
    report_hex("hvbar", s.hvbar);
    report_hex("hcr", s.hcr);
    report_hex("hcptr", s.hcptr);
    report_hex("hstr", s.hstr);
    report_hex("hdcr", s.hdcr);
    report_hex("vpidr", s.vpidr);
    report_hex("vmpidr", s.vmpidr);
  }
}

void report_image(const ProbeImage& image) {
  ReportLine()
      .hex_fact("image_size", image.image_size)
      .hex_fact("probe_size", image.probe_size)
      .hex_fact("filler", image.image_size - image.probe_size);
  if (timer_present()) ReportLine().dec_fact("timer_hz", timer_frequency());
}

void report_dtb(const DtbReport& dtb) {
  ReportLine line;
  line.word_fact("dtb", dtb_status_name(dtb.status));
  if (dtb.status == DtbStatus::ABSENT) return;
  line.hex_fact("totalsize", dtb.totalsize).dec_fact("version", dtb.version);
  if (dtb.status == DtbStatus::VALID) {
    line.dec_fact("nodes", dtb.nodes)
        .dec_fact("props", dtb.props)
        .dec_fact("rsv", dtb.reservations);
  } else {
    line.word_fact("reason", dtb.reason).hex_fact("at", dtb.where);
  }
}

}  // namespace

extern "C" void probe_main(const CapturedState* state) {
  const CapturedState& s = *state;
  Verdict verdict;

  ReportLine().text("start");
  report_state(s);

  const ProbeImage image = read_probe_image(s.entry);
  report_image(image);
  check_digest(image, verdict);

  const ProbeExpectations expect = load_expectations(image, verdict);

  DtbReport dtb = dtb_validate(s.r[2]);
  report_dtb(dtb);
  if (dtb.status == DtbStatus::INVALID) {
    report_check_failed("dtb", "valid", dtb.reason);
    verdict.fail(FailureClass::DTB);
  }

  check_expectations(expect, s, dtb, verdict);
  check_uefi_road(expect, s, dtb, image, verdict);

  report_word("verdict", verdict.passed() ? "PASS" : "FAIL");
  if (expect.action == PROBE_ACTION_SPIN) probe_spin();
  probe_exit(verdict.failures);
}
