// Readings of the captured state shared by the report and the checks.
#pragma once
#include <stdint.h>

#include "arch/register_fields.h"
#include "tests/probe/captured_state.h"
#include "tests/probe/dtb_walk.h"

const char* mode_name(uint32_t psr);
const char* dtb_status_name(DtbStatus status);

// In HYP mode the running code is translated by the HYP regime (HSCTLR) while the PL1 regime
// (SCTLR) waits for the kernel's own use: both must be off for the MMU or cache to count off.
// M, C and I sit at the same positions in both registers.
inline bool sctlr_bit_on(const CapturedState& s, uint32_t bit) {
  return (s.sctlr & bit) != 0 || (s.in_hyp() && (s.hsctlr & bit) != 0);
}
inline bool mmu_on(const CapturedState& s) { return sctlr_bit_on(s, SCTLR_M); }
inline bool dcache_on(const CapturedState& s) { return sctlr_bit_on(s, SCTLR_C); }
inline bool icache_on(const CapturedState& s) { return sctlr_bit_on(s, SCTLR_I); }
