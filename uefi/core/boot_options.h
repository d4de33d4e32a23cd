// The boot options of the command line and the settings they make.
//
// Options (exact, case-sensitive names; a word is a run of bytes up to white space outside
// double quotes, the byte 0xA0 included; the last word wins):
//   quiet                   log_level = 4, whatever the value
//   noinitrd                skip_initrd = 1, whatever the value
//   efi=ITEM,ITEM,...       no_virtual_map = whether the list holds novamap;
//                           disable_early_pci_dma: stop_pci_dma = 1, then
//                           no_disable_early_pci_dma: stop_pci_dma = 0; debug: log_level = 10
//   video=efifb:REQUEST     the graphics request (parse_framebuffer_options)
//   --                      (without a value) ends the options
// Everything else is ignored.
#pragma once

#include <stdint.h>

#include "efi/efi_types.h"

// 1: no initial RAM disk is loaded.
extern uint8_t skip_initrd;
// 1: runtime services stay at their physical addresses (no SetVirtualAddressMap). The entry
// also sets it when the firmware does not support SetVirtualAddressMap.
extern uint8_t no_virtual_map;
// 1: PCI bus masters are stopped before the exit from boot services.
extern uint8_t stop_pci_dma;

// Parses the options of the command line (NUL-terminated; null sets nothing) and sets the
// globals above, log_level and the graphics request. Works on a pool copy of the line's first
// 1023 bytes, freed before it returns; the line itself is not changed. Returns EFI_SUCCESS, or
// the status of the failed allocation of the copy (then nothing has changed).
EFI_STATUS parse_boot_options(const char* command_line);

// Cuts the word at s (its first byte, in a writable string) out in place: *name receives its
// start, *value the text after its first "=" (the word's first byte excepted), or null when
// there is none. A word that begins with a double quote, and a value that does, lose that quote
// and the one that ends the word. Returns the start of the next word, or the terminating NUL.
char* split_next_argument(char* s, char** name, char** value);

// Whether one element of the comma-separated list equals item.
bool option_list_contains(const char* list, const char* item);

// The first byte of s that is no white space (at the latest its terminating NUL).
char* skip_white_space(const char* s);
