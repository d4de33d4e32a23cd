// The processor state at the probe's first instruction, as the entry code stored it.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "tests/probe/probe_layout.h"

// Memory layout shared with the entry code, which stores by the PROBE_CAP_* offsets while C++
// reads by field name. Every field is a 32-bit word, so there is no padding: r takes 52 bytes, lr
// follows at offset 52, and flags comes last at 132. Adding or moving a field means changing the
// constants as well.
struct CapturedState {
  uint32_t r[13];  // r0-r12 as the boot loader left them
  uint32_t lr;
  uint32_t cpsr;
  uint32_t spsr;     // valid with PROBE_CAP_FLAG_SPSR
  uint32_t elr_hyp;  // this and the HYP registers below: valid with PROBE_CAP_FLAG_HYP
  uint32_t sctlr;
  uint32_t ttbr0;
  uint32_t ttbcr;
  uint32_t dacr;
  uint32_t midr;
  uint32_t mpidr;
  uint32_t id_pfr1;
  uint32_t hsctlr;
  uint32_t hvbar;
  uint32_t hcr;
  uint32_t hcptr;
  uint32_t hstr;
  uint32_t hdcr;
  uint32_t vpidr;
  uint32_t vmpidr;
  uint32_t entry;  // running address of the image's first byte
  // Look here, through the two helpers below, before using spsr, elr_hyp or the registers from
  // hsctlr to vmpidr; without their flag those words have no meaning.
  uint32_t flags;  // PROBE_CAP_FLAG_*

  bool has_spsr() const { return (flags & PROBE_CAP_FLAG_SPSR) != 0; }
  bool in_hyp() const { return (flags & PROBE_CAP_FLAG_HYP) != 0; }
};

// Catches a field added or removed on one side only.
static_assert(sizeof(CapturedState) == PROBE_CAP_SIZE);
static_assert(PROBE_CAP_SIZE <= PROBE_CAP_AREA_SIZE);
// The capture area and the stack together fill the scratch range exactly, so enlarging one means
// shrinking the other or growing the range.
static_assert(PROBE_CAP_AREA_SIZE + PROBE_STACK_SIZE == PROBE_SCRATCH_SIZE);
// Two swapped fields would leave the total size unchanged, so each offset is compared separately.
static_assert(offsetof(CapturedState, r) == PROBE_CAP_R0);
static_assert(offsetof(CapturedState, lr) == PROBE_CAP_LR);
static_assert(offsetof(CapturedState, cpsr) == PROBE_CAP_CPSR);
static_assert(offsetof(CapturedState, spsr) == PROBE_CAP_SPSR);
static_assert(offsetof(CapturedState, elr_hyp) == PROBE_CAP_ELR_HYP);
static_assert(offsetof(CapturedState, sctlr) == PROBE_CAP_SCTLR);
static_assert(offsetof(CapturedState, ttbr0) == PROBE_CAP_TTBR0);
static_assert(offsetof(CapturedState, ttbcr) == PROBE_CAP_TTBCR);
static_assert(offsetof(CapturedState, dacr) == PROBE_CAP_DACR);
static_assert(offsetof(CapturedState, midr) == PROBE_CAP_MIDR);
static_assert(offsetof(CapturedState, mpidr) == PROBE_CAP_MPIDR);
static_assert(offsetof(CapturedState, id_pfr1) == PROBE_CAP_ID_PFR1);
static_assert(offsetof(CapturedState, hsctlr) == PROBE_CAP_HSCTLR);
static_assert(offsetof(CapturedState, hvbar) == PROBE_CAP_HVBAR);
static_assert(offsetof(CapturedState, hcr) == PROBE_CAP_HCR);
static_assert(offsetof(CapturedState, hcptr) == PROBE_CAP_HCPTR);
static_assert(offsetof(CapturedState, hstr) == PROBE_CAP_HSTR);
static_assert(offsetof(CapturedState, hdcr) == PROBE_CAP_HDCR);
static_assert(offsetof(CapturedState, vpidr) == PROBE_CAP_VPIDR);
static_assert(offsetof(CapturedState, vmpidr) == PROBE_CAP_VMPIDR);
static_assert(offsetof(CapturedState, entry) == PROBE_CAP_ENTRY);
static_assert(offsetof(CapturedState, flags) == PROBE_CAP_FLAGS);
