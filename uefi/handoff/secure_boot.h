// Whether UEFI Secure Boot is in force, from the firmware's variables.
#pragma once

#include <stdint.h>

enum SecureBootState : uint32_t {
  SECBOOT_UNKNOWN = 1,   // the SecureBoot variable could not be read
  SECBOOT_DISABLED = 2,  // Secure Boot is not in force
  SECBOOT_ENABLED = 3,   // Secure Boot is in force
};

// Reads SecureBoot and SetupMode (EFI_GLOBAL_VARIABLE) and, while Secure Boot looks enforced,
// MokSBStateRT (MOK_VARIABLE_GUID) with its attributes, each through GetVariable into one byte
// offered with a data size of 1. Disabled when SecureBoot is absent or 0, when SetupMode is
// 1, or when MokSBStateRT is 1 and volatile (a volatile variable can only have been made in
// this boot, before any operating system ran: by the boot loader that ran first, saying that
// it does not validate what it starts). A byte counts only when its read succeeded
// with exactly one byte; otherwise it takes the value that keeps Secure Boot in force.
// SECBOOT_UNKNOWN, with an error message, when SecureBoot cannot be read for a reason other
// than EFI_NOT_FOUND; SECBOOT_ENABLED is announced as information.
SecureBootState read_secure_boot_state();
