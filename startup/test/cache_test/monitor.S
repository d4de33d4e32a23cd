// HYP side of the recording monitor (see monitor.h): vectors, trap entry, installation.
#include "arch/asm_macros.h"
#include "arch/cp15_asm.h"

    .syntax unified
    .arm
    .arch_extension virt

    .section .text.monitor, "ax", %progbits
    .balign 32
hyp_vectors:
    b       hyp_unexpected                  // reset
    b       hyp_unexpected                  // undefined instruction
    b       hyp_unexpected                  // hypervisor call from HYP mode
    b       hyp_unexpected                  // prefetch abort
    b       hyp_unexpected                  // data abort
    b       hyp_trap                        // hyp trap: trapped CP15 accesses, HVC from PL1
    b       hyp_unexpected                  // IRQ
    b       hyp_unexpected                  // FIQ

// monitor_install: in HYP mode, from start.S. HVBAR = hyp_vectors, no traps yet, HYP stack.
// Clobbers r0, r1, sp (the HYP stack pointer).
func monitor_install
    ldr     r0, =hyp_vectors
    mcr_reg r0, CP15_HVBAR
    mov     r0, #0
    mcr_reg r0, CP15_HSTR
    isb                                     // no CP15 trap before the tests ask for one
    ldr     sp, =hyp_stack_top
    ldr     r1, =monitor_installed
    mov     r0, #1
    str     r0, [r1]
    bx      lr
endfunc monitor_install

// Trap entry: frame = {SPSR, pad, r0-r12, lr}; monitor_exception(frame, HSR) emulates the
// access, edits the frame and returns how far to advance ELR_hyp.
hyp_trap:
    push    {r0-r12, lr}
    mrs     r0, spsr
    push    {r0, r1}
    mov     r0, sp
    mrc_reg r1, CP15_HSR
    bl      monitor_exception
    mrs     r1, elr_hyp
    add     r1, r1, r0
    msr     elr_hyp, r1
    pop     {r0, r1}
    msr     spsr_cxsf, r0
    pop     {r0-r12, lr}
    eret

hyp_unexpected:
    mrs     r0, elr_hyp
    mrc_reg r1, CP15_HSR
    bl      monitor_unexpected              // prints and exits
1:  b       1b

// void hvc_call(uint32_t hstr): from supervisor mode; the monitor sets HSTR = hstr.
func hvc_call
    hvc     #0
    bx      lr
endfunc hvc_call

// void write_hstr(uint32_t): in HYP mode.
func write_hstr
    mcr_reg r0, CP15_HSTR
    isb                                     // the traps in effect when the caller returns
    bx      lr
endfunc write_hstr

    .ltorg

    .section .bss.monitor, "aw", %nobits
    .balign 8
    .global monitor_installed
monitor_installed:
    .space  4
    .balign 8
    .space  0x1000
hyp_stack_top:
