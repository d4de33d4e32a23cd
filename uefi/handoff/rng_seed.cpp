#include "uefi/handoff/rng_seed.h"

#include "efi/efi_status.h"
#include "efi/guids.h"
#include "efi/rng.h"
#include "lib/string_routines.h"
#include "uefi/core/config_table.h"
#include "uefi/core/stub_log.h"
#include "uefi/core/system_table.h"

namespace {

// Of internal linkage, so that the firmware is handed PC-relative addresses.
constexpr EFI_GUID RNG_PROTOCOL_GUID = EFI_RNG_PROTOCOL_GUID;
constexpr EFI_GUID RNG_ALGORITHM_RAW = EFI_RNG_ALGORITHM_RAW;
constexpr EFI_GUID SEED_TABLE_GUID = ORVIK_EFI_SEED_TABLE_GUID;

// Overwrites seed bytes with zeros. The barrier tells the compiler that the zeros are read, so
// the stores stay even where the memory is released right after.
void wipe(void* bytes, uint32_t size) {
  orvik::memset(bytes, 0, size);
  __asm__ __volatile__("" : : "r"(bytes) : "memory");
}

// The seed bytes of a table, the drawn ones and the carried ones after them.
uint8_t* seed_bytes(SeedTable* table) {
  return reinterpret_cast<uint8_t*>(table) + offsetof(SeedTable, seed);
}

void warn_retaining(const SeedTable* earlier) {
  if (earlier != nullptr)
    stub_log(MESSAGE_LEVEL_WARNING "WARNING: Retaining bootloader-supplied seed only");
}

}  // namespace

EFI_STATUS publish_rng_seed() {
  EFI_BOOT_SERVICES* const bs = system_table->BootServices;
  VOID* interface;
  EFI_STATUS status = bs->LocateProtocol(&RNG_PROTOCOL_GUID, nullptr, &interface);
  if (status != EFI_SUCCESS) return status;
  auto* const rng = static_cast<EFI_RNG_PROTOCOL*>(interface);

  auto* const earlier = static_cast<SeedTable*>(find_configuration_table(SEED_TABLE_GUID));
  uint32_t carried = 0;
  if (earlier != nullptr && earlier->seed_len <= SEED_CARRY_LIMIT) carried = earlier->seed_len;
  const uint32_t total = SEED_DRAWN_BYTES + carried;
  const uint32_t table_size = sizeof(earlier->seed_len) + total;

  VOID* block;
  status = bs->AllocatePool(EfiACPIReclaimMemory, table_size, &block);
  if (status != EFI_SUCCESS) {
    stub_log(MESSAGE_LEVEL_WARNING "WARNING: Failed to allocate memory for RNG seed.\n");
    warn_retaining(earlier);
    return status;
  }
  auto* const table = static_cast<SeedTable*>(block);

  status = rng->GetRNG(rng, &RNG_ALGORITHM_RAW, SEED_DRAWN_BYTES, seed_bytes(table));
  if (status == EFI_UNSUPPORTED)
    status = rng->GetRNG(rng, nullptr, SEED_DRAWN_BYTES, seed_bytes(table));
  if (status == EFI_SUCCESS) {
    table->seed_len = total;
    if (carried != 0)
      orvik::memcpy(seed_bytes(table) + SEED_DRAWN_BYTES, seed_bytes(earlier), carried);
    status = bs->InstallConfigurationTable(&SEED_TABLE_GUID, table);
    if (status == EFI_SUCCESS) {
      if (carried != 0) {
        wipe(seed_bytes(earlier), carried);
        bs->FreePool(earlier);
      }
      return EFI_SUCCESS;
    }
  }

  wipe(table, table_size);
  bs->FreePool(table);
  stub_log(MESSAGE_LEVEL_WARNING "WARNING: Failed to obtain seed from EFI_RNG_PROTOCOL\n");
  warn_retaining(earlier);
  return status;
}
