// Cache, MMU and protection-unit routines of the processors before ARMv7 (rows 0 to 16 of
// CpuCacheMethodTable). These processors predate the ARMv7 system this image targets; the
// routines keep the table complete. They follow the layer's register convention (keep r4-r8
// and sp, no stack) and return with mov pc, since ARMv4 has no bx.
//
// CP15 operations used (opc1 0): flush = invalidate the unified cache (c7, c0, 0); drain =
// drain the write buffer (c7, c10, 4, the later CP15DSB). SCTLR bits: 0x1 MMU or protection
// unit, 0x4 data or unified cache, 0x8 write buffer, 0x1000 instruction cache.
#include "startup/cache_asm.h"

    .syntax unified

    .section .startup_code.1_cache_0_enable_3, "ax", %progbits

// caches_enable_v4_mpu: protection unit and caches on (ARMv4 protection unit, row 4).
// In:  nothing. Out: region 7 covers 4 GiB, cacheable, buffered, full access; SCTLR |=
//      0x102D (protection unit, cache, write buffer, bit 5, instruction cache).
// Clobbers: r0, flags. State: protection unit and caches off on entry, on on exit.
func caches_enable_v4_mpu
    mov     r0, #0x3F                       // region 7: base 0, size 4 GiB, enabled
    mcr_reg r0, CP15_PU_DREGION7
    mcr_reg r0, CP15_PU_IREGION7
    mov     r0, #0x80                       // region 7 cacheable
    mcr_reg r0, CP15_PU_DCACHEABLE
    mcr_reg r0, CP15_PU_ICACHEABLE
    mcr_reg r0, CP15_PU_WRITE_BUFFER        // region 7 write buffered
    mov     r0, #0xC000                     // region 7 full access
    mcr_reg r0, CP15_PU_IACCESS
    mcr_reg r0, CP15_PU_DACCESS
    mov     r0, #0
    mcr_reg r0, CP15_CP15DSB                // drain
    mcr_reg r0, CP15_ICIALLU
    mcr_reg r0, CP15_INV_DCACHE
    mrc_reg r0, CP15_SCTLR
    // Protection unit (0x1), data cache (0x4), write buffer (0x8), bit 5 and instruction
    // cache (0x1000): the region set up above takes effect with the caches on.
    orr     r0, r0, #(SCTLR_LEGACY_V4_MPU_ON & 0xF000)
    orr     r0, r0, #(SCTLR_LEGACY_V4_MPU_ON & 0x0FFF)
    mcr_reg r0, CP15_SCTLR
    mov     r0, #0
    mcr_reg r0, CP15_ICIALLU
    mcr_reg r0, CP15_INV_DCACHE
    mov     pc, lr
endfunc caches_enable_v4_mpu

// caches_enable_v3_mpu: protection unit and unified cache on (ARMv3 protection unit, row 3).
// In:  nothing. Out: region 7 covers 4 GiB, cacheable, buffered, full access; SCTLR |= 0xD.
// Clobbers: r0, flags. State: protection unit and cache off on entry, on on exit.
func caches_enable_v3_mpu
    mov     r0, #0x3F                       // region 7: base 0, size 4 GiB, enabled
    mcr_reg r0, CP15_PU_DREGION7
    mov     r0, #0x80                       // region 7 cacheable and write buffered
    mcr_reg r0, CP15_PU_DCACHEABLE
    mcr_reg r0, CP15_PU_WRITE_BUFFER
    mov     r0, #0xC000                     // region 7 full access
    mcr_reg r0, CP15_PU_DACCESS
    mov     r0, #0
    mcr_reg r0, CP15_FLUSH_CACHE_V3
    mrc_reg r0, CP15_SCTLR
    orr     r0, r0, #SCTLR_LEGACY_ENABLE    // protection unit, cache, write buffer on
    mcr_reg r0, CP15_SCTLR
    mov     r0, #0
    mcr_reg r0, CP15_FLUSH_CACHE_V3
    mov     pc, lr
endfunc caches_enable_v3_mpu

// caches_enable_v6: ARM11 (row 16); SCTLR.A clear and SCTLR.U set (the ARMv6 unaligned
// model), then as caches_enable_v4_mmu, into which it falls through.
// In:  r4 = K. Out, clobbers, state: as caches_enable_v4_mmu.
func caches_enable_v6
    mrc_reg r0, CP15_SCTLR
    bic     r0, r0, #SCTLR_A                // no alignment faults
    orr     r0, r0, #SCTLR_U                // ARMv6 unaligned-access model
    mcr_reg r0, CP15_SCTLR
endfunc caches_enable_v6

// caches_enable_v4_mmu: identity map (attribute 0x1E), MMU and caches on.
// In:  r4 = K. Out: page table below K, SCTLR |= 0x5030 | 0xD (RR, I, bits 5 and 4, write
//      buffer, cache, MMU), all domains manager.
// Clobbers: r0-r3, r10-r12, flags. Keeps r4-r9, sp. State: MMU and caches off on entry.
func caches_enable_v4_mmu
    mov     r11, lr
    mov     r3, #SECTION_ATTR_LEGACY
    bl      build_identity_page_table       // r0 = table
    mov     r3, r0
    mov     r0, #0
    mcr_reg r0, CP15_CP15DSB                // drain: the table is in memory
    mcr_reg r0, CP15_TLBIALL
    mrc_reg r0, CP15_SCTLR
    // Round-robin replacement (0x4000), instruction cache (0x1000), bits 5 and 4 (32-bit data
    // and program space on the oldest cores, read-as-one later); the tail adds 0xD.
    orr     r0, r0, #(SCTLR_LEGACY_V4_MMU_ON & 0xF000)
    orr     r0, r0, #(SCTLR_LEGACY_V4_MMU_ON & 0x0FFF)
    bl      mmu_enable_tail
    mov     r0, #0
    mcr_reg r0, CP15_TLBIALL
    mov     pc, r11
endfunc caches_enable_v4_mmu

// caches_enable_fa526: identity map (attribute 0x1E), MMU and caches on (FA526, row 12).
// In:  r4 = K. Out: page table below K, SCTLR |= 0x1000 | 0xD, all domains manager.
// Clobbers: r0-r3, r10-r12, flags. Keeps r4-r9, sp. State: MMU and caches off on entry.
func caches_enable_fa526
    mov     r11, lr
    mov     r3, #SECTION_ATTR_LEGACY
    bl      build_identity_page_table       // r0 = table
    mov     r3, r0
    mov     r0, #0
    mcr_reg r0, CP15_INV_IDCACHE
    mcr_reg r0, CP15_CP15DSB                // drain
    mcr_reg r0, CP15_TLBIALL
    mrc_reg r0, CP15_SCTLR
    orr     r0, r0, #SCTLR_I                // instruction cache; the tail adds 0xD
    bl      mmu_enable_tail
    mov     r0, #0
    mcr_reg r0, CP15_TLBIALL
    mov     pc, r11
endfunc caches_enable_fa526

// mmu_enable_tail: common end of the earlier processors' MMU enable.
// In:  r0 = SCTLR value to extend, r3 = table address. Out: SCTLR = r0 | 0xD (MMU, cache,
//      write buffer), TTB = table, DACR = all domains manager (no permission checks).
// Clobbers: r0, r1. State: MMU off on entry, on on exit.
// The SCTLR write, the read back and the return share one 32-byte block, so that turning the
// MMU on does not straddle a line fill; the return uses the read value and so waits for it.
func mmu_enable_tail
    orr     r0, r0, #SCTLR_LEGACY_ENABLE
    mcr_reg r3, CP15_TTBR0                  // translation-table base: the identity map
    mov     r1, #DACR_ALL_MANAGER           // (assembled as mvn r1, #0)
    mcr_reg r1, CP15_DACR
    b       1f
    .balignl 32, 0xE1A00000                 // filler: mov r0, r0, the no-op of every ARM
1:  mcr_reg r0, CP15_SCTLR                 // MMU (0x1), cache (0x4), write buffer (0x8) on
    mrc_reg r0, CP15_SCTLR
    sub     pc, lr, r0, lsr #32             // returns to lr once r0 is available
endfunc mmu_enable_tail

    .section .startup_code.1_cache_2_disable_3, "ax", %progbits

// caches_disable_v4_mpu: protection unit and caches off (row 4).
// In: nothing. Clobbers: r0, flags. State: on exit protection unit and caches off.
func caches_disable_v4_mpu
    mrc_reg r0, CP15_SCTLR
    bic     r0, r0, #SCTLR_LEGACY_ENABLE    // MMU or protection unit, cache, write buffer off
    mcr_reg r0, CP15_SCTLR
    mov     r0, #0
    mcr_reg r0, CP15_CP15DSB                // drain
    mcr_reg r0, CP15_INV_DCACHE
    mcr_reg r0, CP15_ICIALLU
    mov     pc, lr
endfunc caches_disable_v4_mpu

// caches_disable_v3_mpu: protection unit and cache off (row 3).
// In: nothing. Clobbers: r0, flags. State: on exit protection unit and cache off.
func caches_disable_v3_mpu
    mrc_reg r0, CP15_SCTLR
    bic     r0, r0, #SCTLR_LEGACY_ENABLE    // MMU or protection unit, cache, write buffer off
    mcr_reg r0, CP15_SCTLR
    mov     r0, #0
    mcr_reg r0, CP15_FLUSH_CACHE_V3
    mov     pc, lr
endfunc caches_disable_v3_mpu

// caches_disable_v4_mmu: MMU and caches off (rows 2, 5, 7-16).
// In: nothing. Clobbers: r0, flags. State: on exit MMU and caches off, TLBs invalidated.
func caches_disable_v4_mmu
    mrc_reg r0, CP15_SCTLR
    bic     r0, r0, #SCTLR_LEGACY_ENABLE    // MMU or protection unit, cache, write buffer off
    mcr_reg r0, CP15_SCTLR
    mov     r0, #0
    mcr_reg r0, CP15_INV_IDCACHE
    mcr_reg r0, CP15_TLBIALL
    mov     pc, lr
endfunc caches_disable_v4_mmu

    .section .startup_code.1_cache_3_clean_3, "ax", %progbits

// Clean routines of the earlier processors. All of them:
// In:  r0 = start, r10 = end (whole-cache routines ignore both), r5 = caches_deferred,
//      r9 = MIDR (from the dispatch). Keep r4-r9, sp; no stack.
// State: any cache state.

// caches_clean_v4_mpu: clean and invalidate all 8 x 64 data-cache entries by index (row 4).
// Clobbers: r0, r1, flags.
func caches_clean_v4_mpu
    cmp     caches_deferred, #0
    movne   pc, lr                          // caches never on: nothing to do
    mov     r1, #(7 << 5)                   // segment 7 down to 0
1:  orr     r0, r1, #(63 << 26)             // entry 63 down to 0
2:  mcr_reg r0, CP15_DCCISW
    subs    r0, r0, #(1 << 26)
    bcs     2b
    subs    r1, r1, #(1 << 5)
    bcs     1b
    mov     r0, #0
    mcr_reg r0, CP15_ICIALLU
    mcr_reg r0, CP15_CP15DSB                // drain
    mov     pc, lr
endfunc caches_clean_v4_mpu

// caches_clean_fa526: whole data cache, then the instruction cache (row 12).
// Clobbers: r0, flags.
func caches_clean_fa526
    cmp     caches_deferred, #0
    movne   pc, lr
    mov     r0, #0
    mcr_reg r0, CP15_DCCIALL
    mcr_reg r0, CP15_ICIALLU
    mcr_reg r0, CP15_CP15DSB                // drain
    mov     pc, lr
endfunc caches_clean_fa526

// caches_clean_v6: whole data and unified caches unless deferred; instruction cache and
// drain always (row 16). Clobbers: r0, flags.
func caches_clean_v6
    mov     r0, #0
    cmp     caches_deferred, #0
    bne     1f
    mcr_reg r0, CP15_DCCIALL
1:  mcr_reg r0, CP15_ICIALLU
    bne     2f
    mcr_reg r0, CP15_UCCIALL
2:  mcr_reg r0, CP15_CP15DSB                // drain
    mov     pc, lr
endfunc caches_clean_v6

// caches_clean_test_loop: test, clean and invalidate until the data cache reports clean
// (Z set), then the instruction cache (rows 5, 10, 11, 15). Clobbers: r0, flags.
func caches_clean_test_loop
    cmp     caches_deferred, #0
    movne   pc, lr
1:  mrc_reg APSR_nzcv, CP15_TEST_CLEAN_INV_D
    bne     1b
    mov     r0, #0
    mcr_reg r0, CP15_ICIALLU
    mcr_reg r0, CP15_CP15DSB                // drain
    mov     pc, lr
endfunc caches_clean_test_loop

// caches_clean_by_reading: evict the data cache by reading twice its size (rows 7-9, 13, 14).
// Without a cache type register (CTR reads as MIDR): 64 KiB in 32-byte steps; otherwise
// size = 1024 << CTR[20:18] (plus half when CTR bit 14 is set), step = 8 << CTR[13:12].
// Reads start at this routine's running address rounded down to 64 bytes.
// Clobbers: r0-r3, r12, flags.
func caches_clean_by_reading
    cmp     caches_deferred, #0
    movne   pc, lr
    mrc_reg r1, CP15_CTR
    cmp     r1, r9                          // no cache type register: reads MIDR
    moveq   r2, #0x10000
    moveq   r3, #32
    beq     1f
    mov     r12, r1, lsr #18
    and     r12, r12, #7
    mov     r2, #1024
    mov     r2, r2, lsl r12                 // size
    tst     r1, #(1 << 14)
    addne   r2, r2, r2, lsr #1
    mov     r12, r1, lsr #12
    and     r12, r12, #3
    mov     r3, #8
    mov     r3, r3, lsl r12                 // step
1:  adr     r12, caches_clean_by_reading
    bic     r12, r12, #63
    add     r2, r12, r2                     // end of the reads
2:  ldr     r0, [r12], r3
    cmp     r12, r2
    blo     2b
    mov     r0, #0
    mcr_reg r0, CP15_ICIALLU
    mcr_reg r0, CP15_INV_DCACHE
    mcr_reg r0, CP15_CP15DSB                // drain
    mov     pc, lr
endfunc caches_clean_by_reading

// caches_clean_v3_mpu: flush the unified cache (row 3). Clobbers: r0, flags.
func caches_clean_v3_mpu
    cmp     caches_deferred, #0
    movne   pc, lr
    mov     r0, #0
    mcr_reg r0, CP15_FLUSH_CACHE_V3
    mov     pc, lr
endfunc caches_clean_v3_mpu
