// Lookup in the firmware's configuration-table array.
#pragma once

#include "efi/efi_types.h"

// The VendorTable of the first entry of system_table's array whose VendorGuid equals guid in
// all 16 bytes, or null when there is none. Later entries with the same GUID are never seen.
VOID* find_configuration_table(EFI_GUID guid);
