// The first 0x1000 bytes of the image: the header a boot loader reads and executes, the
// PE/COFF header that UEFI firmware reads, and the two no-operation words after it.
// Every value that depends on the link comes from a symbol of image/image.ld.S.
#include "boot_layout.h"

    .syntax unified
    .arm
    .section .image.header, "ax", %progbits

// ImageHeader: sixteen words. The first nine are what a boot loader executes (image_entry):
// two exclusive-ors of r5 with 0x4D000 that cancel out (the first two bytes spell "MZ",
// the PE format's e_magic), six no-operation moves, and the branch to boot_entry.
    .globl image_entry
image_entry:
    .word 0xE2255A4D            // eor r5, r5, #0x4D000 ("MZ")
    .word 0xE2255A4D            // eor r5, r5, #0x4D000: r5 is back to its entry value
    .rept 6
    .word 0xE1A00000            // mov r0, r0
    .endr
    b   boot_entry              // 0x20: 0xEA0003F6 with boot_entry at 0x1000
    .word IMAGE_MAGIC           // 0x24
    .word image_start           // 0x28: link address of the first byte
    .word stored_end            // 0x2C: end of the stored image = file size
    .word IMAGE_ENDIAN_MARKER   // 0x30
    .word EXTENSION_TABLE_MARKER // 0x34
    .word ImageExtensionTable   // 0x38
    .word pe_signature          // 0x3C: e_lfanew

// PE signature and COFF file header.
    .globl pe_signature
pe_signature:
    .ascii "PE\0\0"
    .hword 0x01C2               // Machine: IMAGE_FILE_MACHINE_ARMTHUMB_MIXED
    .hword 2                    // NumberOfSections
    .word 0                     // TimeDateStamp
    .word 0                     // PointerToSymbolTable
    .word 0                     // NumberOfSymbols
    .hword optional_header_end - optional_header   // SizeOfOptionalHeader
    // EXECUTABLE_IMAGE | LINE_NUMS_STRIPPED | 32BIT_MACHINE | DEBUG_STRIPPED; RELOCS_STRIPPED
// stays clear, or firmware refuses to place the image away from ImageBase 0.
    .hword 0x0306

// Optional header, PE32.
optional_header:
    .hword 0x10B                // Magic: PE32
    .byte 2                     // MajorLinkerVersion
    .byte 0x14                  // MinorLinkerVersion
    .word pe_size_of_code       // SizeOfCode
    .word pe_data_virtual_size  // SizeOfInitializedData
    .word 0                     // SizeOfUninitializedData
    .word uefi_boot_entry       // AddressOfEntryPoint (an RVA: the image is linked at 0)
    .word TEXT_START            // BaseOfCode
    .word data_start            // BaseOfData
    .word 0                     // ImageBase
    .word SECTION_ALIGNMENT     // SectionAlignment
    .word FILE_ALIGNMENT        // FileAlignment
    .hword 0, 0                 // Major/MinorOperatingSystemVersion
    .hword 1, 0                 // Major/MinorImageVersion
    .hword 0, 0                 // Major/MinorSubsystemVersion
    .word 0                     // Win32VersionValue
    .word pe_size_of_image      // SizeOfImage, covering the boot heap, rounded to a section
    .word TEXT_START            // SizeOfHeaders
    .word 0                     // CheckSum
    .hword 10                   // Subsystem: IMAGE_SUBSYSTEM_EFI_APPLICATION
    .hword 0                    // DllCharacteristics
    .word 0, 0, 0, 0            // SizeOfStackReserve/Commit, SizeOfHeapReserve/Commit
    .word 0                     // LoaderFlags
    .word 6                     // NumberOfRvaAndSizes
    .rept 6                     // export, import, resource, exception, certificate, base reloc
    .word 0, 0
    .endr
optional_header_end:

// Section table.
    .ascii ".text\0\0\0"
    .word pe_size_of_code       // VirtualSize
    .word TEXT_START            // VirtualAddress
    .word pe_size_of_code       // SizeOfRawData
    .word TEXT_START            // PointerToRawData
    .word 0, 0                  // PointerToRelocations, PointerToLinenumbers
    .hword 0, 0                 // NumberOfRelocations, NumberOfLinenumbers
    .word 0x60000020            // CNT_CODE | MEM_EXECUTE | MEM_READ

    .ascii ".data\0\0\0"
    .word pe_data_virtual_size  // VirtualSize: data, BSS, stack and boot heap
    .word data_start            // VirtualAddress
    .word DATA_STORED_SIZE      // SizeOfRawData
    .word data_start            // PointerToRawData
    .word 0, 0
    .hword 0, 0
    .word 0xC0000040            // CNT_INITIALIZED_DATA | MEM_READ | MEM_WRITE

    .globl pe_nops
pe_nops:
    .word ARM_NOP, ARM_NOP
