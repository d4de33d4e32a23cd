// The way from the UEFI side back into the start-up code (startup/uefi_reentry.S), once boot
// services are gone.
#pragma once

#include <stdint.h>

#include "kernel_record_list.h"

// Cleans the start-up code that runs with the data cache off, the records and the tree from
// the data cache, prepares the processor and decompresses the kernel to kernel_address, which
// it enters with the tree in r2. tree_size is the tree's totalsize in bytes; records is a list
// ended by a record of size 0. Never returns. In the host build a test supplies it.
extern "C" [[noreturn]] void uefi_reentry(uint32_t kernel_address, uint32_t tree_address,
                                          uint32_t tree_size, const KernelRecord* records);
