// The words of GlobalOffsetTable, in their order: one list for the table's assembly
// (image/global_offset_table.S) and the names the decompression side reaches them by
// (DataWord in decompress/data_table.h). Each entry is DATA_WORD(name, symbol): word i holds
// the link address of symbol, corrected by the load offset before any reader runs.
//
// Preprocessor only: the assembler includes this file too.
#pragma once

#define DATA_WORDS(DATA_WORD)                                                      \
  DATA_WORD(input_end, CompressedPayloadEnd)   /* first byte after the size word */ \
  DATA_WORD(heap_next, heap_next)                                                  \
  DATA_WORD(input_start, CompressedPayload)    /* first byte of the payload */      \
  DATA_WORD(heap_live_count, heap_live_count)                                      \
  DATA_WORD(crc32_table, crc32_table)                                              \
  DATA_WORD(heap_limit, heap_limit)                                                \
  DATA_WORD(error_callback, halt_with_message) /* the decoder's error callback */   \
  DATA_WORD(output_start, output_start)                                            \
  DATA_WORD(machine_number, machine_number)                                        \
  DATA_WORD(heap_start, heap_start)
