// Hypervisor-mode stub: what lets the start-up code run in SVC mode when the image was
// started in HYP mode, and come back to HYP mode to enter the kernel.
//
// Request convention while HypServiceVectors is installed: from SVC mode, r0 = request code,
// r1 = argument, HVC #0; on return r0 holds the answer, every other register is unchanged.
#include "boot_layout.h"
#include "arch/asm_macros.h"
#include "arch/cp15_asm.h"
#include "arch/register_bits.h"

    .syntax unified
    .arm
    .arch_extension virt
    .text

// HypServiceVectors: HYP vector table installed by hyp_stub_prepare. Only the Hyp Trap
// entry (an HVC from a PL1 mode) does anything; every other exception stops on its slot.
    .balign 32
    .globl HypServiceVectors
HypServiceVectors:
    b       .                       // 0x00 not used
    b       .                       // 0x04 undefined instruction
    b       .                       // 0x08 hypervisor call from HYP mode
    b       .                       // 0x0C prefetch abort
    b       .                       // 0x10 data abort
    b       hyp_trap_handler        // 0x14 hyp trap: HVC from SVC mode
    b       .                       // 0x18 IRQ
    b       .                       // 0x1C FIQ

// hyp_trap_handler
// In:  HYP mode, from the Hyp Trap vector; r0 request code, r1 argument.
// Out: ERET to the caller with r0 = answer: 0 for HYP_REQUEST_SET_VECTOR_BASE, which sets
//      HVBAR = r1; 0xFFFFFFFF for any other code, which changes nothing.
// Clobbers: r0 only. The ERET synchronises the HVBAR write for the caller's next HVC.
func hyp_trap_handler, local
    cmp     r0, #HYP_REQUEST_SET_VECTOR_BASE
    mvnne   r0, #0
    eretne
    mcr_reg r1, CP15_HVBAR
    mov     r0, #0
    eret
endfunc hyp_trap_handler

// hyp_stub_prepare
// In:  any mode; called with BL. Out: in HYP mode, HVBAR = HypServiceVectors, the HYP traps
//      off, HYP MMU and caches off; in any other mode nothing changes.
// Changes r0 and the flags only. MMU and caches: HYP's are turned off; PL1's untouched.
func hyp_stub_prepare
    mrs     r0, cpsr
    and     r0, r0, #PSR_MODE_MASK
    cmp     r0, #PSR_MODE_HYP
    bxne    lr
    adr     r0, HypServiceVectors
    mcr_reg r0, CP15_HVBAR
    mov     r0, #0
    mcr_reg r0, CP15_HCR            // no stage-2 translation, no trapping of PL1 operations
    mcr_reg r0, CP15_HCPTR          // no coprocessor traps
    mcr_reg r0, CP15_HSTR           // no CP15 primary-register traps
    mcr_reg r0, CP15_HSCTLR         // HYP MMU and caches off, HYP exceptions in ARM state
    mrc_reg r0, CP15_HDCR
    and     r0, r0, #HDCR_HPMN_MASK // keep HPMN, clear every debug and monitor trap
    mcr_reg r0, CP15_HDCR
    mrc_reg r0, CP15_SCTLR
    orr     r0, r0, #SCTLR_CP15BEN  // CP15 barrier operations enabled
    bic     r0, r0, #(SCTLR_ITD | SCTLR_SED)  // bits 7 and 8 clear, where they exist
    bic     r0, r0, #(SCTLR_WXN | SCTLR_UWXN)
    mcr_reg r0, CP15_SCTLR
    mrc_reg r0, CP15_MIDR           // PL1 reads of MIDR/MPIDR see the real values
    mcr_reg r0, CP15_VPIDR
    mrc_reg r0, CP15_MPIDR
    mcr_reg r0, CP15_VMPIDR
    mrc_reg r0, CP15_ID_PFR1
    tst     r0, #ID_PFR1_GIC_MASK   // GIC system-register interface present?
    beq     1f
    .globl hyp_stub_gic_sysregs     // named for debuggers: the GIC branch
hyp_stub_gic_sysregs:
    mrc_reg r0, CP15_ICC_HSRE
    orr     r0, r0, #(ICC_SRE_SRE | ICC_HSRE_ENABLE)  // lower levels may use SRE too
    mcr_reg r0, CP15_ICC_HSRE
    isb                             // the write in effect before the read back below
    mrc_reg r0, CP15_ICC_HSRE
    tst     r0, #ICC_SRE_SRE        // SRE stuck at 1: the system-register interface is in use
    beq     1f
    .globl hyp_stub_gic_virtual_off
hyp_stub_gic_virtual_off:
    mov     r0, #0
    mcr_reg r0, CP15_ICH_HCR        // virtual CPU interface off
1:  isb                             // every register written above in effect before the
    bx      lr                      // caller runs on, in HYP mode or after the mode change
endfunc hyp_stub_prepare

// hyp_request_set_vector_base
// In:  r0 = new HYP vector base. SVC mode with HypServiceVectors installed: returns with the
//      base in effect. HYP mode with HypLaunchVectors installed: the HVC is taken to slot 2
//      and does not return. Changes r0 and r1 only.
func hyp_request_set_vector_base
    mov     r1, r0
    mov     r0, #HYP_REQUEST_SET_VECTOR_BASE
    hvc     #0
    bx      lr
endfunc hyp_request_set_vector_base
