// A minimal firmware for the fuzz targets of the UEFI side: a system table with AllocatePool,
// FreePool and ConOut's OutputString, nothing else (any other service is a null slot, so
// calling one crashes the target, which the fuzzer reports).
//
// Pool blocks come from malloc with exactly the size asked for, so ASan sees every access
// past a block; the count of live blocks lets a target check that it leaves none behind.
// OutputString walks its text to the terminator and checks the chunk's length.
// The table is a static object set up on first use: one per process, nothing shared with the
// host tests' FakeFirmware.
#pragma once

#include <stdlib.h>

#include "efi/efi.h"
#include "uefi/core/console.h"
#include "uefi/core/system_table.h"

namespace fuzz_firmware {

struct Pool {
  size_t live = 0;  // blocks allocated and not yet freed
  bool fail_next_allocation = false;
};

inline Pool pool;

inline EFI_STATUS EFIAPI allocate_pool(EFI_MEMORY_TYPE type, UINTN size, VOID** buffer) {
  if (type != EfiLoaderData || buffer == nullptr) __builtin_trap();
  if (pool.fail_next_allocation) {
    pool.fail_next_allocation = false;
    return EFI_OUT_OF_RESOURCES;
  }
  *buffer = malloc(size == 0 ? 1 : size);
  if (*buffer == nullptr) return EFI_OUT_OF_RESOURCES;
  ++pool.live;
  return EFI_SUCCESS;
}

inline EFI_STATUS EFIAPI free_pool(VOID* buffer) {
  if (buffer == nullptr || pool.live == 0) __builtin_trap();
  free(buffer);
  --pool.live;
  return EFI_SUCCESS;
}

inline EFI_STATUS EFIAPI output_string(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, const CHAR16* text) {
  size_t n = 0;
  while (text[n] != 0) ++n;
  if (n >= CONSOLE_CHUNK_UNITS) __builtin_trap();
  return EFI_SUCCESS;
}

// Points system_table at the fuzz firmware.
inline void install() {
  static EFI_BOOT_SERVICES boot_services;
  static EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL con_out;
  static EFI_SYSTEM_TABLE table;
  boot_services.AllocatePool = allocate_pool;
  boot_services.FreePool = free_pool;
  con_out.OutputString = output_string;
  table.Hdr.Signature = EFI_SYSTEM_TABLE_SIGNATURE;
  table.BootServices = &boot_services;
  table.ConOut = &con_out;
  system_table = &table;
}

}  // namespace fuzz_firmware
