// GlobalOffsetTable: the first ten words of .data, the link addresses of the decompression
// side's objects. The start-up code adds the load offset to each word once, before any code
// that reads them runs; the users reach each word by its position (decompress/data_table.h).

    .section .data.global_offset_table, "aw", %progbits
    .balign 4
    .word CompressedPayloadEnd      // 0: end of the decompressor input (after the size word)
    .word heap_next                 // 1
    .word CompressedPayload         // 2: first byte of the payload
    .word heap_live_count           // 3
    .word crc32_table               // 4
    .word heap_limit                // 5
    .word halt_with_message         // 6: the decoder's error callback
    .word output_start              // 7
    .word machine_number            // 8
    .word heap_start                // 9
