// Inline reads of coprocessor registers, by the encodings of arch/cp15_regs.h.
#pragma once
#include <stdint.h>

#include "arch/cp15_regs.h"

// The operands become text through #, which doesn't expand macros, so they must arrive here
// already expanded.
#define PROBE_MRC_TEXT(cp, opc1, crn, crm, opc2) \
  "mrc " #cp ", " #opc1 ", %0, " #crn ", " #crm ", " #opc2
// %Q0 and %R0 name the low and high registers of the 64-bit operand.
#define PROBE_MRRC_TEXT(cp, opc1, crm) "mrrc " #cp ", " #opc1 ", %Q0, %R0, " #crm
// Expands a register macro into its comma-separated encoding first, so that the inner macro sees
// separate arguments.
#define PROBE_EXPAND(macro, ...)       macro(__VA_ARGS__)

// A GNU statement expression whose value is its last line; volatile keeps the compiler from
// dropping or merging reads.
#define PROBE_READ_CP15(reg)                                        \
  ({                                                                \
    uint32_t value_;                                                \
    asm volatile(PROBE_EXPAND(PROBE_MRC_TEXT, reg) : "=r"(value_)); \
    value_;                                                         \
  })

#define PROBE_READ_CP15_64(reg)                                      \
  ({                                                                 \
    uint64_t value_;                                                 \
    asm volatile(PROBE_EXPAND(PROBE_MRRC_TEXT, reg) : "=r"(value_)); \
    value_;                                                          \
  })
