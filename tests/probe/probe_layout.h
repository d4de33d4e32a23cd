// Layout of the probe kernel image, shared by its assembly, its C++ and the host tool
// (tests/system/make_probe.py reads the #define lines of this file, so keep each constant on
// one line of the form "#define NAME VALUE").
//
// The image, linked at 0 and run wherever it was loaded:
//
//   0x000  header: nine words a boot loader executes (eight mov r0, r0 and a branch to the
//          entry code), the zImage-style magic, start and end words, then the probe's own
//          words (magic, probe size, scratch bounds, digest)
//   0x080  expectations block, PROBE_EXPECT_ROOM bytes, written by the host tool
//   0x180  entry code (ARM state)
//   ...    scratch: the register capture area and the stack (stored as zeros)
//   ...    the rest of the code and the read-only data, up to the probe size
//   ...    filler appended by the host tool, up to the image size in the end word
//
// The digest is CRC32 (the IEEE polynomial, as zlib computes it) over [0, image size) with
// the digest word and the scratch range read as zeros.
#pragma once

#define PROBE_MAGIC                0x45425250  // "PRBE"
#define PROBE_IMAGE_MAGIC          0x016F2818  // bootz looks for it at 0x24

#define PROBE_HDR_BRANCH           0x20
#define PROBE_HDR_IMAGE_MAGIC      0x24
#define PROBE_HDR_IMAGE_START      0x28  // 0: the image is linked at 0
#define PROBE_HDR_IMAGE_END        0x2C  // image size: probe and filler
#define PROBE_HDR_PROBE_MAGIC      0x30
#define PROBE_HDR_PROBE_SIZE       0x34  // bytes of the probe itself; the filler starts here
#define PROBE_HDR_SCRATCH_START    0x38
#define PROBE_HDR_SCRATCH_END      0x3C
#define PROBE_HDR_DIGEST_KIND      0x40
#define PROBE_HDR_DIGEST           0x44
#define PROBE_HDR_SIZE             0x48

#define PROBE_DIGEST_NONE          0
#define PROBE_DIGEST_CRC32         1

// Expectations block: a header (magic, version, size) and version-1 fields. The size is the
// number of bytes the host tool wrote; fields past it read as zero (no expectation). A later
// version appends fields and raises the version; older fields never move.
#define PROBE_EXPECT_OFFSET        0x80
#define PROBE_EXPECT_ROOM          0x100
#define PROBE_EXPECT_MAGIC         0x50584550  // "PEXP"
#define PROBE_EXPECT_VERSION       2
#define PROBE_EXP_MAGIC            0x00
#define PROBE_EXP_VERSION          0x04  // u16
#define PROBE_EXP_SIZE             0x06  // u16, bytes including this header
#define PROBE_EXP_CHECKS           0x08  // PROBE_CHECK_* bits
#define PROBE_EXP_MODE             0x0C  // CPSR mode bits, with PROBE_CHECK_MODE
#define PROBE_EXP_R0               0x10
#define PROBE_EXP_R1               0x14
#define PROBE_EXP_R2               0x18  // with PROBE_CHECK_R2_EQUAL
#define PROBE_EXP_ENTRY            0x1C  // with PROBE_CHECK_ENTRY
#define PROBE_EXP_ACTION           0x20  // PROBE_ACTION_*
#define PROBE_EXP_SIZE_V1          0x24
// Version 2: what the kernel receives on the UEFI road.
#define PROBE_EXP_UEFI_CHECKS      0x24  // PROBE_UEFI_* bits
#define PROBE_EXP_BOOTARGS_LEN     0x28  // "bootargs" bytes before its NUL; 0: none
#define PROBE_EXP_BOOTARGS_CRC     0x2C  // CRC32 of those bytes
#define PROBE_EXP_INITRD_SIZE      0x30  // bytes between the initrd properties
#define PROBE_EXP_INITRD_CRC       0x34  // CRC32 of those bytes
#define PROBE_EXP_FIRMWARE_MODE    0x38  // CPSR mode the firmware ran the image in
#define PROBE_EXP_DISPLAY_WIDTH    0x3C  // u16
#define PROBE_EXP_DISPLAY_HEIGHT   0x3E  // u16
#define PROBE_EXP_SEED_LEN         0x40  // seed bytes of the random-seed table
#define PROBE_EXP_TREE_NODE        0x44  // path of a node the tree must hold, NUL-padded
#define PROBE_EXP_TREE_NODE_ROOM   0x30
#define PROBE_EXP_SIZE_V2          0x74

#define PROBE_CHECK_MODE           0x001
#define PROBE_CHECK_R0             0x002
#define PROBE_CHECK_R1             0x004
#define PROBE_CHECK_R2_DTB         0x008  // r2 points at a valid device tree
#define PROBE_CHECK_R2_EQUAL       0x010
#define PROBE_CHECK_MMU_OFF        0x020
#define PROBE_CHECK_DCACHE_OFF     0x040
#define PROBE_CHECK_IRQ_FIQ_MASKED 0x080
#define PROBE_CHECK_ENTRY          0x100
#define PROBE_CHECKS_KNOWN         0x1FF

// UEFI road (version 2, the word at PROBE_EXP_UEFI_CHECKS).
#define PROBE_UEFI_CHOSEN          0x00001  // /chosen: system table and memory-map properties
#define PROBE_UEFI_BOOTARGS        0x00002  // "bootargs" as expected (or absent for length 0)
#define PROBE_UEFI_INITRD          0x00004  // initrd properties around the expected bytes
#define PROBE_UEFI_NO_INITRD       0x00008  // no initrd properties
#define PROBE_UEFI_SYSTEM_TABLE    0x00010  // system table and its configuration tables
#define PROBE_UEFI_CPU_STATE       0x00020  // processor-state table: modes, exit words
#define PROBE_UEFI_EXIT_STATE      0x00040  // kernel entered in the mode and masks after the exit
#define PROBE_UEFI_RESERVATION     0x00080  // memory-reservation table of 16 zero bytes
#define PROBE_UEFI_DISPLAY         0x00100  // display table of the expected size
#define PROBE_UEFI_NO_DISPLAY      0x00200
#define PROBE_UEFI_SEED            0x00400  // random-seed table of the expected length
#define PROBE_UEFI_NO_SEED         0x00800
#define PROBE_UEFI_TPM_LOG         0x01000  // TPM event-log table of a crypto-agile log
#define PROBE_UEFI_NO_TPM_LOG      0x02000
#define PROBE_UEFI_MEMORY_MAP      0x04000  // final map: what the kernel needs is not free
#define PROBE_UEFI_KERNEL_REGION   0x08000  // entry 0x8000 above 2 MiB, in EfiLoaderData
#define PROBE_UEFI_VIRTUAL_MAP     0x10000  // runtime regions mapped from 0x20000000
#define PROBE_UEFI_IDENTITY_MAP    0x20000  // runtime regions keep VirtualStart = PhysicalStart
#define PROBE_UEFI_TREE_NODE       0x40000  // the tree holds the node named in the block
#define PROBE_UEFI_KNOWN           0x7FFFF

#define PROBE_ACTION_EXIT          0  // end QEMU through semihosting
#define PROBE_ACTION_SPIN          1  // report, then spin forever

// Exit status: 0 when every check passed, otherwise the OR of the failure classes.
#define PROBE_FAIL_EXPECTATION     0x01
#define PROBE_FAIL_DIGEST          0x02
#define PROBE_FAIL_DTB             0x04
#define PROBE_FAIL_BLOCK           0x08  // expectations block or header unusable

// Register capture area at the start of the scratch range, filled by the entry code.
#define PROBE_CAP_R0               0x00  // r0-r12, 13 words
#define PROBE_CAP_LR               0x34
#define PROBE_CAP_CPSR             0x38
#define PROBE_CAP_SPSR             0x3C
#define PROBE_CAP_ELR_HYP          0x40
#define PROBE_CAP_SCTLR            0x44
#define PROBE_CAP_TTBR0            0x48
#define PROBE_CAP_TTBCR            0x4C
#define PROBE_CAP_DACR             0x50
#define PROBE_CAP_MIDR             0x54
#define PROBE_CAP_MPIDR            0x58
#define PROBE_CAP_ID_PFR1          0x5C
#define PROBE_CAP_HSCTLR           0x60
#define PROBE_CAP_HVBAR            0x64
#define PROBE_CAP_HCR              0x68
#define PROBE_CAP_HCPTR            0x6C
#define PROBE_CAP_HSTR             0x70
#define PROBE_CAP_HDCR             0x74
#define PROBE_CAP_VPIDR            0x78
#define PROBE_CAP_VMPIDR           0x7C
#define PROBE_CAP_ENTRY            0x80  // running address of the image's first byte
#define PROBE_CAP_FLAGS            0x84
#define PROBE_CAP_SIZE             0x88
#define PROBE_CAP_AREA_SIZE        0x100

#define PROBE_CAP_FLAG_SPSR        0x1  // SPSR read (not in user or system mode)
#define PROBE_CAP_FLAG_HYP         0x2  // ELR_hyp and the HYP registers read

#define PROBE_STACK_SIZE           0x2000
#define PROBE_SCRATCH_SIZE         0x2100  // capture area + stack

#define PROBE_ENTRY_OFFSET         0x180

// PL011 UART of QEMU's virt machine; the probe writes its report there.
#define PROBE_UART_BASE            0x09000000
#define PL011_DR                   0x00
#define PL011_FR                   0x18
#define PL011_FR_TXFF              0x20

// Largest image (probe and filler) whose header the probe believes.
#define PROBE_IMAGE_MAX_SIZE       0x08000000

// Largest device tree the probe accepts as sane.
#define PROBE_DTB_MAX_SIZE         0x02000000
