// Registers that hold the start-up state from the entry to the hand-over.
//
// Every routine of the start-up layer (the cache and MMU layer, the hypervisor stub) keeps
// these intact; everything else is scratch unless a routine's contract says otherwise:
//   kernel_addr      r4   K, the address the kernel is decompressed to and entered at
//   caches_deferred  r5   non-zero while the image still has to turn the caches on itself;
//                          the clean routines skip their data-cache work while it is set
//   machine_nr       r7   machine number handed to the kernel in r1
//   reloc_offset     r6   during a self-relocation: the copy's distance from the source
//   boot_data        r8   boot-data pointer handed to the kernel in r2
//   sp                    the image's stack, for the two routines called under the AAPCS
// The boot mode lives in the SPSR of the mode the start-up code runs in.
//
// Cache-layer routines (caches_enable, caches_disable, caches_clean_range and what they
// dispatch to) take their arguments in r0 and r1, return through lr, use no stack, keep
// r4-r8 and sp, and may change r0-r3, r9-r12, lr and the flags. hyp_stub_prepare changes only r0,
// r3 and the flags; hyp_request_set_vector_base changes only r0 and r1.
#pragma once

#ifdef __ASSEMBLER__
// clang-format off
kernel_addr     .req r4
caches_deferred .req r5
reloc_offset    .req r6
machine_nr      .req r7
boot_data       .req r8
// clang-format on
#endif
