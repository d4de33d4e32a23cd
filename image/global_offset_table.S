// GlobalOffsetTable: the first ten words of .data, the link addresses of the decompression
// side's objects (the list is in include/boot_layout.h). The start-up code adds the load
// offset to each word once, before any code that reads them runs; the users reach each word
// by its position (decompress/data_table.h).
#include "boot_layout.h"

#define TABLE_WORD(object) .word object;

    .section .data.global_offset_table, "aw", %progbits
    .balign 4
    GLOBAL_OFFSET_TABLE_ENTRIES(TABLE_WORD)
