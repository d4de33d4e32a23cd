// Reads of the processor registers that the C++ code looks at, over the encodings of
// arch/cp15_regs.h.
//
// In the image (freestanding ARM) each accessor is one MRS or MRC instruction. In every test
// build, the armhf one included (a Linux program in user mode, where these reads trap), the same
// accessors return the fields of fake_cpu_registers, which tests set to the state they want
// the code to find and reset with fake_cpu_registers = FakeCpuRegisters{} (defaults: a
// Cortex-A15 entered in SVC mode with the MMU and caches on, as EDK2 starts an application).
#pragma once

#include <stdint.h>

#include "arch/cp15_regs.h"

#if defined(__arm__) && !defined(__linux__)

// "mrc coproc, opc1, Rt, CRn, CRm, opc2" from a register's "coproc, opc1, CRn, CRm, opc2".
#define CPU_REGS_MRC_TEXT(cp, opc1, crn, crm, opc2) \
  "mrc " #cp ", " #opc1 ", %0, " #crn ", " #crm ", " #opc2
#define CPU_REGS_MRC(...) CPU_REGS_MRC_TEXT(__VA_ARGS__)

#define CPU_REGS_DEFINE_CP15_READ(function, ...)               \
  inline uint32_t function() {                                 \
    uint32_t value;                                            \
    __asm__ volatile(CPU_REGS_MRC(__VA_ARGS__) : "=r"(value)); \
    return value;                                              \
  }

inline uint32_t read_cpsr() {
  uint32_t value;
  __asm__ volatile("mrs %0, cpsr" : "=r"(value));
  return value;
}

#else

struct FakeCpuRegisters {
  uint32_t cpsr = 0x00000113;   // SVC, asynchronous aborts masked
  uint32_t sctlr = 0x00c5187d;  // MMU, data and instruction caches on
  uint32_t hsctlr = 0x00000000;
  uint32_t id_mmfr0 = 0x10201105;  // VMSAv7 with the Large Physical Address Extension
  uint32_t midr = 0x412fc0f1;      // Cortex-A15 r2p1
};
inline FakeCpuRegisters fake_cpu_registers;

#define CPU_REGS_DEFINE_CP15_READ(function, field) \
  inline uint32_t function() { return fake_cpu_registers.field; }

inline uint32_t read_cpsr() { return fake_cpu_registers.cpsr; }

#endif

#if defined(__arm__) && !defined(__linux__)
CPU_REGS_DEFINE_CP15_READ(read_sctlr, CP15_SCTLR)
CPU_REGS_DEFINE_CP15_READ(read_hsctlr, CP15_HSCTLR)  // HYP mode only
CPU_REGS_DEFINE_CP15_READ(read_id_mmfr0, CP15_ID_MMFR0)
CPU_REGS_DEFINE_CP15_READ(read_midr, CP15_MIDR)
#else
CPU_REGS_DEFINE_CP15_READ(read_sctlr, sctlr)
CPU_REGS_DEFINE_CP15_READ(read_hsctlr, hsctlr)
CPU_REGS_DEFINE_CP15_READ(read_id_mmfr0, id_mmfr0)
CPU_REGS_DEFINE_CP15_READ(read_midr, midr)
#endif

#undef CPU_REGS_DEFINE_CP15_READ
