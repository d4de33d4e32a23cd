// GlobalOffsetTable: the first ten words of .data, the link addresses of the decompression
// side's objects, in the order of decompress/data_words.h. The start-up code adds the load
// offset to each word once, before any code that reads them runs; the users reach each word
// by its position (DataWord, decompress/data_table.h).
#include "decompress/data_words.h"

#define DATA_WORD_ADDRESS(name, symbol) .word symbol;

    .section .data.global_offset_table, "aw", %progbits
    .balign 4
    DATA_WORDS(DATA_WORD_ADDRESS)
