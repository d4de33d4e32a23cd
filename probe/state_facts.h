// Readings of the captured state shared by the report and the checks.
#pragma once
#include <stdint.h>

#include "boot_layout.h"
#include "probe/captured_state.h"
#include "probe/dtb_walk.h"

// SCTLR and HSCTLR bits (ARMv7-A ARM, B4.1.130 and B4.1.66): M, MMU enable; C, data and
// unified caches enable; I, instruction cache enable.
inline constexpr uint32_t kSctlrM = 1u << 0;
inline constexpr uint32_t kSctlrC = 1u << 2;
inline constexpr uint32_t kSctlrI = 1u << 12;

const char* mode_name(uint32_t psr);
const char* dtb_status_name(DtbStatus status);

// In HYP mode the running code is translated by the HYP regime (HSCTLR) while the PL1 regime
// (SCTLR) waits for the kernel's own use: both must be off for the MMU or cache to count off.
inline bool sctlr_bit_on(const CapturedState& s, uint32_t bit) {
  return (s.sctlr & bit) != 0 || (s.in_hyp() && (s.hsctlr & bit) != 0);
}
inline bool mmu_on(const CapturedState& s) { return sctlr_bit_on(s, kSctlrM); }
inline bool dcache_on(const CapturedState& s) { return sctlr_bit_on(s, kSctlrC); }
inline bool icache_on(const CapturedState& s) { return sctlr_bit_on(s, kSctlrI); }
