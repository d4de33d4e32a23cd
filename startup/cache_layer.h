// Constants of the cache and MMU layer, shared by its assembly and its tests.
//
// Plain hexadecimal numbers only: the assembler reads this file too.
#pragma once
#include "arch/register_bits.h"
#include "boot_layout.h"

// The processor-type table: CpuCacheMethods rows of five words (match, mask and three
// method slots, each slot one ARM instruction), scanned in order by cache_method_dispatch.
// The method offsets are the byte offsets of the slots in a row.
#define CPU_CACHE_METHOD_ROWS  19
#define CPU_CACHE_METHODS_SIZE 20
#define CACHE_METHOD_MATCH     0
#define CACHE_METHOD_MASK      4
#define CACHE_METHOD_ENABLE    8
#define CACHE_METHOD_DISABLE   12
#define CACHE_METHOD_CLEAN     16

// SCTLR values of the earlier processors' routines.
#define SCTLR_LEGACY_ENABLE    0x0000000D  // MMU or protection unit, cache, write buffer
#define SCTLR_LEGACY_V4_MPU_ON 0x0000102D
#define SCTLR_LEGACY_V4_MMU_ON 0x00005030  // with SCTLR_LEGACY_ENABLE in mmu_enable_tail

#define DACR_DOMAIN0_CLIENT    0xFFFFFFFD  // domain 0 client, domains 1-15 manager
#define DACR_ALL_MANAGER       0xFFFFFFFF

// First-level section descriptors of the identity map (short-descriptor format).
#define SECTION_SHIFT          20
#define SECTION_SIZE           0x00100000
#define PAGE_TABLE_ENTRIES     4096
#define SECTION_AP_FULL        0x00000C00  // AP[1:0] = 0b11: full access
#define SECTION_TYPE           0x00000002  // descriptor type 0b10: section
#define SECTION_AP_FULL_TYPE   (SECTION_AP_FULL | SECTION_TYPE)
#define SECTION_B              0x00000004
#define SECTION_OUTSIDE_WINDOW 0x00000010  // with C = B = 0: strongly ordered, XN
#define SECTION_ATTR_V7        0x0000000E  // C, B: write-back, no write-allocate
#define SECTION_ATTR_LEGACY    0x0000001E  // C, B and bit 4 as ARMv4-v6 want it
#define CACHEABLE_WINDOW_SIZE  0x10000000  // 256 MiB
#define CACHEABLE_WINDOW_ALIGN 0x00040000  // 256 KiB
