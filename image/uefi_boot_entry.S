// PE entry point. The UEFI road is not built yet: the entry reports EFI_UNSUPPORTED to the
// firmware and changes nothing.
// In: r0 image handle, r1 system table (AAPCS). Out: r0 = EFI_UNSUPPORTED.
#include "arch/asm_macros.h"

    .syntax unified
    .arm
    .text
func uefi_boot_entry
    ldr     r0, =0x80000003
    bx      lr
endfunc uefi_boot_entry
