// Typed views of register values, for C++: each names the fields that the code reads, over
// the masks of arch/register_bits.h, so that no caller shifts or masks by hand.
//
//     Sctlr{read_sctlr()}.m()               the PL1 MMU is on
//     IdMmfr0{read_id_mmfr0()}.vmsa() >= 5   VMSAv7 with the Long-descriptor format
//
// A view holds the value it was made from and reads nothing itself.
#pragma once

#include <stdint.h>

#include "arch/register_bits.h"

// CPSR or SPSR.
struct Psr {
  uint32_t value;
  constexpr uint32_t mode() const { return value & PSR_MODE_MASK; }
  constexpr bool a() const { return (value & PSR_A_BIT) != 0; }  // asynchronous aborts masked
  constexpr bool i() const { return (value & PSR_I_BIT) != 0; }  // IRQ masked
  constexpr bool f() const { return (value & PSR_F_BIT) != 0; }  // FIQ masked
};

// The bits that SCTLR and HSCTLR keep at the same positions.
struct SystemControl {
  uint32_t value;
  constexpr bool m() const { return (value & SCTLR_M) != 0; }  // MMU enable
  constexpr bool c() const { return (value & SCTLR_C) != 0; }  // data and unified caches
  constexpr bool i() const { return (value & SCTLR_I) != 0; }  // instruction cache
};
static_assert(SCTLR_M == HSCTLR_M && SCTLR_C == HSCTLR_C && SCTLR_I == HSCTLR_I);

struct Sctlr : SystemControl {};
struct Hsctlr : SystemControl {};

// ID_MMFR0: VMSA support as the signed 4-bit value it is (8 to 15 are negative and count as
// less than any version).
struct IdMmfr0 {
  uint32_t value;
  constexpr int32_t vmsa() const {
    const int32_t field = static_cast<int32_t>(value & ID_MMFR0_VMSA_MASK);
    return field >= 8 ? field - 16 : field;
  }
};

// ID_PFR1.
struct IdPfr1 {
  uint32_t value;
  constexpr uint32_t gentimer() const {  // generic timer: 0 when not implemented
    return (value & ID_PFR1_GENTIMER_MASK) >> ID_PFR1_GENTIMER_SHIFT;
  }
};
