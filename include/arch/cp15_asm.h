// Assembly helpers over the encodings of arch/cp15_regs.h:
//     mrc_reg r0, CP15_SCTLR      @ r0 = SCTLR
//     mcr_reg r0, CP15_HVBAR      @ HVBAR = r0
#pragma once
#include "arch/cp15_regs.h"

#ifdef __ASSEMBLER__
// clang-format off
.macro mrc_reg rt, cp, opc1, crn, crm, opc2
    mrc \cp, \opc1, \rt, \crn, \crm, \opc2
.endm
.macro mcr_reg rt, cp, opc1, crn, crm, opc2
    mcr \cp, \opc1, \rt, \crn, \crm, \opc2
.endm
// clang-format on
#endif
