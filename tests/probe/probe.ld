/* Probe kernel: linked at 0, runs wherever it was loaded (every reference is PC-relative;
   the link is position independent and must need no dynamic relocation). The order and the
   scratch placement are described in probe_layout.h. */
ENTRY(probe_image_start)

SECTIONS
{
  . = 0;
  .probe.header : {
    KEEP(*(.probe.header))
  }
  ASSERT(probe_entry == 0x180, "probe: entry code must start at PROBE_ENTRY_OFFSET")
  .text : ALIGN(4) {
    *(.text .text.*)
  }
  .rodata : ALIGN(4) {
    *(.rodata .rodata.*)
    . = ALIGN(16);
  }
  __probe_end = .;

  /* Writable data would have to lie in the scratch range; the probe keeps none. */
  .data : { *(.data .data.*) *(.bss .bss.* COMMON) }
  ASSERT(SIZEOF(.data) == 0, "probe: no writable data or BSS outside the scratch range")
  .rel.dyn : { *(.rel.dyn) *(.rel.*) }
  ASSERT(SIZEOF(.rel.dyn) == 0, "probe: the link must need no relocation")
  .init_array : { *(.init_array*) }
  ASSERT(SIZEOF(.init_array) == 0, "probe: no static constructors")

  /* The -pie link adds its dynamic sections here; probe.bin takes only the three above. */
  /DISCARD/ : { *(.ARM.exidx*) *(.ARM.extab*) *(.comment) *(.note*) *(.interp) }
}
