// The words of GlobalOffsetTable, in their order: one list for the table's assembly
// (image/global_offset_table.S) and the names the decompression side reaches them by
// (DataWord in decompress/data_table.h). Each entry is DATA_WORD(name, symbol): word i holds
// the link address of symbol, corrected by the load offset before any reader runs.
//
// Preprocessor only: the assembler includes this file too.
#pragma once

#define DATA_WORDS(DATA_WORD)                                                     \
  DATA_WORD(INPUT_END, CompressedPayloadEnd) /* first byte after the size word */ \
  DATA_WORD(HEAP_NEXT, heap_next)                                                 \
  DATA_WORD(INPUT_START, CompressedPayload) /* first byte of the payload */       \
  DATA_WORD(HEAP_LIVE_COUNT, heap_live_count)                                     \
  DATA_WORD(CRC32_TABLE, crc32_table)                                             \
  DATA_WORD(HEAP_LIMIT, heap_limit)                                               \
  DATA_WORD(ERROR_CALLBACK, halt_with_message) /* the decoder's error callback */ \
  DATA_WORD(OUTPUT_START, output_start)                                           \
  DATA_WORD(MACHINE_NUMBER, machine_number)                                       \
  DATA_WORD(HEAP_START, heap_start)
