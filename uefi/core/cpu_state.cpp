/*
 * Publishes the processor mode and control register to the kernel through a firmware configuration
 * table, filled half at entry and half at exit. The entry step allocates and installs the table
 * and leaves its address in cpu_state_table; the exit step writes through that pointer without
 * checking it, so the entry step must have succeeded first. Scope guards undo a partly completed
 * entry.
 */
#include "uefi/core/cpu_state.h"

#include "arch/cpu_regs.h"
#include "arch/register_fields.h"
#include "efi/guids.h"
#include "lib/scope_guard.h"
#include "uefi/core/stored_data.h"
#include "uefi/core/stub_log.h"
#include "uefi/core/system_table.h"

UEFI_DATA CpuStateTable* cpu_state_table = nullptr;
UEFI_DATA EFI_GUID cpu_state_table_guid = ORVIK_EFI_CPU_STATE_TABLE_GUID;

namespace {

bool in_hyp_mode(uint32_t cpsr) { return Psr{cpsr}.mode() == PSR_MODE_HYP; }

// The system-control register of the mode that cpsr names.
uint32_t control_register(uint32_t cpsr) {
  // HSCTLR is read in HYP mode alone, because the access is undefined in SVC mode.
  return in_hyp_mode(cpsr) ? read_hsctlr() : read_sctlr();
}

}  // namespace

EFI_STATUS record_entry_cpu_state() {
  const uint32_t cpsr = read_cpsr();
  const uint32_t control = control_register(cpsr);
  stub_log(MESSAGE_LEVEL_INFO "Entering in %s mode with MMU %sabled\n",
           in_hyp_mode(cpsr) ? "HYP" : "SVC", SystemControl{control}.m() ? "en" : "dis");

  EFI_BOOT_SERVICES* const bs = system_table->BootServices;
  VOID* block;
  EFI_STATUS status = bs->AllocatePool(EfiLoaderData, sizeof(CpuStateTable), &block);
  if (status != EFI_SUCCESS) {
    stub_log(MESSAGE_LEVEL_ERROR "ERROR: allocate_pool() failed\n");
    return status;
  }
  CpuStateTable* const table = static_cast<CpuStateTable*>(block);
  cpu_state_table = table;
  ScopeGuard release([&] {
    cpu_state_table = nullptr;
    bs->FreePool(table);
  });
  table->entry_cpsr = cpsr;
  table->entry_sctlr = control;
  // The table stays installed when the entry fails later: its exit words say "not written".
  table->exit_cpsr = 0;
  table->exit_sctlr = 0;

  status = bs->InstallConfigurationTable(&cpu_state_table_guid, table);
  if (status != EFI_SUCCESS) {
    stub_log(MESSAGE_LEVEL_ERROR "ERROR: install_configuration_table() failed\n");
    return status;
  }
  // Declared after the release guard and therefore run before it: the firmware drops its pointer
  // to the table before the block is freed.
  ScopeGuard uninstall([&] { bs->InstallConfigurationTable(&cpu_state_table_guid, nullptr); });

  if (IdMmfr0{read_id_mmfr0()}.vmsa() < ID_MMFR0_VMSA_LPAE) {
    stub_log(MESSAGE_LEVEL_ERROR "ERROR: This LPAE kernel is not supported by your CPU\n");
    return EFI_UNSUPPORTED;
  }
  uninstall.dismiss();
  release.dismiss();
  return EFI_SUCCESS;
}

void record_exit_cpu_state() {
  // One reading of CPSR supplies the stored word and selects the register, so the two words always
  // agree on the mode.
  const uint32_t cpsr = read_cpsr();
  cpu_state_table->exit_cpsr = cpsr;
  cpu_state_table->exit_sctlr = control_register(cpsr);
}
