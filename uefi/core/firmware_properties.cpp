/*
 * Turns two optional firmware tables into the global switches keep_runtime_layout and
 * no_virtual_map. The tables are looked up among the installed configuration tables, and a missing
 * one selects a default.
 */
#include "uefi/core/firmware_properties.h"

#include "efi/config_tables.h"
#include "efi/guids.h"
#include "uefi/core/boot_options.h"
#include "uefi/core/config_table.h"
#include "uefi/handoff/runtime_map.h"

namespace {

// Copies with internal linkage: the image reaches them PC-relative, where the header's inline
// GUIDs (weak definitions) would be reached through a GOT.
constexpr EFI_GUID PROPERTIES_TABLE_GUID = EFI_PROPERTIES_TABLE_GUID;
constexpr EFI_GUID RT_PROPERTIES_TABLE_GUID = EFI_RT_PROPERTIES_TABLE_GUID;

}  // namespace

void read_firmware_properties() {
  const auto* const properties =
      static_cast<const EFI_PROPERTIES_TABLE*>(find_configuration_table(PROPERTIES_TABLE_GUID));
  keep_runtime_layout = properties != nullptr &&
                        (static_cast<uint32_t>(properties->MemoryProtectionAttribute) &
                         EFI_PROPERTIES_RUNTIME_MEMORY_PROTECTION_NON_EXECUTABLE_PE_DATA) != 0;

  const auto* const rt_properties = static_cast<const EFI_RT_PROPERTIES_TABLE*>(
      find_configuration_table(RT_PROPERTIES_TABLE_GUID));
  // The mask drops bits that name no known service. A missing table takes the full mask, so the
  // test below cannot then fire.
  const uint32_t supported = rt_properties != nullptr
                                 ? rt_properties->RuntimeServicesSupported & EFI_RT_SUPPORTED_ALL
                                 : EFI_RT_SUPPORTED_ALL;
  // The switch is only ever set here, never cleared, so a 1 chosen earlier by the boot options
  // survives a table that lists the service.
  if ((supported & EFI_RT_SUPPORTED_SET_VIRTUAL_ADDRESS_MAP) == 0) no_virtual_map = 1;
}
