/* The cache-layer test program: a raw binary that QEMU's -kernel loader puts at 0x40010000.
   The layer's sections keep the image's order (sorted by name) between two symbols, so the
   program can also copy the layer elsewhere and run it there. */
ENTRY(_start)

SECTIONS
{
  . = 0x40010000;
  .text : {
    KEEP(*(.text.boot))
    . = ALIGN(32);
    __cache_layer_start = .;
    KEEP(*(SORT_BY_NAME(.startup_code.1_cache*)))
    . = ALIGN(4);
    __cache_layer_end = .;
    *(.text .text.*)
  }
  .rodata : { *(.rodata .rodata.*) }
  .data : { *(.data.rel.ro .data.rel.ro.*) *(.data .data.*) }
  .bss (NOLOAD) : ALIGN(16) {
    __bss_start = .;
    *(.bss .bss.* COMMON)
    . = ALIGN(16);
    __bss_end = .;
  }
  /DISCARD/ : { *(.ARM.exidx*) *(.ARM.extab*) *(.comment) *(.note*) }
}
