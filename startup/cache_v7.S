// Cache and MMU routines of ARMv7 processors (row 17 of CpuCacheMethodTable: MIDR
// architecture field 0xF). Encodings and bit meanings: ARMv7-A Architecture Reference
// Manual, "VMSA CP15 c7, cache and branch predictor maintenance functions", "SCTLR",
// "TTBCR", "DACR" and "Short-descriptor translation table format".
#include "startup/cache_asm.h"

    .syntax unified

    .section .startup_code.1_cache_0_enable_1, "ax", %progbits

// caches_enable_v7: identity map, MMU and caches on.
// In:  r4 = K; lr = return address (of the caller of caches_enable).
// Out: with VMSA (ID_MMFR0 bits 3:0 non-zero): page table below K, TTBR0 = table (walks
//      non-cacheable), TTBCR.EAE/PD0/N = 0, DACR = 0xFFFFFFFD, SCTLR.M set. Without VMSA no
//      table is written and only the caches are turned on. In both cases SCTLR.C, I, RR, U,
//      CP15BEN and bits 3, 4 set, TRE and A clear.
// Clobbers: r0-r3, r9-r12, flags. Keeps r4-r8, sp. No stack.
// State: PL1 (not HYP), MMU and caches off on entry; on exit as above.
func caches_enable_v7
    mov     r11, lr                         // the builder call uses lr; no stack
    mrc_reg r0, CP15_SCTLR
    tst     r0, #SCTLR_CP15BEN
    bne     1f
    orr     r0, r0, #SCTLR_CP15BEN          // CP15BEN: the CP15DSB/CP15ISB below need it
    mcr_reg r0, CP15_SCTLR
    isb
1:  mrc_reg r9, CP15_ID_MMFR0
    ands    r9, r9, #ID_MMFR0_VMSA_MASK     // VMSA support field; 0: no MMU
    beq     2f
    mov     r3, #SECTION_ATTR_V7
    bl      build_identity_page_table       // r0 = table
2:  mov     r1, #0
    mcr_reg r1, CP15_CP15DSB                // table stores complete before the walk sees them
    cmp     r9, #0
    beq     3f
    mcr_reg r1, CP15_TLBIALL                // no stale translations from an earlier map
3:  mrc_reg r2, CP15_SCTLR
    // TRE clear: TEX, C and B of the descriptors keep their plain meaning. A clear: no
    // alignment faults, whatever the boot loader left set.
    bic     r2, r2, #SCTLR_TRE
    bic     r2, r2, #SCTLR_A
    // I and C: the caches; RR: round-robin replacement; U: ARMv6 unaligned model (RAO on
    // ARMv7); bits 3 and 4: read-as-one on ARMv7; CP15BEN: keep the barrier operations.
    orr     r2, r2, #SCTLR_I
    orr     r2, r2, #SCTLR_RR
    orr     r2, r2, #(SCTLR_C | SCTLR_RAO_3_4 | SCTLR_CP15BEN)
    orr     r2, r2, #SCTLR_U
    cmp     r9, #0
    beq     4f
    orr     r2, r2, #SCTLR_M                // MMU on with the identity map
    mrc_reg r3, CP15_TTBCR
    bic     r3, r3, #TTBCR_EAE              // short-descriptor format
    bic     r3, r3, #(TTBCR_PD0 | TTBCR_N)  // walks through TTBR0 allowed, TTBR0 covers 4 GiB
    // TTBR0: the 16 KiB-aligned table; IRGN, RGN, S, NOS all 0: non-cacheable walks, which
    // see the table that was written with the MMU off once the DSB above has completed.
    mcr_reg r0, CP15_TTBR0
    // Domain 0 client: AP and XN of the descriptors apply; domains 1-15 manager.
    mov     r1, #DACR_DOMAIN0_CLIENT        // (assembled as mvn r1, #2)
    mcr_reg r1, CP15_DACR
    mcr_reg r3, CP15_TTBCR
4:  mov     r1, #0
    mcr_reg r1, CP15_CP15ISB                // translation registers in effect before SCTLR
    mcr_reg r2, CP15_SCTLR
    mrc_reg r2, CP15_SCTLR                  // read back; the value is not needed
    mcr_reg r1, CP15_CP15ISB                // fetch from here on under the new SCTLR
    bx      r11
endfunc caches_enable_v7

    .section .startup_code.1_cache_2_disable_1, "ax", %progbits

// caches_disable_v7: MMU and data cache off.
// In:  nothing; SCTLR.CP15BEN set (the start-up code always cleans first, which sets it).
// Out: SCTLR.M and SCTLR.C clear, SCTLR.I as it was; TLBs and branch predictor invalidated.
// Clobbers: r0, r1, flags. Keeps r2-r12, sp. No stack.
// State: any privileged mode; on exit MMU and data cache off (PL1 translation regime).
func caches_disable_v7
    mrc_reg r0, CP15_SCTLR
    bic     r0, r0, #(SCTLR_M | SCTLR_C)    // MMU and data cache off; I stays as it was
    mcr_reg r0, CP15_SCTLR
    mov     r1, #0
    mcr_reg r1, CP15_TLBIALL
    mcr_reg r1, CP15_BPIALL
    mcr_reg r1, CP15_CP15DSB
    mcr_reg r1, CP15_CP15ISB
    bx      lr
endfunc caches_disable_v7

    .section .startup_code.1_cache_3_clean_1, "ax", %progbits

// caches_clean_v7: clean and invalidate [start, end) to the point of coherency, invalidate
// the instruction cache.
// In:  r0 = start, r10 = end (exclusive; 0 = the top of the address space), r0 != r10;
//      r5 = caches_deferred: non-zero means the data cache was never on, so no data-cache
//      line is touched (only CP15BEN, the instruction cache and the barriers).
// Out: SCTLR.CP15BEN set.
// Clobbers: r0-r3, r10, flags. Keeps r4-r9, r11, r12, sp. No stack.
// State: any MMU and cache state, any privileged mode.
func caches_clean_v7
    mrc_reg r1, CP15_SCTLR
    tst     r1, #SCTLR_CP15BEN
    bne     1f
    orr     r1, r1, #SCTLR_CP15BEN          // CP15BEN: the barrier operations below need it
    mcr_reg r1, CP15_SCTLR
    isb
1:  cmp     caches_deferred, #0
    bne     3f
    mrc_reg r1, CP15_ID_MMFR1
    tst     r1, #ID_MMFR1_L1_HVD_MASK       // whole-cache maintenance of separate caches?
    beq     2f
    mov     r1, #0
    mcr_reg r1, CP15_DCCIALL                // clean and invalidate the whole data cache
    b       3f
2:  mrc_reg r1, CP15_CTR
    ubfx    r1, r1, #16, #4                 // DminLine: log2 of the smallest line, in words
    mov     r2, #4
    mov     r2, r2, lsl r1                  // r2 = line size in bytes
    sub     r3, r2, #1
    bic     r0, r0, r3                      // first line
    sub     r10, r10, #1
    bic     r10, r10, r3                    // last line: holds the byte at end - 1
4:  mcr_reg r0, CP15_DCCIMVAC
    cmp     r0, r10                         // unsigned; stops after the top line, no wrap
    add     r0, r0, r2
    blo     4b
3:  mov     r1, #0
    mcr_reg r1, CP15_CP15DSB                // cleans complete
    mcr_reg r1, CP15_ICIALLU
    mcr_reg r1, CP15_CP15DSB
    mcr_reg r1, CP15_CP15ISB
    bx      lr
endfunc caches_clean_v7
