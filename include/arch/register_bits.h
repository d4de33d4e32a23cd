// Named bits and fields of the processor registers, one place for assembly and C++.
//
// A one-bit flag is its mask; a wider field is its mask, with a _SHIFT where code takes the
// field's value apart. Plain hexadecimal numbers only: the assembler reads this file too.
// Meanings: ARMv7-A Architecture Reference Manual, the register descriptions named in each
// group ("Program Status Registers", "SCTLR, System Control Register", ...); ICC_*: the GICv3
// architecture specification. C++ reads fields through the typed views of arch/registers.h.
#pragma once

// CPSR and SPSR: mode field and the asynchronous abort, IRQ and FIQ mask bits.
#define PSR_MODE_MASK          0x1F
#define PSR_MODE_USR           0x10
#define PSR_MODE_FIQ           0x11
#define PSR_MODE_IRQ           0x12
#define PSR_MODE_SVC           0x13
#define PSR_MODE_MON           0x16
#define PSR_MODE_ABT           0x17
#define PSR_MODE_HYP           0x1A
#define PSR_MODE_UND           0x1B
#define PSR_MODE_SYS           0x1F
#define PSR_A_BIT              0x100
#define PSR_I_BIT              0x80
#define PSR_F_BIT              0x40

// SCTLR, the PL1 system control register.
#define SCTLR_M                0x00000001  // MMU enable
#define SCTLR_A                0x00000002  // alignment checking
#define SCTLR_C                0x00000004  // data and unified caches
#define SCTLR_RAO_3_4          0x00000018  // read-as-one on ARMv7 (write buffer, bit 4)
#define SCTLR_CP15BEN          0x00000020  // CP15 barrier operations enabled
#define SCTLR_ITD              0x00000080  // IT instruction disable, where implemented
#define SCTLR_SED              0x00000100  // SETEND instruction disable, where implemented
#define SCTLR_I                0x00001000  // instruction cache
#define SCTLR_RR               0x00004000  // round-robin cache replacement
#define SCTLR_WXN              0x00080000  // writable memory is execute-never
#define SCTLR_UWXN             0x00100000  // memory writable at PL0 is PL1 execute-never
#define SCTLR_U                0x00400000  // unaligned accesses allowed (ARMv6)
#define SCTLR_TRE              0x10000000  // TEX remap

// HSCTLR, the HYP system control register: the same positions as SCTLR for these bits.
#define HSCTLR_M               0x00000001  // HYP MMU enable
#define HSCTLR_C               0x00000004  // HYP data and unified caches
#define HSCTLR_I               0x00001000  // HYP instruction cache
#define HSCTLR_TE              0x40000000  // HYP exceptions taken in Thumb state

// HDCR, the Hyp Debug Configuration Register: HPMN, the number of performance counters
// that PL1 and PL0 may use; every other field is a debug or monitor trap.
#define HDCR_HPMN_MASK         0x0000001F

// ID_PFR1, Processor Feature Register 1.
#define ID_PFR1_GENTIMER_MASK  0x000F0000  // generic timer
#define ID_PFR1_GENTIMER_SHIFT 16
#define ID_PFR1_GIC_MASK       0xF0000000  // GIC CPU interface system registers

// ID_MMFR0, Memory Model Feature Register 0: VMSA support, a signed 4-bit value; 5 is
// VMSAv7 with the Long-descriptor translation table format (the Large Physical Address
// Extension), 6 and 7 are later versions that keep it.
#define ID_MMFR0_VMSA_MASK     0x0000000F
#define ID_MMFR0_VMSA_LPAE     5

// ID_MMFR1, Memory Model Feature Register 1: L1 Harvard cache, the whole-cache maintenance
// operations of separate instruction and data caches.
#define ID_MMFR1_L1_HVD_MASK   0x000F0000

// TTBCR fields cleared for one short-descriptor table through TTBR0 covering 4 GiB.
#define TTBCR_EAE              0x80000000  // Long-descriptor format
#define TTBCR_PD0              0x00000010  // no table walks through TTBR0
#define TTBCR_N                0x00000007  // TTBR0 covers 2^(32 - N) bytes

// ICC_SRE and ICC_HSRE, the GIC system register enables.
#define ICC_SRE_SRE            0x00000001  // the system-register interface is in use
#define ICC_HSRE_ENABLE        0x00000008  // PL1 may set its own ICC_SRE.SRE
