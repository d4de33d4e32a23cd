/* PE entry point. The UEFI road is not built yet: the entry reports EFI_UNSUPPORTED to the
 * firmware and changes nothing.
 * In: r0 image handle, r1 system table (AAPCS). Out: r0 = EFI_UNSUPPORTED.
 */
    .syntax unified
    .arm
    .text
    .globl uefi_boot_entry
    .type uefi_boot_entry, %function
uefi_boot_entry:
    ldr     r0, =0x80000003
    bx      lr
    .size uefi_boot_entry, . - uefi_boot_entry
