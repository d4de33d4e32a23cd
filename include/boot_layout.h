// Constants of the image layout and the start-up code, shared by assembly, the linker script
// (through the C preprocessor), C++ and the host tools. No number here is written twice.
#pragma once

#define KERNEL_IMAGE_OFFSET         0x8000      // kernel at RAM start + this
#define RAM_START_GUESS_MASK        0xF8000000  // running address rounded down to 128 MiB
#define OVERLAP_HEADROOM            0x103FF8    // defer window past the BSS end
#define BOOT_STACK_SIZE             0x1000
#define BOOT_HEAP_SIZE              0x10000
#define PAGE_TABLE_SIZE             0x4000
#define RELOCATION_CODE_ROOM        0x900
#define SEMIHOSTING_ENTER_SVC       0x17
#define NO_MACHINE_NUMBER           0xFFFFFFFF

#define IMAGE_MAGIC                 0x016F2818
#define IMAGE_ENDIAN_MARKER         0x04030201
#define EXTENSION_TABLE_MARKER      0x45454545
#define SIZE_REQUIREMENTS_TAG       0x4E505157  // "WQPN"
#define ARM_NOP                     0xE320F000

#define PE_HEADER_OFFSET            0x40
#define PE_NOPS_OFFSET              0x138
#define TEXT_START                  0x1000
#define SECTION_ALIGNMENT           0x1000
#define FILE_ALIGNMENT              0x200
#define DATA_STORED_SIZE            0x200  // bytes of .data stored in the file

#define GLOBAL_OFFSET_TABLE_WORDS   10

// The last word of the stored data, the seal, is linked so that it and the data-address
// table's ten words as linked (decompress/data_words.h), each with bit 0 (the Thumb bit of a
// code address) cleared, add up modulo 2^32 to STORED_DATA_SUM. The start-up code checks the
// sum before it corrects the table: an image file cut short, or damaged there, stops instead
// of running with addresses read from whatever memory lies past the loaded bytes.
#define STORED_DATA_SUM             0x4B56524F  // "ORVK"
#define STORED_DATA_SEAL_SIZE       4

#define HYP_REQUEST_SET_VECTOR_BASE 0

// Byte offsets of the items of StartupLayoutWords.
#define LAYOUT_SELF                 0
#define LAYOUT_BSS_START            4
#define LAYOUT_BSS_END              8
#define LAYOUT_GOT_START            12
#define LAYOUT_GOT_END              16
#define LAYOUT_STACK_TOP            20
#define LAYOUT_STORED_END           24
#define LAYOUT_DEFER_BOUND          28
#define LAYOUT_SIZE_WORD            32
