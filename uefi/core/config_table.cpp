/*
 * Walks the array of the global system_table, which must be set beforehand, and compares GUIDs as
 * raw bytes, ending at the first match.
 */
#include "uefi/core/config_table.h"

#include "lib/string_routines.h"
#include "uefi/core/system_table.h"

VOID* find_configuration_table(EFI_GUID guid) {
  const EFI_CONFIGURATION_TABLE* const tables = system_table->ConfigurationTable;
  const UINTN count = system_table->NumberOfTableEntries;
  for (UINTN i = 0; i < count; ++i) {
    if (orvik::memcmp(&tables[i].VendorGuid, &guid, sizeof guid) == 0) return tables[i].VendorTable;
  }
  return nullptr;
}
