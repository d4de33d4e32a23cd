// The processor-state table for the kernel: the mode and system-control register in which the
// firmware started the image and in which the image leaves the firmware.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "efi/efi_types.h"

// A configuration table under ORVIK_EFI_CPU_STATE_TABLE_GUID, a pool block of EfiLoaderData.
// The control words hold HSCTLR when the CPSR of the same moment was in HYP mode, else SCTLR.
// The exit words are 0 until record_exit_cpu_state writes them, so that a table left installed
// after a failed entry holds no stale bytes of the pool.
struct CpuStateTable {
  uint32_t entry_cpsr;
  uint32_t entry_sctlr;
  uint32_t exit_cpsr;
  uint32_t exit_sctlr;
};
static_assert(sizeof(CpuStateTable) == 16);
static_assert(offsetof(CpuStateTable, entry_sctlr) == 4);
static_assert(offsetof(CpuStateTable, exit_cpsr) == 8);
static_assert(offsetof(CpuStateTable, exit_sctlr) == 12);

// The published table; null until record_entry_cpu_state succeeds, and again after it fails.
extern CpuStateTable* cpu_state_table;

// ORVIK_EFI_CPU_STATE_TABLE_GUID as a variable of the stored data, whose address the firmware
// is handed.
extern EFI_GUID cpu_state_table_guid;

// Reports the mode ("Entering in HYP|SVC mode with MMU en|disabled", information), publishes
// the table with the entry words, and refuses a processor without the Large Physical Address
// Extension (ID_MMFR0 VMSA field 5, 6 or 7 passes) with EFI_UNSUPPORTED. On every failure
// (AllocatePool, InstallConfigurationTable, no LPAE) an error message comes after the mode
// message and no table is left installed or allocated.
EFI_STATUS record_entry_cpu_state();

// Writes the exit words. Only after record_entry_cpu_state returned EFI_SUCCESS; calls no
// firmware service, so it may run after the exit from boot services.
void record_exit_cpu_state();
