/*
 * Defines the firmware table pointer, in stored data although initially null.
 */
#include "uefi/core/system_table.h"

#include "uefi/core/stored_data.h"

UEFI_DATA EFI_SYSTEM_TABLE* system_table = nullptr;
