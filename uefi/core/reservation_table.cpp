#include "uefi/core/reservation_table.h"

#include "efi/guids.h"
#include "uefi/core/stub_log.h"
#include "uefi/core/system_table.h"

namespace {

// A copy with internal linkage: the image reaches it PC-relative, where the header's inline
// GUID (a weak definition) would be reached through a GOT.
constexpr EFI_GUID RESERVATION_TABLE_GUID = ORVIK_EFI_RESERVATION_TABLE_GUID;

}  // namespace

ReservationTable* publish_reservation_table() {
  EFI_BOOT_SERVICES* const bs = system_table->BootServices;
  VOID* block;
  if (bs->AllocatePool(EfiLoaderData, sizeof(ReservationTable), &block) != EFI_SUCCESS) {
    stub_log(MESSAGE_LEVEL_ERROR "ERROR: Failed to allocate memreserve entry!\n");
    return nullptr;
  }
  ReservationTable* const table = static_cast<ReservationTable*>(block);
  table->word0 = 0;
  table->word1 = 0;
  table->word2 = 0;
  if (bs->InstallConfigurationTable(&RESERVATION_TABLE_GUID, table) != EFI_SUCCESS) {
    stub_log(MESSAGE_LEVEL_ERROR "ERROR: Failed to install memreserve config table!\n");
    return nullptr;
  }
  return table;
}
