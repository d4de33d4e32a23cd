// The processor-independent cache operations and the processor-type table.
//
// caches_enable, caches_disable and caches_clean_range each load a method offset into r3
// and branch (without link) to cache_method_dispatch, which scans CpuCacheMethodTable for
// the first row whose masked pattern matches MIDR and jumps into that row's slot. The slot
// is a branch to the routine for this processor or a return, so the routine returns straight
// to the caller of the entry operation.
//
// Register convention of the whole layer (see startup/startup_regs.h): r4 = kernel address,
// r5 = caches_deferred, r6, r7, r8 and sp are kept; r0-r3, r9-r12, lr and the flags may
// change; no stack, no writable data. Everything is reached relative to the running address.
// Register use inside the layer: r3 = method offset (dispatch), r9 = MIDR (left by the
// dispatch for the selected routine), r10 = end of the clean range, r11 = return address of
// an enable routine while it calls build_identity_page_table.
#include "startup/cache_asm.h"

    .syntax unified

    .section .startup_code.1_cache_0_enable_0, "ax", %progbits

// caches_enable: turn on the identity-mapped MMU (where the processor has one) and caches.
// In:  r4 = kernel address K (a multiple of 0x8000); the page table goes into the 16 KiB
//      below it. Called with bl; never in HYP mode.
// Out: MMU (identity map) and caches on, as the selected enable routine leaves them.
// Clobbers: r0-r3, r9-r12, lr, flags. Keeps r4-r8, sp.
// State: MMU and caches off on entry (boot-loader road or UEFI road with the MMU off).
func caches_enable
    mov     r3, #CACHE_METHOD_ENABLE
    b       cache_method_dispatch
endfunc caches_enable

    .section .startup_code.1_cache_1_dispatch, "ax", %progbits

// cache_method_dispatch: jump to the method of the running processor.
// In:  r3 = method offset (CACHE_METHOD_ENABLE, _DISABLE or _CLEAN); the method's own
//      inputs (r0, r4, r5, r10) untouched; lr = return address of the entry operation.
// Out: does not return itself; enters the row's slot with r9 = MIDR, lr unchanged.
// Clobbers: r1, r2, r9, r12, flags.
// State: any MMU and cache state, any privileged mode.
func cache_method_dispatch
    mrc_reg r9, CP15_MIDR                   // read afresh on every call
    adr     r12, CpuCacheMethodTable
1:  ldmia   r12, {r1, r2}                   // match, mask
    eor     r1, r1, r9
    tst     r1, r2
    addeq   pc, r12, r3                     // ((match ^ MIDR) & mask) == 0: take this row
    add     r12, r12, #CPU_CACHE_METHODS_SIZE
    b       1b                              // unbounded: the last row matches everything
endfunc cache_method_dispatch

// One method slot: a branch to the routine, or "ret" for an immediate return. mov pc, lr is
// the return that every processor of the table understands (ARMv4 has no bx).
.macro method_slot routine
  .ifc \routine, ret
    mov     pc, lr
  .else
    b       \routine
  .endif
.endm

.macro cache_row match, mask, enable, disable, clean
    .word   \match, \mask
    method_slot \enable
    method_slot \disable
    method_slot \clean
.endm

// CpuCacheMethodTable: CpuCacheMethods rows {match, mask, enable, disable, clean}, in scan
// order. MIDR fields: implementer 31:24, variant 23:20, architecture 19:16, part 15:4,
// revision 3:0. ARMv7 processors identify with architecture 0xF and reach row 17.
    .type   CpuCacheMethodTable, %object
    .global CpuCacheMethodTable
    .hidden CpuCacheMethodTable
CpuCacheMethodTable:
    // 0: implementer 0x41, part bits 15:12 = 0: no cache control
    cache_row 0x41000000, 0xFF00F000, ret, ret, ret
    // 1: implementer 0x41, bits 23:19 = 0, parts 0x700-0x71F: no cache control
    cache_row 0x41007000, 0xFFF8FE00, ret, ret, ret
    // 2: implementer 0x41, variant 8, architecture 0, part 0x72x
    cache_row 0x41807200, 0xFFFFFF00, caches_enable_v4_mmu, caches_disable_v4_mmu, ret
    // 3: implementer 0x41, part 0x74x (protection unit, ARMv3 style)
    cache_row 0x41007400, 0xFF00FF00, caches_enable_v3_mpu, caches_disable_v3_mpu, caches_clean_v3_mpu
    // 4: implementer 0x41, part 0x94x (protection unit, ARMv4 style)
    cache_row 0x41009400, 0xFF00FF00, caches_enable_v4_mpu, caches_disable_v4_mpu, caches_clean_v4_mpu
    // 5: ARM926 (architecture 6, part 0x926)
    cache_row 0x41069260, 0xFF0FFFF0, caches_enable_v4_mmu, caches_disable_v4_mmu, caches_clean_test_loop
    // 6: any implementer, part bits 15:12 = 7: no cache control
    cache_row 0x00007000, 0x0000F000, ret, ret, ret
    // 7: StrongARM-110/1100 (implementer 0x44, part 0xA10 or 0xA11)
    cache_row 0x4401A100, 0xFFFFFFE0, caches_enable_v4_mmu, caches_disable_v4_mmu, caches_clean_by_reading
    // 8: StrongARM-1110 (implementer 0x69, part 0xB11)
    cache_row 0x6901B110, 0xFFFFFFF0, caches_enable_v4_mmu, caches_disable_v4_mmu, caches_clean_by_reading
    // 9: implementer 0x56 (Marvell), variant 0, architecture 5, part 0x69x
    cache_row 0x56056900, 0xFFFFFF00, caches_enable_v4_mmu, caches_disable_v4_mmu, caches_clean_by_reading
    // 10: implementer 0x56, variant 1, architecture 5, part 0x8xx
    cache_row 0x56158000, 0xFFFFF000, caches_enable_v4_mmu, caches_disable_v4_mmu, caches_clean_test_loop
    // 11: implementer 0x56, architecture 5
    cache_row 0x56050000, 0xFF0F0000, caches_enable_v4_mmu, caches_disable_v4_mmu, caches_clean_test_loop
    // 12: FA526 (implementer 0x66, bit 16 set, part 0x526, bit 0 set)
    cache_row 0x66015261, 0xFF01FFF1, caches_enable_fa526, caches_disable_v4_mmu, caches_clean_fa526
    // 13: architecture 2, ARMv4T
    cache_row 0x00020000, 0x000F0000, caches_enable_v4_mmu, caches_disable_v4_mmu, caches_clean_by_reading
    // 14: architecture 5, ARMv5TE
    cache_row 0x00050000, 0x000F0000, caches_enable_v4_mmu, caches_disable_v4_mmu, caches_clean_by_reading
    // 15: architecture 6, ARMv5TEJ
    cache_row 0x00060000, 0x000F0000, caches_enable_v4_mmu, caches_disable_v4_mmu, caches_clean_test_loop
    // 16: architecture 7 (ARMv6), part bits 15:12 = 0xB (ARM11)
    cache_row 0x0007B000, 0x000FF000, caches_enable_v6, caches_disable_v4_mmu, caches_clean_v6
    // 17: architecture 0xF, identification by the CPUID scheme: ARMv7 and later
    cache_row 0x000F0000, 0x000F0000, caches_enable_v7, caches_disable_v7, caches_clean_v7
    // 18: every other processor: no cache control
    cache_row 0x00000000, 0x00000000, ret, ret, ret
    .size   CpuCacheMethodTable, . - CpuCacheMethodTable
    .if (. - CpuCacheMethodTable) != CPU_CACHE_METHOD_ROWS * CPU_CACHE_METHODS_SIZE
    .error "CpuCacheMethodTable: wrong number of rows or row size"
    .endif

    .section .startup_code.1_cache_2_disable_0, "ax", %progbits

// caches_disable: turn MMU and caches off; the data cache is not cleaned here (the caller
// runs caches_clean_range over what must reach memory first).
// In:  nothing. Called with bl.
// Out: MMU and data cache off, instruction cache as it was, TLBs invalidated.
// Clobbers: r0-r3, r9-r12, lr, flags. Keeps r4-r8, sp.
// State: any privileged mode (HYP on the UEFI road: the PL1 registers are the ones changed).
func caches_disable
    mov     r3, #CACHE_METHOD_DISABLE
    b       cache_method_dispatch
endfunc caches_disable

    .section .startup_code.1_cache_3_clean_0, "ax", %progbits

// caches_clean_range: clean and invalidate the data cache over [start, end) to the point of
// coherency (some processors clean the whole cache) and invalidate the instruction cache.
// In:  r0 = start, r1 = end (exclusive; 0 means the top of the address space), never an
//      empty range; r5 = caches_deferred (non-zero: no data-cache work). Called with bl.
// Out: nothing.
// Clobbers: r0-r3, r9-r12, lr, flags. Keeps r4-r8 (the relocation offset r6 included), sp.
// State: any MMU and cache state, any privileged mode.
func caches_clean_range
    mov     r10, r1                         // the dispatch scan uses r1 and r2
    mov     r3, #CACHE_METHOD_CLEAN
    b       cache_method_dispatch
endfunc caches_clean_range
