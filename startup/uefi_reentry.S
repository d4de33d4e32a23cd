// The way back into the start-up code from the UEFI side, after the exit from boot services.
// Lies after the launch vectors and the hand-over, in .startup_code.3_reentry.
#include "boot_layout.h"
#include "kernel_record_list.h"
#include "arch/asm_macros.h"
#include "arch/cp15_asm.h"
#include "arch/register_bits.h"
#include "startup/startup_regs.h"

    .syntax unified
    .arm
    .arch_extension virt
    .section .startup_code.3_reentry, "ax", %progbits

// Byte offsets of the distance words at reentry_words.
#define REENTRY_CLEAN_START     0
#define REENTRY_CLEAN_END       4
#define REENTRY_STACK_TOP       8

// uefi_reentry(kernel address, tree address, tree size, kernel records)
// In:  r0 = K, the kernel address (a multiple of 0x8000, inside the kernel region the UEFI
//      side reserved); r1 = the rebuilt device tree, r2 = its size in bytes (> 0); r3 = the
//      records written for the kernel (kernel_record_list.h: {start, size} pairs ended by size 0).
//      Called from C (AAPCS) after ExitBootServices, on the firmware's stack: no register
//      but r0-r3 holds a defined value. Any privileged mode (SVC, SYS, HYP, ...), interrupt
//      masks as the firmware left them; MMU and caches as the firmware left them (on, under
//      its translation tables, or off).
// Out: does not return. Continues at finish_and_launch with r4 = K, r5 = caches_deferred,
//      r7 = NO_MACHINE_NUMBER, r8 = tree, sp = the image's stack top and the boot mode in the
//      SPSR of the current mode:
//      - HYP with the HYP MMU on: HYP mode, firmware's HYP translation and caches in use,
//        HSCTLR.TE clear, HVBAR = HypLaunchVectors, caches_deferred clear;
//      - HYP with the HYP MMU off: HYP stub prepared, SVC mode with IRQ, FIQ and asynchronous
//        aborts masked, boot mode 0x1A, caches_deferred set;
//      - SYS: SVC mode with the same masks, then as below;
//      - any other mode: that mode and its masks; caches_deferred set when SCTLR.M is clear,
//        else the firmware's translation and caches stay in use.
//      Before any of that: the data cache cleaned to the point of coherency over all code
//      that runs once the data cache is off (one range, reentry_clean_start to
//      reentry_clean_end, which the linker script computes) and over every listed record;
//      after it the tree (the data-cache part skipped where caches_deferred is set, since the
//      data cache was off).
// Clobbers: everything; lr and the firmware's sp are abandoned.
func uefi_reentry
    mov     kernel_addr, r0
    mov     boot_data, r1
    mov     machine_nr, r2              // the tree size, until the machine number goes here
    mov     reloc_offset, r3            // the record cursor: nothing relocates on this road
    mov     caches_deferred, #0         // the caller's r5 is anything; a stale value would
                                        // skip the data-cache work of the cleans below

    mrs     r0, cpsr                    // System mode has no SPSR to keep the boot mode in:
    and     r1, r0, #PSR_MODE_MASK      // go on in SVC mode, masks and flags unchanged
    cmp     r1, #PSR_MODE_SYS
    biceq   r0, r0, #PSR_MODE_MASK
    orreq   r0, r0, #PSR_MODE_SVC
    msreq   cpsr_c, r0

    // Clean the code that runs once the data cache is off (its literal and layout words are
    // read by data accesses that then bypass the cache), then each record for the kernel.
    adr     r12, reentry_words
    ldr     r0, [r12, #REENTRY_CLEAN_START]
    ldr     r1, [r12, #REENTRY_CLEAN_END]
    add     r0, r12, r0
    add     r1, r12, r1
    bl      caches_clean_range
1:  ldmia   reloc_offset!, {r0, r1}     // start, size
    cmp     r1, #0
    beq     2f
    add     r1, r0, r1
    bl      caches_clean_range
    b       1b

2:  mrs     r0, cpsr                    // the boot mode, in the SPSR of the current mode
    msr     spsr_cxsf, r0
    and     r0, r0, #PSR_MODE_MASK
    cmp     r0, #PSR_MODE_HYP
    bne     5f
    mrc_reg r0, CP15_HSCTLR
    tst     r0, #HSCTLR_M
    beq     4f

    // HYP under the firmware's HYP MMU: stay in HYP on its mapping. Exceptions in ARM state,
    // and the launch vectors now, so that the hand-over's request (an HVC from HYP mode)
    // reaches hyp_caches_off_then_handover through slot 2.
    bic     r0, r0, #HSCTLR_TE
    mcr_reg r0, CP15_HSCTLR
    ldr     r0, .Lreentry_launch_vectors
.Lreentry_launch_vectors_pc:
    add     r0, pc, r0
    mcr_reg r0, CP15_HVBAR
    isb                                 // TE and the vector base in effect for the next HVC
    b       6f

    // HYP with the HYP MMU off: as on the boot-loader road, prepare the stub and leave HYP
    // for SVC with IRQ, FIQ and asynchronous aborts masked; the image turns its caches on.
4:  bl      hyp_stub_prepare            // changes r0, r3 and the flags only
    mrs     r0, cpsr
    bic     r0, r0, #PSR_MODE_MASK
    orr     r0, r0, #(PSR_MODE_SVC | PSR_I_BIT | PSR_F_BIT)
    orr     r0, r0, #PSR_A_BIT
    msr     spsr_cxsf, r0
    adr     r0, 3f
    msr     elr_hyp, r0
    eret
3:  mov     r0, #PSR_MODE_HYP           // boot mode: HYP alone
    msr     spsr_cxsf, r0
    mov     caches_deferred, #1
    b       6f

    // Any other mode: the firmware's mode and masks stay. With its MMU off the image turns
    // the caches on itself, over its identity map.
5:  mrc_reg r0, CP15_SCTLR
    tst     r0, #SCTLR_M
    moveq   caches_deferred, #1

6:  mov     r0, boot_data               // the tree, which the kernel reads with its data
    add     r1, boot_data, machine_nr   // cache off
    bl      caches_clean_range

    adr     r12, reentry_words          // the image's own stack from here on
    ldr     r0, [r12, #REENTRY_STACK_TOP]
    add     r0, r12, r0
    bic     sp, r0, #7
    mov     machine_nr, #NO_MACHINE_NUMBER  // (assembled as mvn #0)
    b       finish_and_launch
endfunc uefi_reentry

.Lreentry_launch_vectors:
    .word   HypLaunchVectors - (.Lreentry_launch_vectors_pc + 8)

// Distances from reentry_words: usable at any load address as they are.
    .balign 4
reentry_words:
    .word   reentry_clean_start - reentry_words
    .word   reentry_clean_end - reentry_words
    .word   stack_top - reentry_words
    .globl  uefi_reentry_end
uefi_reentry_end:
