// Load file 2 protocol ("Protocols - Media Access", Load File 2 Protocol, of the UEFI
// standard). Called without a buffer (or with one that is too small) LoadFile reports the
// size it needs and EFI_BUFFER_TOO_SMALL.
#pragma once

#include "efi/device_path.h"
#include "efi/efi_types.h"

struct EFI_LOAD_FILE2_PROTOCOL;

typedef EFI_STATUS(EFIAPI* EFI_LOAD_FILE2)(EFI_LOAD_FILE2_PROTOCOL* This,
                                           const EFI_DEVICE_PATH_PROTOCOL* FilePath,
                                           BOOLEAN BootPolicy, UINTN* BufferSize, VOID* Buffer);

struct EFI_LOAD_FILE2_PROTOCOL {
  EFI_LOAD_FILE2 LoadFile;
};
