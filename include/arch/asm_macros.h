// Assembly macros shared by every .S file.
//
//     func name            a routine in ARM state: global with hidden visibility (nothing
//     ...                  goes through a GOT or PLT), typed as a function so that a Thumb
//     endfunc name         caller interworks, sized for debuggers and the layout checks;
//                          "func name, local" keeps the symbol local to its file.
//     ldr_le32 rd, rs, rt  rd = the little-endian word at [rs] at any alignment.
//
// The macros choose no section: each file places its code where the linker script wants it.
#pragma once

#ifdef __ASSEMBLER__
// clang-format off
.macro func name, scope=global
  .ifc \scope, global
    .global \name
    .hidden \name
  .else
    .ifnc \scope, local
      .error "func: scope is global or local"
    .endif
  .endif
    .type \name, %function
    .arm
\name:
.endm

.macro endfunc name
    .size \name, . - \name
.endm

// Four byte loads. Start-up code may run with SCTLR.A set, or with the MMU off where every
// data access is Strongly-ordered: an unaligned word load is allowed in neither case, byte
// loads at any address. rd, rs and rt are distinct; rt is clobbered, rs is kept.
.macro ldr_le32 rd, rs, rt
    ldrb    \rd, [\rs]
    ldrb    \rt, [\rs, #1]
    orr     \rd, \rd, \rt, lsl #8
    ldrb    \rt, [\rs, #2]
    orr     \rd, \rd, \rt, lsl #16
    ldrb    \rt, [\rs, #3]
    orr     \rd, \rd, \rt, lsl #24
.endm
// clang-format on
#endif
