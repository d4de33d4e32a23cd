/* Link layout of the boot image. Preprocessed with the C preprocessor so that it shares
 * include/boot_layout.h with the assembly and C++ code.
 *
 * The image is linked at 0, and file offset = link address = PE RVA for every stored byte.
 * Layout: headers (0x000-0x1000), code with the start-up code first, the extension table,
 * read-only data, the compressed payload and its size word, .data (512 bytes stored, the
 * data-address table first), then, not stored: BSS, stack, boot heap.
 */
#include "boot_layout.h"
#include "decompress/data_words.h"

/* The seal's sum leaves bit 0 of each word out: a Thumb routine's address (the decoder's error
 * callback) carries it in the table, while an address in the link's arithmetic does not. */
#define PLUS_ADDRESS(name, symbol) + (symbol & ~1)

OUTPUT_FORMAT("elf32-littlearm")
OUTPUT_ARCH(arm)
ENTRY(boot_entry)

SECTIONS
{
  /* Nothing may need run-time relocation or a GOT, and nothing may need a constructor.
   * These come first, so that no later wildcard (.data.*) takes their input sections. */
  .got : { *(.got .got.*) }
  ASSERT(SIZEOF(.got) == 0, "a GOT was generated: something is not hidden or not PC-relative")
  .got.plt : { *(.got.plt) }
  ASSERT(SIZEOF(.got.plt) == 0, "a GOT was generated")
  .data.rel : { *(.data.rel .data.rel.*) }
  ASSERT(SIZEOF(.data.rel) == 0, "data needing relocation (a table of pointers?)")
  .init_array : { *(.init_array .init_array.* .ctors .ctors.*) }
  ASSERT(SIZEOF(.init_array) == 0, "static constructors are not allowed")
  .fini_array : { *(.fini_array .fini_array.* .dtors .dtors.*) }
  ASSERT(SIZEOF(.fini_array) == 0, "static destructors are not allowed")
  .rel.dyn : { *(.rel.* .rela.*) }
  ASSERT(SIZEOF(.rel.dyn) == 0, "dynamic relocations are not allowed")


  . = 0;
  .text : {
    image_start = .;
    KEEP(*(.image.header))
    ASSERT(. <= TEXT_START, "headers overrun the start of the code");
    . = TEXT_START;
    text_start = .;
    /* Gaps in the code (alignment of the HYP vector tables and of functions) hold ARM
     * no-operation instructions, E320F000 stored little-endian. */
    FILL(0x00F020E3);
    /* Start-up code in its fixed order: entry, overlap check and tail, cache layer,
     * launch vectors, hand-over and re-entry. (Not .text.startup.*: GCC puts main and
     * constructor-only functions there.) */
    KEEP(*(SORT_BY_NAME(.startup_code.0_*)))
    cache_layer_start = .;
    KEEP(*(SORT_BY_NAME(.startup_code.1_*)))
    cache_layer_end = .;
    launch_code_start = .;
    KEEP(*(SORT_BY_NAME(.startup_code.2_*)))
    launch_code_end = .;
    KEEP(*(SORT_BY_NAME(.startup_code.*)))
    startup_end = .;
    *(.text .text.*)
    . = ALIGN(4);
    FILL(0);
    ImageExtensionTable = .;
    KEEP(*(.image.extension_table))
    FILL(0xFF0D0A00);
    . = ALIGN(8);
    FILL(0);
    rodata_start = .;
    *(.rodata .rodata.*)
    rodata_end = .;
    CompressedPayload = .;
    KEEP(*(.image.payload))
    CompressedPayloadEnd = .;
    . = ALIGN(SECTION_ALIGNMENT);
    text_end = .;
  }

  .data : {
    data_start = .;
    GlobalOffsetTable = .;
    KEEP(*(.data.global_offset_table))
    GlobalOffsetTableEnd = .;
    *(.data .data.*)
    data_used_end = .;
    ASSERT(data_used_end - data_start <= DATA_STORED_SIZE - STORED_DATA_SEAL_SIZE,
           "stored data and its seal larger than 512 bytes");
    /* The seal, the last stored word: with the table's words it adds up to STORED_DATA_SUM. */
    . = data_start + DATA_STORED_SIZE - STORED_DATA_SEAL_SIZE;
    StoredDataSeal = .;
    LONG(STORED_DATA_SUM - (0 DATA_WORDS(PLUS_ADDRESS)))
    stored_end = .;
  }

  /* Zero-initialised data: exactly these objects, in this order. */
  .bss stored_end (NOLOAD) : {
    bss_start = .;
    KEEP(*(.bss.heap_limit))
    KEEP(*(.bss.heap_start))
    KEEP(*(.bss.heap_next))
    KEEP(*(.bss.heap_live_count))
    KEEP(*(.bss.output_start))
    KEEP(*(.bss.machine_number))
    KEEP(*(.bss.crc32_table))
    bss_listed_end = .;
    *(.bss .bss.* COMMON)
    bss_end = .;
  }

  stack_bottom = bss_end;
  stack_top = stack_bottom + BOOT_STACK_SIZE;
  heap_start_link = stack_top;
  heap_end_link = heap_start_link + BOOT_HEAP_SIZE;

  /* Values of the PE/COFF header that depend on the link. */
  pe_size_of_code = data_start - TEXT_START;
  pe_data_virtual_size = heap_end_link - data_start;
  pe_size_of_image = ALIGN(heap_end_link, SECTION_ALIGNMENT);

  /DISCARD/ : { *(.ARM.exidx*) *(.ARM.extab*) *(.comment) *(.note*) *(.interp) *(.dynsym) *(.dynstr) *(.hash) *(.gnu.hash) *(.dynamic) }
}

ASSERT(boot_entry == TEXT_START, "boot_entry must be the first instruction at 0x1000")
ASSERT(pe_nops == PE_NOPS_OFFSET, "the two no-operation words belong at 0x138")
ASSERT(pe_signature == PE_HEADER_OFFSET, "the PE signature belongs at 0x40")
ASSERT(ImageExtensionTableEnd - ImageExtensionTable == 28, "extension table is seven words")
ASSERT(ImageExtensionTable % 4 == 0, "extension table must be word aligned")
ASSERT(GlobalOffsetTableEnd - GlobalOffsetTable == GLOBAL_OFFSET_TABLE_WORDS * 4, "data-address table is ten words")
ASSERT(data_start % SECTION_ALIGNMENT == 0, ".data starts on a 4 KiB boundary")
ASSERT(bss_listed_end - bss_start == 1048, "BSS must hold the heap state, output_start, machine_number and crc32_table")
ASSERT(bss_end == bss_listed_end, "BSS holds only the listed objects")
ASSERT(UncompressedSizeWord + 4 == CompressedPayloadEnd, "the size word ends the payload")
ASSERT(stack_top % 8 == 0, "stack top must be 8-byte aligned")
ASSERT(StartupLayoutWordsEnd - StartupLayoutWords == 36, "start-up layout is nine words")
/* What the UEFI re-entry cleans first: every piece of code that runs once the data cache
 * is off (finish_and_launch with its layout words, the cache layer, the launch vectors with
 * the two hand-overs, the re-entry with its words), as one range from the lowest piece to
 * the end of the highest, whatever their order in the link. */
reentry_clean_start = MIN(MIN(finish_and_launch, cache_layer_start), MIN(launch_code_start, uefi_reentry));
reentry_clean_end = MAX(MAX(StartupLayoutWordsEnd, cache_layer_end), MAX(launch_code_end, uefi_reentry_end));
ASSERT(StartupLayoutWords > finish_and_launch, "the layout words follow finish_and_launch")
ASSERT(caches_enable >= cache_layer_start && caches_enable < cache_layer_end
       && cache_method_dispatch >= cache_layer_start && cache_method_dispatch < cache_layer_end
       && CpuCacheMethodTable >= cache_layer_start && CpuCacheMethodTable < cache_layer_end
       && caches_disable >= cache_layer_start && caches_disable < cache_layer_end
       && caches_clean_range >= cache_layer_start && caches_clean_range < cache_layer_end
       && caches_disable_v7 >= cache_layer_start && caches_disable_v7 < cache_layer_end
       && caches_clean_v7 >= cache_layer_start && caches_clean_v7 < cache_layer_end,
       "the cache layer's routines lie between cache_layer_start and cache_layer_end")
ASSERT(HypLaunchVectors >= launch_code_start && HypLaunchVectors < launch_code_end
       && kernel_handover >= launch_code_start && kernel_handover < launch_code_end
       && hyp_caches_off_then_handover >= launch_code_start
       && hyp_caches_off_then_handover < launch_code_end,
       "the launch vectors and both hand-overs lie between launch_code_start and launch_code_end")
ASSERT(uefi_reentry < uefi_reentry_end, "the re-entry's words end it")
ASSERT(reentry_clean_start < reentry_clean_end && reentry_clean_end <= text_end,
       "the re-entry's first clean is one range of code")

/* A self-relocation copies the image to at least 0x801 bytes above finish_and_launch's
 * running address while it still runs the old copy's cache layer: that code must lie below. */
ASSERT(relocation_code_end - finish_and_launch <= RELOCATION_CODE_ROOM - 0xFF, "code run during relocation exceeds the relocation room")
