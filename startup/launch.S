// The end of the start-up section: the launch vectors and the hand-over to the kernel.
// Lies after the cache layer (.startup_code.1_cache*), in .startup_code.2_launch.
#include "boot_layout.h"
#include "arch/asm_macros.h"
#include "arch/cp15_asm.h"
#include "arch/register_bits.h"
#include "startup/startup_regs.h"

    .syntax unified
    .arm
    .arch_extension virt
    .section .startup_code.2_launch, "ax", %progbits

// Everything a self-relocation still runs in the old copy lies below this point.
    .globl relocation_code_end
relocation_code_end:

// HypLaunchVectors: installed just before the hand-over when the image was started in HYP
// mode. An HVC from SVC mode (slot 5) enters the kernel in HYP mode; an HVC made in HYP mode
// under the firmware's HYP MMU (slot 2) turns that MMU off first.
    .balign 32
    .globl HypLaunchVectors
HypLaunchVectors:
    b       .                               // 0x00 not used
    b       .                               // 0x04 undefined instruction
    b       hyp_caches_off_then_handover    // 0x08 hypervisor call from HYP mode
    b       .                               // 0x0C prefetch abort
    b       .                               // 0x10 data abort
    b       kernel_handover                 // 0x14 hyp trap: HVC from SVC mode
    b       .                               // 0x18 IRQ
    b       .                               // 0x1C FIQ

// kernel_handover
// In:  r4 K, r7 machine number, r8 boot data; MMU and data cache off, kernel cleaned; the
//      mode the kernel is to run in.
// Out: enters the kernel at K in ARM state with r0 = 0, r1 = machine number, r2 = boot data.
func kernel_handover
    mov     r0, #0
    mov     r1, machine_nr
    mov     r2, boot_data
    mov     pc, kernel_addr
endfunc kernel_handover

// hyp_caches_off_then_handover
// In:  HYP mode from slot 2 of HypLaunchVectors, under the firmware's HYP translation;
//      r4, r7, r8 as for kernel_handover.
// Out: HSCTLR.M and HSCTLR.C clear, other bits kept; enters the kernel. Clobbers r0-r2.
func hyp_caches_off_then_handover
    mrc_reg r0, CP15_HSCTLR
    bic     r0, r0, #(HSCTLR_M | HSCTLR_C)
    mcr_reg r0, CP15_HSCTLR
    isb                                     // the kernel's first fetch and every access after
    b       kernel_handover                 // it made with the HYP MMU and data cache off
endfunc hyp_caches_off_then_handover
