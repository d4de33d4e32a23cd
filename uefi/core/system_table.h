// The UEFI side's one way to the firmware: the system table that the firmware passed to the
// entry point, stored by the entry as its first action.
#pragma once

#include "efi/system_table.h"

extern EFI_SYSTEM_TABLE* system_table;
