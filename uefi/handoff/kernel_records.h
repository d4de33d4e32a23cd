// The records that the kernel reads with its data cache off: the system table, its
// configuration-table array, the tables published for the kernel, the initrd and the final
// memory map.
// The UEFI entry lists them for the re-entry, which cleans each one to the point of coherency
// (the rebuilt tree it cleans on its own).
#pragma once

#include <stdint.h>

#include "kernel_record_list.h"

// Starts the list (whatever it held) with the system table, its configuration-table array and
// every table installed under one of the image's own GUIDs: processor state, display
// information, random seed, TPM event log, memory reservation; each with its size from its
// own header where it has one. To be called before the exit from boot services: after
// SetVirtualAddressMap the system table's pointers may hold virtual addresses.
void list_kernel_tables(KernelRecordList* list);

// Adds the final memory map that /chosen of the rebuilt tree names ("orvik,uefi-mmap-start",
// "orvik,uefi-mmap-size"). Reads only the tree, so it may run after the exit.
void list_final_memory_map(KernelRecordList* list, const void* tree);

// Appends [start, start + size) unless size is 0 or the list is full; a range that would pass
// 4 GiB ends at 4 GiB.
void add_kernel_record(KernelRecordList* list, uint32_t start, uint32_t size);
