// The records that the UEFI side leaves in memory for the kernel (memory map, configuration
// tables, ...), as the UEFI entry hands them to the re-entry into the start-up code.
//
// The kernel reads them with its data cache off, so the re-entry cleans each one to the point
// of coherency before it changes any cache or MMU state. The list is an array of
// KernelRecord {start, size} pairs ended by one whose size is 0; it holds at most
// KERNEL_RECORDS_MAX records before that end mark. Shared by the assembly of the re-entry and
// the C++ of the UEFI side: plain numbers only.
#pragma once

#define KERNEL_RECORD_START 0  // byte offsets in one pair
#define KERNEL_RECORD_SIZE  4
#define KERNEL_RECORD_BYTES 8
// The system table, its array, five tables, the initrd, the final map.
#define KERNEL_RECORDS_MAX  9

#ifndef __ASSEMBLER__
#include <stddef.h>
#include <stdint.h>

struct KernelRecord {
  uint32_t start;
  uint32_t size;  // bytes; 0 ends the list
};
static_assert(sizeof(KernelRecord) == KERNEL_RECORD_BYTES);
static_assert(offsetof(KernelRecord, start) == KERNEL_RECORD_START);
static_assert(offsetof(KernelRecord, size) == KERNEL_RECORD_SIZE);

struct KernelRecordList {
  KernelRecord records[KERNEL_RECORDS_MAX + 1];  // the last one used has size 0
};
#endif
