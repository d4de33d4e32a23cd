// __aeabi_uidiv: the EABI unsigned 32-bit division, the one run-time routine the compiled
// code may call. Shift-and-subtract, one quotient bit per step.
// In:  r0 dividend, r1 divisor. Out: r0 quotient. Changes r1-r3, r12, flags. AAPCS.
// A zero divisor ends in halt_division_by_zero, which never returns.
#include "arch/asm_macros.h"

    .syntax unified
    .arm
    .text
func __aeabi_uidiv
    cmp     r1, #0
    beq     halt_division_by_zero
    mov     r2, #0                  // quotient
    clz     r3, r1
    clz     r12, r0
    subs    r3, r3, r12             // how far the divisor shifts left under the dividend
    blt     2f                      // divisor above dividend (or dividend 0): quotient 0
    lsl     r1, r1, r3
    mov     r12, #1
    lsl     r12, r12, r3            // quotient bit for the shifted divisor
1:  cmp     r0, r1
    subhs   r0, r0, r1
    orrhs   r2, r2, r12
    lsr     r1, r1, #1
    lsrs    r12, r12, #1
    bne     1b
2:  mov     r0, r2
    bx      lr
endfunc __aeabi_uidiv
