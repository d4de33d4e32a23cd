// The memory-reservation table for the kernel: an empty block published under
// ORVIK_EFI_RESERVATION_TABLE_GUID, which the kernel finds through the system table.
#pragma once

#include <stddef.h>
#include <stdint.h>

// 16 bytes of EfiLoaderData pool, little-endian, all zero when installed; the image writes
// nothing else into it.
struct ReservationTable {
  uint32_t word0;
  uint32_t word1;
  uint64_t word2;
};
static_assert(sizeof(ReservationTable) == 16);
static_assert(offsetof(ReservationTable, word1) == 4);
static_assert(offsetof(ReservationTable, word2) == 8);

// Allocates the block, clears it and installs it. Returns the installed table, or null with an
// error message when AllocatePool fails ("Failed to allocate memreserve entry!") or when
// InstallConfigurationTable does ("Failed to install memreserve config table!"; the block then
// stays allocated). The boot goes on either way.
ReservationTable* publish_reservation_table();
