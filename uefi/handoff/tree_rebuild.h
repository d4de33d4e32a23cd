// The device tree handed to the kernel, and the last step of the UEFI side before it leaves
// boot services.
//
// The tree is rebuilt in a fresh 2 MiB buffer below 4 GiB, from the source tree (a "dtb=" file
// or the firmware's table) or from nothing, with an empty memory-reservation block and these
// properties in /chosen (big-endian values):
//   "bootargs"                   the command line and its NUL, when it is not empty
//   "orvik,initrd-start"         64-bit start of the initial RAM disk, when there is one
//   "orvik,initrd-end"           64-bit start + size
//   "orvik,uefi-system-table"    64-bit address of the EFI system table
//   "orvik,uefi-mmap-start"      64-bit address of the final memory map
//   "orvik,uefi-mmap-size"       32-bit size of the final memory map in bytes
//   "orvik,uefi-mmap-desc-size"  32-bit descriptor size
//   "orvik,uefi-mmap-desc-ver"   32-bit descriptor version
// The last four are written as all-ones placeholders of their final lengths and filled in
// place once the final map is known, so that the tree's size no longer changes. Properties of
// a source /chosen that are not written here stay as they were.
#pragma once

#include <stdint.h>

#include "efi/efi.h"

inline constexpr uint32_t NEW_TREE_SIZE = 0x200000;

// The names, defined once in tree_rebuild.cpp (an inline definition here would be a unique
// global that the image could only reach through a GOT).
struct ChosenProperties {
  static const char BOOTARGS[];
  static const char INITRD_START[];
  static const char INITRD_END[];
  static const char UEFI_SYSTEM_TABLE[];
  static const char MMAP_START[];
  static const char MMAP_SIZE[];
  static const char MMAP_DESC_SIZE[];
  static const char MMAP_DESC_VER[];
};

// Builds the tree and leaves boot services (switching runtime services to the runtime map's
// virtual addresses unless no_virtual_map is set). *tree_address receives the tree buffer's
// address once it is allocated. source_tree may be null; source_size is the number of bytes
// the caller has there, or 0 when it does not know (no size check then).
// EFI_SUCCESS: boot services are gone; the tree (packed, its totalsize the bytes in use), the
// final memory map and the runtime map stay allocated for the kernel.
// Failures while boot services are still intact print their messages, release the tree buffer
// and the first memory map's buffer, and return EFI_LOAD_ERROR (or, when that first map cannot
// be read, the status of fetch_memory_map). A failure after ExitBootServices has been called
// prints nothing, releases nothing and returns EFI_LOAD_ERROR.
// *exit_called tells the caller which of the two it is: true once ExitBootServices has been
// called (whatever it answered), when the caller may not print or release anything either.
EFI_STATUS prepare_tree_and_leave_boot_services(EFI_HANDLE image_handle, uint32_t* tree_address,
                                                uint64_t initrd_start, uint64_t initrd_size,
                                                const char* command_line, const void* source_tree,
                                                uint32_t source_size, bool* exit_called);
