// The flat identity map: one first-level table of 4096 section descriptors.
#include "startup/cache_asm.h"

    .syntax unified
    .section .startup_code.1_cache_0_enable_2, "ax", %progbits

// build_identity_page_table: write the identity-mapped first-level table below K.
//
// Entry i maps the 1 MiB section at i << 20 onto itself with AP[1:0] = 0b11 (full access),
// domain 0, TEX = 0, global, secure. Sections in the cacheable window get the attribute
// value A (C and B set); all others 0x10 (C = B = 0: strongly ordered, execute-never). The
// window is [W, W + 256 MiB) with W = table address rounded down to 256 KiB; when W lies in
// the top 256 MiB the window ends at 4 GiB instead of wrapping to nothing. The section of the
// running builder and the one after it are made cacheable and executable as well, so that the
// image's code keeps running wherever it lies; when the builder runs in the last MiB there is
// no section after it and only its own is overridden.
//
// In:  r3 = attribute value A (SECTION_ATTR_V7 or SECTION_ATTR_LEGACY), r4 = K.
// Out: r0 = table address = (K - 0x4000) rounded down to 16 KiB. Plain stores only; the
//      caller issues the barrier that makes them visible to the table walk.
// Clobbers: r1, r2, r10, r12, flags. Keeps r3-r9, r11, sp. Called with bl; no stack.
// State: MMU off (the table is written through physical addresses), any cache state.
func build_identity_page_table
    sub     r0, kernel_addr, #PAGE_TABLE_SIZE
    mov     r0, r0, lsr #14                 // table = (K - 0x4000) & ~0x3FFF
    mov     r0, r0, lsl #14
    mov     r1, r0, lsr #18                 // W = table & ~0x3FFFF
    mov     r1, r1, lsl #18
    adds    r2, r1, #CACHEABLE_WINDOW_SIZE  // r2 = last byte of the window:
    subcc   r2, r2, #1                      //   W + 256 MiB - 1,
    mvncs   r2, #0                          //   or 0xFFFFFFFF when W + 256 MiB passes 4 GiB

    mov     r12, #0                         // r12 = section base i << 20
1:  cmp     r12, r1                         // W <= base
    cmpcs   r2, r12                         //   and base <= last byte of the window
    orrcs   r10, r12, r3                    // inside: base | A
    orrcc   r10, r12, #SECTION_OUTSIDE_WINDOW
    orr     r10, r10, #(SECTION_AP_FULL_TYPE & 0xF00)
    orr     r10, r10, #(SECTION_AP_FULL_TYPE & 0x0FF)
    str     r10, [r0, r12, lsr #(SECTION_SHIFT - 2)]
    adds    r12, r12, #SECTION_SIZE
    bcc     1b                              // 4096 entries: the base wraps to 0 after the last

    adr     r12, build_identity_page_table  // s = the running builder's section
    mov     r12, r12, lsr #SECTION_SHIFT
    mov     r12, r12, lsl #SECTION_SHIFT
    orr     r10, r3, #SECTION_AP_FULL       // A | 0xC00 | B: cacheable, executable
    orr     r10, r10, #SECTION_B
    orr     r2, r12, r10
    str     r2, [r0, r12, lsr #(SECTION_SHIFT - 2)]
    adds    r12, r12, #SECTION_SIZE         // s + 1; carry set: s is the last section
    orrcc   r2, r12, r10
    strcc   r2, [r0, r12, lsr #(SECTION_SHIFT - 2)]
    mov     pc, lr                          // ARMv4 has no bx
endfunc build_identity_page_table
