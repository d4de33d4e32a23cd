// Start-up code of the boot-loader road: from the image's entry to the hand-over.
//
// Order matters and is fixed by the linker script (.startup_code.0_entry comes first, at
// 0x1000): boot_entry, overlap_check, finish_and_launch, then StartupLayoutWords. A
// relocation copies from overlap_check's 32-byte boundary on; the decompressed kernel may
// overwrite everything below finish_and_launch.
//
// Start-up state lives in registers (startup/startup_regs.h): r4 kernel address, r5
// caches_deferred, r6 relocation offset, r7 machine number, r8 boot data; the boot mode is
// kept in the SPSR of the mode the code runs in.
#include "boot_layout.h"
#include "arch/asm_macros.h"
#include "arch/cp15_asm.h"
#include "arch/register_bits.h"
#include "startup/startup_regs.h"

    .syntax unified
    .arm
    .arch_extension virt
    .section .startup_code.0_entry, "ax", %progbits

// layout_address rd, rb, word[, rt]: rd = the running address that the StartupLayoutWords
// item at byte offset `word` names (an item that holds a distance from StartupLayoutWords),
// so at any load address; rb = the running address of StartupLayoutWords, kept for further
// items; rt (default rd) receives the item itself. layout_address_from does the same with rb
// already holding that address.
.macro layout_address rd, rb, word, rt
    adr     \rb, StartupLayoutWords
    layout_address_from \rd, \rb, \word, \rt
.endm

.macro layout_address_from rd, rb, word, rt
  .ifb \rt
    ldr     \rd, [\rb, #\word]
    add     \rd, \rb, \rd
  .else
    ldr     \rt, [\rb, #\word]
    add     \rd, \rb, \rt
  .endif
.endm

// boot_entry
// In:  r1 machine number, r2 boot-data pointer, any mode, MMU and caches as the boot loader
//      left them (normally off), any load address (word aligned; 32-byte aligned in HYP).
// Out: does not return; continues at overlap_check in SVC mode with IRQ and FIQ masked,
//      r4 = K, r5 = caches_deferred, r7/r8 = machine number/boot data, boot mode in SPSR_svc,
//      caches on unless deferred.
//      Uses r0-r3, r9-r12, lr, sp.
func boot_entry
    mov     machine_nr, r1
    mov     boot_data, r2
    mrs     r9, cpsr                    // the boot mode, before anything changes it
    bl      hyp_stub_prepare            // changes only r0; returns at once outside HYP

    tst     r9, #3                      // mode bits 1:0 both zero: user mode, which cannot
    bne     1f                          // change mode itself
    mov     r0, #SEMIHOSTING_ENTER_SVC  // ask the debug monitor to continue in SVC mode
    svc     0x123456
1:
    mrs     r0, cpsr                    // SVC mode, IRQ and FIQ masked, other bits kept
    bic     r1, r0, #PSR_MODE_MASK
    orr     r1, r1, #(PSR_MODE_SVC | PSR_I_BIT | PSR_F_BIT)
    and     r0, r0, #PSR_MODE_MASK
    cmp     r0, #PSR_MODE_HYP           // HYP mode is left by an exception return only
    bne     2f
    orr     r1, r1, #PSR_A_BIT          // also mask asynchronous aborts
    msr     spsr_cxsf, r1
    adr     r0, 3f
    msr     elr_hyp, r0
    eret
2:  msr     cpsr_c, r1                  // control byte only: the A bit stays as it was
3:  msr     spsr_cxsf, r9               // the boot mode, kept in SPSR_svc from here on

    adr     r0, boot_entry              // proposed RAM start from the running address
    and     r0, r0, #RAM_START_GUESS_MASK
    layout_address sp, r10, LAYOUT_STACK_TOP, r1
    bic     sp, sp, #7                  // the calling standard's 8 bytes, at any load address
    mov     r1, boot_data               // select_memory_start(proposal, boot data), AAPCS
    bl      select_memory_start
    add     kernel_addr, r0, #KERNEL_IMAGE_OFFSET

    // The size word places the kernel and decides whether the image moves: before anything
    // uses it, it must be the size that the payload's XZ index records, or the image stops.
    ldr     r0, .Lpayload               // payload_size_matches(stream, its end = the size
.Lpayload_pc:                           // word, size word), AAPCS, on the image's stack
    add     r0, pc, r0
    layout_address r1, r10, LAYOUT_SIZE_WORD
    ldr_le32 r2, r1, r3
    bl      payload_size_matches
    cmp     r0, #0
    beq     payload_corrupt

    // Defer the caches when the page table below K could land on the image itself:
    // defer_test < K < BSS end + headroom (unsigned). The copy made by a relocation turns
    // them on instead, once it runs clear of the kernel.
    mov     caches_deferred, #0
defer_test:
    adr     r0, defer_test
    cmp     kernel_addr, r0
    bls     4f
    layout_address r1, r10, LAYOUT_DEFER_BOUND
    cmp     kernel_addr, r1
    movlo   caches_deferred, #1
    blo     overlap_check
4:  bl      caches_enable
    b       overlap_check
endfunc boot_entry

.Lpayload:
    .word   CompressedPayload - (.Lpayload_pc + 8)

// overlap_check; a relocated copy restarts here.
// In:  r4 K, r5 caches_deferred, r7, r8, boot mode in SPSR_svc; SVC mode; the size word
//      checked against the payload.
// Out: continues at finish_and_launch when the kernel [K, K + S) cannot overwrite the running
//      image, its stack, heap and page table; otherwise copies the image to D above the
//      kernel's end and restarts there. Stops in halt_corrupt_payload when the kernel's end,
//      or the end of the copy with its heap, lies at or past 4 GiB: a 32-bit sum would wrap
//      and place output or the copy over low memory. Uses r0-r3, r6, r9-r12, lr, sp.
    .balign 32
func overlap_check
    layout_address r0, r10, LAYOUT_STACK_TOP  // r0 = stack top
    bic     sp, r0, #7
    layout_address_from r1, r10, LAYOUT_SIZE_WORD
    ldr_le32 r2, r1, r3                 // r2 = S, the kernel's size; the word may be unaligned
    adds    r2, kernel_addr, r2         // r2 = K + S, the kernel's end
    bcs     payload_corrupt
    add     r3, r0, #(BOOT_HEAP_SIZE + PAGE_TABLE_SIZE)
    cmp     kernel_addr, r3             // K >= heap end + page table: no overlap
    bhs     finish_and_launch
    adr     r3, finish_and_launch       // K + S <= finish_and_launch: no overlap
    cmp     r2, r3
    bls     finish_and_launch

    // Relocation. The copy goes to D = (K + S + room) rounded down to 256, above the
    // kernel's end with room for the code that a relocation still runs in the old copy.
    adds    r3, r2, #RELOCATION_CODE_ROOM
    bcs     payload_corrupt
    bic     r10, r3, #0xFF              // r10 = D, the copy's destination
    adr     r9, overlap_check           // P, overlap_check rounded down to 32 bytes: the
    bic     r9, r9, #31                 // first byte copied
    sub     r3, r0, r9                  // the copy with its BSS, stack and heap,
    add     r3, r3, #BOOT_HEAP_SIZE     // [D, D + stack top - P + heap), must end below
    adds    r3, r3, r10                 // 4 GiB
    bcs     payload_corrupt
    layout_address r2, r1, LAYOUT_STORED_END  // running end of the stored data
    sub     r2, r2, r9
    add     r2, r2, #31
    bic     r2, r2, #31
    add     r11, r9, r2                 // r11 = source end, P + length rounded up to 32

    mrs     r0, spsr                    // HYP boot: point HVBAR at the copy's service
    and     r0, r0, #PSR_MODE_MASK      // vectors before the copy is made, so that the copy's
    cmp     r0, #PSR_MODE_HYP           // requests are served by code the kernel does not
    bne     5f                          // overwrite
    ldr     r0, .Lservice_vectors
.Lservice_vectors_pc:
    add     r0, pc, r0                  // running HypServiceVectors
    sub     r0, r0, r9
    add     r0, r0, r10                 // D + (HypServiceVectors - P)
    bl      hyp_request_set_vector_base // changes r0, r1 only
5:
    add     r10, r10, r2                // copy [P, source end) to D in 32-byte blocks,
    mov     sp, r9                      // from the top down (the ranges may overlap, D > P);
6:  ldmdb   r11!, {r0-r3, r6, r9, r12, lr}  // sp holds the lower bound P
    stmdb   r10!, {r0-r3, r6, r9, r12, lr}
    cmp     r11, sp
    bhi     6b
    sub     reloc_offset, r10, r11      // r6 = D - P, kept by the cache layer

    mov     r0, r10                     // clean the copy and the room of its BSS and stack,
    layout_address r1, r10, LAYOUT_STACK_TOP  // [D, stack top + D - P), so that the copy's
    add     r1, r1, reloc_offset        // instructions reach memory before they are fetched
    bl      caches_clean_range
    adr     r0, overlap_check           // restart in the copy
    add     pc, r0, reloc_offset
endfunc overlap_check

.Lservice_vectors:
    .word   HypServiceVectors - (.Lservice_vectors_pc + 8)

// payload_corrupt, image_damaged: the start-up code's stops, reached by a branch.
// In:  any mode; sp = the running stack top (the stop routines are called under the AAPCS);
//      MMU and caches as they are.
// Out: do not return. The stop routines use only code and read-only data, so they work
//      however much of the image's file is missing.
payload_corrupt:
    bl      halt_corrupt_payload
image_damaged:
    bl      halt_damaged_image

// finish_and_launch; the UEFI re-entry joins here.
// In:  r4 K, r5 caches_deferred, r7 machine number, r8 boot data, boot mode in the SPSR of
//      the current mode, sp = running stack top; caches on unless deferred (or the firmware's
//      mapping on the UEFI road); the size word checked, [K, K + S) below 4 GiB.
// Out: does not return; enters the kernel at K with r0 = 0, r1 = machine number,
//      r2 = boot data, MMU and data cache off, [K, K + S) cleaned. Stops in
//      halt_damaged_image, before anything reads an address from the data-address table,
//      when the stored data does not hold the table as linked.
func finish_and_launch
    adr     r12, StartupLayoutWords     // load offset, from item 1's running address
    ldr     r0, [r12, #LAYOUT_SELF]
    sub     r0, r12, r0                 // r0 = delta
    ldr     r1, [r12, #LAYOUT_BSS_START]
    ldr     r2, [r12, #LAYOUT_BSS_END]
    ldr     r9, [r12, #LAYOUT_GOT_START]
    ldr     r10, [r12, #LAYOUT_GOT_END]
    add     r1, r1, r0
    add     r2, r2, r0
    add     r9, r9, r0
    add     r10, r10, r0
    ldr     r11, [r1, #-STORED_DATA_SEAL_SIZE]  // the seal, the last stored word (BSS start
1:  ldr     r3, [r9]                    // = stored end), plus each data-address word as
    bic     lr, r3, #1                  // stored, without its Thumb bit; each word
    add     r11, r11, lr                // corrected once (by 0 when the image runs where
    add     r3, r3, r0                  // it was linked)
    str     r3, [r9], #4
    cmp     r9, r10
    blo     1b
    movw    r3, #(STORED_DATA_SUM & 0xFFFF)
    movt    r3, #(STORED_DATA_SUM >> 16)
    cmp     r11, r3                     // a file cut short or damaged in its stored data:
    bne     image_damaged               // stop before the table is used
    mov     r9, #0                      // zero the BSS 16 bytes a pass; the last pass
    mov     r10, #0                     // may write up to 12 bytes into the unused stack
    mov     r11, #0
    mov     r3, #0
3:  stmia   r1!, {r3, r9, r10, r11}
    cmp     r1, r2
    blo     3b

    cmp     caches_deferred, #0         // the deferred enable, now that the image runs where
    beq     4f                          // the page table cannot overwrite it
    mov     caches_deferred, #0
    bl      caches_enable
4:
    layout_address r1, r12, LAYOUT_STACK_TOP  // run_decompressor(K, stack top, heap end,
    bic     sp, r1, #7                  // machine number), AAPCS
    add     r2, r1, #BOOT_HEAP_SIZE
    mov     r0, kernel_addr
    mov     r3, machine_nr
    bl      run_decompressor

    layout_address r1, r12, LAYOUT_SIZE_WORD  // clean [K, K + S), S read again: the kernel
    ldr_le32 r2, r1, r3                 // must be in memory before it runs with caches off
    mov     r0, kernel_addr
    add     r1, kernel_addr, r2
    bl      caches_clean_range
    adr     r12, StartupLayoutWords     // and the image's own writable memory (data, BSS,
    ldr     r0, [r12, #LAYOUT_GOT_START]    // stack, heap): no dirty line of the image may be
    ldr     r1, [r12, #LAYOUT_SELF]     // left to be written back later over memory that
    sub     r0, r0, r1                  // the kernel then owns
    add     r0, r12, r0                 // running start of .data
    layout_address_from r1, r12, LAYOUT_STACK_TOP
    add     r1, r1, #BOOT_HEAP_SIZE
    bl      caches_clean_range
    bl      caches_disable

    mrs     r0, spsr                    // not started in HYP: plain hand-over
    and     r0, r0, #PSR_MODE_MASK
    cmp     r0, #PSR_MODE_HYP
    bne     kernel_handover
    ldr     r0, .Llaunch_vectors        // started in HYP: install the launch vectors, then a
.Llaunch_vectors_pc:                    // hypervisor call from SVC enters the kernel through
    add     r0, pc, r0                  // slot 5 in HYP mode
    bl      hyp_request_set_vector_base
    hvc     #0
    b       .                           // not reached: the call enters the kernel
endfunc finish_and_launch

.Llaunch_vectors:
    .word   HypLaunchVectors - (.Llaunch_vectors_pc + 8)

// StartupLayoutWords: link-time constants read relative to the running address. Items 1-5
// are link addresses (corrected by the load offset before use), items 6-9 distances from
// item 1, usable at any load address as they are.
    .balign 4
    .globl StartupLayoutWords
StartupLayoutWords:
    .word   StartupLayoutWords              // 1: link address of this word
    .word   bss_start                       // 2
    .word   bss_end                         // 3
    .word   GlobalOffsetTable               // 4
    .word   GlobalOffsetTableEnd            // 5
    .word   stack_top - StartupLayoutWords  // 6
    .word   bss_start - StartupLayoutWords  // 7: end of the stored data
    .word   bss_end + OVERLAP_HEADROOM - StartupLayoutWords   // 8: defer window bound
    .word   UncompressedSizeWord - StartupLayoutWords         // 9
    .globl StartupLayoutWordsEnd
StartupLayoutWordsEnd:
