// Bare-metal test program for the cache and MMU layer: entry, exception vectors, the call
// shim that runs a layer routine under the start-up register convention, fault recovery for
// probes that are expected to abort, semihosting and coprocessor-register accessors.
//
// Loaded as a raw binary at 0x40010000 by QEMU's -kernel loader and entered in ARM state with
// the MMU and caches off, in supervisor mode, or in HYP mode with -M virt,virtualization=on:
// then it installs the recording monitor (monitor.S) and continues in supervisor mode.
#include "arch/asm_macros.h"
#include "arch/cp15_asm.h"
#include "arch/register_bits.h"

    .syntax unified
    .arm
    .arch_extension virt

    .section .text.boot, "ax", %progbits
    .global _start
_start:
    b       reset

    .balign 32
test_vectors:
    b       reset                           // reset
    b       vector_undef                    // undefined instruction
    b       vector_unexpected               // supervisor call (semihosting is trapped by QEMU)
    b       vector_prefetch_abort
    b       vector_data_abort
    b       vector_unexpected               // unused
    b       vector_unexpected               // IRQ
    b       vector_unexpected               // FIQ

reset:
    cpsid   aif
    ldr     r0, =__bss_start
    ldr     r1, =__bss_end
    mov     r2, #0
1:  cmp     r0, r1
    strlo   r2, [r0], #4
    blo     1b
    mrs     r0, cpsr
    and     r0, r0, #PSR_MODE_MASK
    cmp     r0, #PSR_MODE_HYP               // HYP mode: install the recording monitor
    bne     supervisor_entry
    bl      monitor_install
    mov     r0, #(PSR_MODE_SVC | PSR_A_BIT | PSR_I_BIT | PSR_F_BIT)
    msr     spsr_cxsf, r0
    ldr     r0, =supervisor_entry
    msr     elr_hyp, r0
    eret
supervisor_entry:
    ldr     r0, =test_vectors               // SCTLR.V is 0: VBAR selects the vectors
    mcr_reg r0, CP15_VBAR
    isb                                     // the vectors in effect before anything can fault
    cps     #PSR_MODE_ABT
    ldr     sp, =exception_stack_top
    cps     #PSR_MODE_UND
    ldr     sp, =exception_stack_top
    cps     #PSR_MODE_SVC
    ldr     sp, =stack_top
    bl      cache_test_main                 // r0 = exit status
    bl      semihosting_exit
2:  b       2b

// void semihosting_exit(uint32_t status): SYS_EXIT_EXTENDED, ADP_Stopped_ApplicationExit.
func semihosting_exit
    ldr     r1, =exit_block
    str     r0, [r1, #4]
    mov     r0, #0x20
    svc     #0x123456
3:  b       3b
endfunc semihosting_exit

// uint32_t semihosting_call(uint32_t op, uint32_t arg)
func semihosting_call
    svc     #0x123456
    bx      lr
endfunc semihosting_call

// uint32_t layer_call(uint32_t entry, uint32_t k, uint32_t deferred, uint32_t arg0,
//                     uint32_t arg1)
// Calls the layer routine at entry (ARM state) with r4 = k, r5 = deferred, r6-r8 = marker
// values, r0 = arg0, r1 = arg1, and reports what the routine broke of its contract: bit n set
// when rn (4 to 8) changed, bit 13 when sp changed, bit 14 when any of the 256 bytes below sp
// were written. AAPCS on the outside.
func layer_call
    push    {r4-r11, lr}
    ldr     r12, =layer_call_state
    str     r1, [r12, #0]
    str     r2, [r12, #4]
    str     sp, [r12, #8]
    sub     r10, sp, #256                   // paint the stack below sp
    ldr     r11, =0x5AC3A55A
4:  str     r11, [r10], #4
    cmp     r10, sp
    blo     4b
    mov     r4, r1
    mov     r5, r2
    ldr     r6, =0x66666666
    ldr     r7, =0x77777777
    ldr     r8, =0x88888888
    mov     r12, r0
    mov     r0, r3
    ldr     r1, [sp, #36]                   // fifth argument, above the nine saved words
    blx     r12
    ldr     r12, =layer_call_state
    mov     r0, #0
    ldr     r1, [r12, #0]
    cmp     r4, r1
    orrne   r0, r0, #(1 << 4)
    ldr     r1, [r12, #4]
    cmp     r5, r1
    orrne   r0, r0, #(1 << 5)
    ldr     r1, =0x66666666
    cmp     r6, r1
    orrne   r0, r0, #(1 << 6)
    ldr     r1, =0x77777777
    cmp     r7, r1
    orrne   r0, r0, #(1 << 7)
    ldr     r1, =0x88888888
    cmp     r8, r1
    orrne   r0, r0, #(1 << 8)
    ldr     r1, [r12, #8]
    cmp     sp, r1
    orrne   r0, r0, #(1 << 13)
    mov     sp, r1
    sub     r10, sp, #256
    ldr     r11, =0x5AC3A55A
5:  ldr     r2, [r10], #4
    cmp     r2, r11
    orrne   r0, r0, #(1 << 14)
    cmp     r10, sp
    blo     5b
    pop     {r4-r11, pc}
endfunc layer_call

// uint32_t probe_call(uint32_t fn, uint32_t *result)
// Calls fn (ARM state); returns 0 with fn's r0 in *result, or 1 when fn took a prefetch
// abort, data abort or undefined-instruction exception (kind and return address in
// probe_fault_kind / probe_fault_lr; the fault registers hold the rest).
func probe_call
    push    {r4-r11, lr}
    ldr     r12, =probe_state
    str     sp, [r12, #0]
    mov     r2, #1
    str     r2, [r12, #4]                   // armed
    mov     r4, r1
    blx     r0
    str     r0, [r4]
    ldr     r12, =probe_state
    mov     r2, #0
    str     r2, [r12, #4]
    mov     r0, #0
    pop     {r4-r11, pc}
probe_recover:                              // from fault_common, in abort or undefined mode
    cps     #PSR_MODE_SVC
    ldr     r12, =probe_state
    ldr     sp, [r12, #0]
    mov     r2, #0
    str     r2, [r12, #4]
    mov     r0, #1
    pop     {r4-r11, pc}
endfunc probe_call

// An undefined instruction while the monitor records may be an earlier processor's CP15
// operation that QEMU rejects before the HYP trap: monitor_undefined emulates and logs it.
vector_undef:
    push    {r0-r12, lr}
    mrs     r0, spsr
    push    {r0, r1}                        // frame as the monitor's: SPSR, pad, r0-r12, lr
    mov     r0, sp
    ldr     r1, [lr, #-4]                   // the instruction (ARM state)
    bl      monitor_undefined
    cmp     r0, #0
    pop     {r0, r1}
    msr     spsr_cxsf, r0
    pop     {r0-r12, lr}
    movsne  pc, lr                          // emulated: continue after it
    mov     r0, #1
    b       fault_common
vector_prefetch_abort:
    mov     r0, #2
    b       fault_common
vector_data_abort:
    mov     r0, #3
    b       fault_common
vector_unexpected:
    mov     r0, #4
fault_common:                               // r0 = kind, lr = exception return address
    ldr     r12, =probe_state
    ldr     r1, [r12, #4]
    cmp     r1, #0
    beq     6f
    str     r0, [r12, #8]
    str     lr, [r12, #12]
    b       probe_recover
6:  mov     r1, lr
    bl      report_exception                // C++, prints and exits; never returns
7:  b       7b

// Coprocessor-register accessors: uint32_t read_x(void), void write_x(uint32_t).
.macro reader name, reg:vararg
func \name
    mrc_reg r0, \reg
    bx      lr
endfunc \name
.endm
.macro writer name, reg:vararg
func \name
    mcr_reg r0, \reg
    isb                                     // the new value in effect for the caller
    bx      lr
endfunc \name
.endm
    reader read_midr, CP15_MIDR
    reader read_ctr, CP15_CTR
    reader read_id_mmfr0, CP15_ID_MMFR0
    reader read_id_mmfr1, CP15_ID_MMFR1
    reader read_sctlr, CP15_SCTLR
    writer write_sctlr, CP15_SCTLR
    reader read_ttbr0, CP15_TTBR0
    reader read_ttbcr, CP15_TTBCR
    writer write_ttbcr, CP15_TTBCR
    reader read_dacr, CP15_DACR
    reader read_dfsr, CP15_DFSR
    reader read_dfar, CP15_DFAR
    reader read_ifsr, CP15_IFSR
    reader read_ifar, CP15_IFAR

// memset and memcpy, which the compiler may call for the test program's C++ (byte loops).
func memset
    mov     r3, r0
8:  subs    r2, r2, #1
    strbhs  r1, [r3], #1
    bhs     8b
    bx      lr
endfunc memset
func memcpy
    mov     r3, r0
9:  subs    r2, r2, #1
    ldrbhs  r12, [r1], #1
    strbhs  r12, [r3], #1
    bhs     9b
    bx      lr
endfunc memcpy

// A function to copy to other addresses and run there: returns 0x600D in r0.
    .global probe_code, probe_code_end
probe_code:
    movw    r0, #0x600D
    bx      lr
probe_code_end:

    .ltorg

    .section .data.cache_test, "aw", %progbits
    .balign 4
exit_block:
    .word   0x20026, 0                      // ADP_Stopped_ApplicationExit, status
layer_call_state:
    .word   0, 0, 0                         // k, deferred, sp
    .global probe_state
probe_state:
    .word   0, 0, 0, 0                      // sp, armed, fault kind, fault return address

    .section .bss.cache_test_stacks, "aw", %nobits
    .balign 16
    .space  0x2000
stack_top:
    .space  0x800
exception_stack_top:
