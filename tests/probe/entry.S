// Header, entry and register capture of the probe kernel.
//
// A boot loader jumps to the first byte in ARM state, in whatever mode it runs, with the MMU
// off and no stack. Nothing before the capture may change a register that the hand-over
// defines: the header's first eight words are mov r0, r0 and the ninth branches to
// probe_entry, which gives up sp only (loaders pass no stack) to reach the capture area.

#include "arch/asm_macros.h"
#include "arch/cp15_asm.h"
#include "arch/register_bits.h"
#include "tests/probe/probe_layout.h"

    .syntax unified
    .arch armv7-a
    .arch_extension virt
    .arm

    .section .probe.header, "ax", %progbits
    .global probe_image_start
probe_image_start:
    .rept 8
    mov     r0, r0
    .endr
    b       probe_entry
    .word   PROBE_IMAGE_MAGIC           // 0x24
    .word   0                           // 0x28 image start
    .word   __probe_end - probe_image_start  // 0x2C image end; the host tool adds the filler
    .word   PROBE_MAGIC                 // 0x30
    .word   __probe_end - probe_image_start  // 0x34 probe size
    .word   probe_scratch_start - probe_image_start  // 0x38
    .word   probe_scratch_end - probe_image_start    // 0x3C
    .word   PROBE_DIGEST_NONE           // 0x40 digest kind; the host tool stores CRC32
    .word   0                           // 0x44 digest
    .space  PROBE_EXPECT_OFFSET - PROBE_HDR_SIZE

    // Expectations block: none until the host tool writes one.
    .space  PROBE_EXPECT_ROOM

// probe_entry: reached from the header's branch.
// In:  r0-r2 as the boot loader left them, any mode, MMU off, sp unusable.
// Out: does not return; calls probe_main(capture area) on the probe's own stack.
func probe_entry
    adr     sp, probe_capture_area
    stmia   sp, {r0-r12, lr}
    mrs     r0, cpsr
    str     r0, [sp, #PROBE_CAP_CPSR]
    mov     r4, #0                      // capture flags
    and     r1, r0, #PSR_MODE_MASK

    // SPSR exists in every mode but user and system.
    cmp     r1, #PSR_MODE_USR
    cmpne   r1, #PSR_MODE_SYS
    mrsne   r2, spsr
    strne   r2, [sp, #PROBE_CAP_SPSR]
    orrne   r4, r4, #PROBE_CAP_FLAG_SPSR

    // ELR_hyp and the HYP registers are accessible in HYP mode only.
    cmp     r1, #PSR_MODE_HYP
    bne     1f
    mrs     r2, elr_hyp
    str     r2, [sp, #PROBE_CAP_ELR_HYP]
    mrc_reg r2, CP15_HSCTLR
    str     r2, [sp, #PROBE_CAP_HSCTLR]
    mrc_reg r2, CP15_HVBAR
    str     r2, [sp, #PROBE_CAP_HVBAR]
    mrc_reg r2, CP15_HCR
    str     r2, [sp, #PROBE_CAP_HCR]
    mrc_reg r2, CP15_HCPTR
    str     r2, [sp, #PROBE_CAP_HCPTR]
    mrc_reg r2, CP15_HSTR
    str     r2, [sp, #PROBE_CAP_HSTR]
    mrc_reg r2, CP15_HDCR
    str     r2, [sp, #PROBE_CAP_HDCR]
    mrc_reg r2, CP15_VPIDR
    str     r2, [sp, #PROBE_CAP_VPIDR]
    mrc_reg r2, CP15_VMPIDR
    str     r2, [sp, #PROBE_CAP_VMPIDR]
    orr     r4, r4, #PROBE_CAP_FLAG_HYP
1:
    mrc_reg r2, CP15_SCTLR
    str     r2, [sp, #PROBE_CAP_SCTLR]
    mrc_reg r2, CP15_TTBR0
    str     r2, [sp, #PROBE_CAP_TTBR0]
    mrc_reg r2, CP15_TTBCR
    str     r2, [sp, #PROBE_CAP_TTBCR]
    mrc_reg r2, CP15_DACR
    str     r2, [sp, #PROBE_CAP_DACR]
    mrc_reg r2, CP15_MIDR
    str     r2, [sp, #PROBE_CAP_MIDR]
    mrc_reg r2, CP15_MPIDR
    str     r2, [sp, #PROBE_CAP_MPIDR]
    mrc_reg r2, CP15_ID_PFR1
    str     r2, [sp, #PROBE_CAP_ID_PFR1]

    // The loader entered at the image's first byte, PROBE_ENTRY_OFFSET below this code.
    adr     r2, probe_entry
    sub     r2, r2, #PROBE_ENTRY_OFFSET
    str     r2, [sp, #PROBE_CAP_ENTRY]
    str     r4, [sp, #PROBE_CAP_FLAGS]

    mov     r0, sp
    add     sp, sp, #PROBE_SCRATCH_SIZE // stack top, 8-byte aligned
    blx     probe_main                  // does not return
    b       .
endfunc probe_entry

    // Scratch: written at run time, so the digest reads it as zeros. Stored as zeros, so
    // the loaders give the probe its stack without knowing about it. It follows the entry
    // code in the same section, within reach of adr.
    .balign 16
probe_scratch_start:
probe_capture_area:
    .space  PROBE_SCRATCH_SIZE
probe_scratch_end:
