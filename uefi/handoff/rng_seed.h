// The random-seed table handed to the kernel: 32 bytes from the firmware's EFI_RNG_PROTOCOL,
// followed by the seed of an earlier table of the same kind that a boot loader before us left,
// published under ORVIK_EFI_SEED_TABLE_GUID in EfiACPIReclaimMemory pool.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "efi/efi_types.h"

// Bytes drawn from the firmware.
inline constexpr uint32_t SEED_DRAWN_BYTES = 32;
// An earlier table whose length word is at most this many bytes is carried whole; a larger
// one is not carried at all.
inline constexpr uint32_t SEED_CARRY_LIMIT = 512;

// The table's first part; the carried seed bytes follow it directly, so the table is
// sizeof(SeedTable) + the carried bytes long and seed_len is 32 + the carried bytes.
struct SeedTable {
  uint32_t seed_len;               // seed bytes that follow: 32 to 544
  uint8_t seed[SEED_DRAWN_BYTES];  // from GetRNG
};
static_assert(sizeof(SeedTable) == 36);
static_assert(offsetof(SeedTable, seed_len) == 0);
static_assert(offsetof(SeedTable, seed) == 4);

// Publishes the table. EFI_SUCCESS when it was installed; otherwise the status of the step that
// failed (LocateProtocol, AllocatePool, the last GetRNG or InstallConfigurationTable), with a
// warning for each failure after LocateProtocol. GetRNG asks for EFI_RNG_ALGORITHM_RAW first and
// for the firmware's default algorithm only when RAW is EFI_UNSUPPORTED. On success a carried
// earlier table is wiped (its length word stays) and freed; on failure the earlier table keeps
// its entry and contents. Seed memory is always wiped before it is freed.
EFI_STATUS publish_rng_seed();
