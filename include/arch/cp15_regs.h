// Coprocessor register encodings, one place for assembly and C++.
//
// Each name expands to the tuple "coproc, opc1, CRn, CRm, opc2" of the ARMv7-A Architecture
// Reference Manual (B4.1 and B8, "Summary of the CP15 registers" and the Virtualization
// Extensions register summary). Assembly uses them through the mrc_reg / mcr_reg macros of
// arch/cp15_asm.h; C++ through the accessors of arch/cpu_regs.h.
#pragma once

// Identification.
#define CP15_MIDR             p15, 0, c0, c0, 0
#define CP15_CTR              p15, 0, c0, c0, 1
#define CP15_MPIDR            p15, 0, c0, c0, 5
#define CP15_ID_PFR0          p15, 0, c0, c1, 0
#define CP15_ID_PFR1          p15, 0, c0, c1, 1
#define CP15_ID_MMFR0         p15, 0, c0, c1, 4
#define CP15_ID_MMFR3         p15, 0, c0, c1, 7
#define CP15_CCSIDR           p15, 1, c0, c0, 0
#define CP15_CLIDR            p15, 1, c0, c0, 1
#define CP15_CSSELR           p15, 2, c0, c0, 0

// System control and translation (PL1).
#define CP15_SCTLR            p15, 0, c1, c0, 0
#define CP15_ACTLR            p15, 0, c1, c0, 1
#define CP15_CPACR            p15, 0, c1, c0, 2
#define CP15_TTBR0            p15, 0, c2, c0, 0
#define CP15_TTBR1            p15, 0, c2, c0, 1
#define CP15_TTBCR            p15, 0, c2, c0, 2
#define CP15_DACR             p15, 0, c3, c0, 0
#define CP15_VBAR             p15, 0, c12, c0, 0

// Cache, branch predictor and TLB maintenance, barriers (ARMv7 encodings).
#define CP15_ICIALLU          p15, 0, c7, c5, 0
#define CP15_ICIMVAU          p15, 0, c7, c5, 1
#define CP15_CP15ISB          p15, 0, c7, c5, 4
#define CP15_BPIALL           p15, 0, c7, c5, 6
#define CP15_DCIMVAC          p15, 0, c7, c6, 1
#define CP15_DCISW            p15, 0, c7, c6, 2
#define CP15_DCCMVAC          p15, 0, c7, c10, 1
#define CP15_DCCSW            p15, 0, c7, c10, 2
#define CP15_CP15DSB          p15, 0, c7, c10, 4
#define CP15_CP15DMB          p15, 0, c7, c10, 5
#define CP15_DCCMVAU          p15, 0, c7, c11, 1
#define CP15_DCCIMVAC         p15, 0, c7, c14, 1
#define CP15_DCCISW           p15, 0, c7, c14, 2
#define CP15_TLBIALL          p15, 0, c8, c7, 0

// Hypervisor mode (Virtualization Extensions).
#define CP15_VPIDR            p15, 4, c0, c0, 0
#define CP15_VMPIDR           p15, 4, c0, c0, 5
#define CP15_HSCTLR           p15, 4, c1, c0, 0
#define CP15_HACTLR           p15, 4, c1, c0, 1
#define CP15_HCR              p15, 4, c1, c1, 0
#define CP15_HDCR             p15, 4, c1, c1, 1
#define CP15_HCPTR            p15, 4, c1, c1, 2
#define CP15_HSTR             p15, 4, c1, c1, 3
#define CP15_HTCR             p15, 4, c2, c0, 2
#define CP15_HVBAR            p15, 4, c12, c0, 0
#define CP15_TLBIALLH         p15, 4, c8, c7, 0

// GICv3 CPU interface, system-register view.
#define CP15_ICC_SRE          p15, 0, c12, c12, 5
#define CP15_ICC_HSRE         p15, 4, c12, c9, 5
#define CP15_ICH_HCR          p15, 4, c12, c11, 0

// Generic timer. CNTVCT is 64 bits wide, read with MRRC: the tuple is "coproc, opc1, CRm".
#define CP15_CNTFRQ           p15, 0, c14, c0, 0
#define CP15_CNTVCT_64        p15, 1, c14

// Cache and MMU layer: registers and operations beyond the ones above.
#define CP15_ID_MMFR1         p15, 0, c0, c1, 5
#define CP15_DFSR             p15, 0, c5, c0, 0
#define CP15_IFSR             p15, 0, c5, c0, 1
#define CP15_DFAR             p15, 0, c6, c0, 0
#define CP15_IFAR             p15, 0, c6, c0, 2
// Whole-cache clean and invalidate of the data cache (ARMv6, and ARMv7 processors whose
// ID_MMFR1 bits 19:16 offer it) and of a unified cache (ARMv6).
#define CP15_DCCIALL          p15, 0, c7, c14, 0
#define CP15_UCCIALL          p15, 0, c7, c15, 0

// Earlier processors (ARMv3 to ARMv6). Where an operation keeps its ARMv7 encoding and meaning,
// the ARMv7 name above serves: TTBR0 is the translation-table base, DACR the domain access
// control, CP15DSB the write-buffer drain, ICIALLU the instruction-cache invalidate, TLBIALL
// the TLB invalidate, DCCISW the clean and invalidate of one data-cache entry by index.
#define CP15_FLUSH_CACHE_V3   p15, 0, c7, c0, 0   // invalidate the unified cache (ARMv3)
#define CP15_INV_DCACHE       p15, 0, c7, c6, 0   // invalidate the whole data cache
#define CP15_INV_IDCACHE      p15, 0, c7, c7, 0   // invalidate both caches
#define CP15_TEST_CLEAN_INV_D p15, 0, c7, c14, 3  // test, clean and invalidate (into the flags)
// Protection unit (ARMv3 and ARMv4 processors without an MMU); region 7 and the per-region
// bit masks of the cacheable, write-buffer and access-permission registers.
#define CP15_PU_DREGION7      p15, 0, c6, c7, 0  // data (or unified) region 7
#define CP15_PU_IREGION7      p15, 0, c6, c7, 1  // instruction region 7
#define CP15_PU_DCACHEABLE    p15, 0, c2, c0, 0
#define CP15_PU_ICACHEABLE    p15, 0, c2, c0, 1
#define CP15_PU_WRITE_BUFFER  p15, 0, c3, c0, 0
#define CP15_PU_DACCESS       p15, 0, c5, c0, 0
#define CP15_PU_IACCESS       p15, 0, c5, c0, 1
#define CP15_HSR              p15, 4, c5, c2, 0
