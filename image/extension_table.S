// ImageExtensionTable: entries of (length in words including the length word, tag, values),
// ended by a zero word. One entry tells boot loaders where the kernel's decompressed size is,
// how much memory the kernel needs past its image, where the kernel goes relative to the RAM
// start and how large the boot heap is. No code of the image reads it.
#include "boot_layout.h"

    .section .image.extension_table, "a", %progbits
    .balign 4
    .word 6                         // entry length in words
    .word SIZE_REQUIREMENTS_TAG     // "WQPN"
    .word UncompressedSizeWord      // offset of the decompressed size
    .word kernel_memory_past_image  // set by the packer: the kernel's memory past its image
    .word KERNEL_IMAGE_OFFSET
    .word BOOT_HEAP_SIZE
    .word 0                         // end of the table
    .globl ImageExtensionTableEnd
ImageExtensionTableEnd:
