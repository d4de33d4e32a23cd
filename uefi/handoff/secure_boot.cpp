#include "uefi/handoff/secure_boot.h"

#include "efi/guids.h"
#include "efi/runtime_services.h"
#include "uefi/core/stub_log.h"
#include "uefi/core/system_table.h"

namespace {

// Copies with internal linkage: the image reaches them PC-relative, where the header's inline
// GUIDs (weak definitions) would be reached through a GOT.
constexpr EFI_GUID GLOBAL_VARIABLE_GUID = EFI_GLOBAL_VARIABLE;
constexpr EFI_GUID MOK_GUID = MOK_VARIABLE_GUID;

struct VariableByte {
  EFI_STATUS status;
  bool delivered;  // the read succeeded with exactly one byte
  UINT8 value;
};

// Every read gets a size word of its own: a size that an earlier call rewrote (to the length
// of a longer value, say) would let the firmware write past the byte.
VariableByte read_variable_byte(const CHAR16* name, const EFI_GUID* vendor, UINT32* attributes) {
  UINTN size = 1;
  UINT8 value = 0;
  const EFI_STATUS status =
      system_table->RuntimeServices->GetVariable(name, vendor, attributes, &size, &value);
  return {status, status == EFI_SUCCESS && size == 1, value};
}

}  // namespace

SecureBootState read_secure_boot_state() {
  const VariableByte secure_boot =
      read_variable_byte(u"SecureBoot", &GLOBAL_VARIABLE_GUID, nullptr);
  if (secure_boot.status == EFI_NOT_FOUND) return SECBOOT_DISABLED;
  if (secure_boot.status != EFI_SUCCESS) {
    stub_log(MESSAGE_LEVEL_ERROR "ERROR: Could not determine UEFI Secure Boot status.\n");
    return SECBOOT_UNKNOWN;
  }
  const VariableByte setup_mode = read_variable_byte(u"SetupMode", &GLOBAL_VARIABLE_GUID, nullptr);

  // Any SecureBoot value but 0 counts as on, any SetupMode value but 1 as user mode.
  if (secure_boot.delivered && secure_boot.value == 0) return SECBOOT_DISABLED;
  if (setup_mode.delivered && setup_mode.value == 1) return SECBOOT_DISABLED;

  // Attributes that the firmware did not write count as non-volatile.
  UINT32 attributes = EFI_VARIABLE_NON_VOLATILE;
  const VariableByte mok_state = read_variable_byte(u"MokSBStateRT", &MOK_GUID, &attributes);
  if (mok_state.delivered && (attributes & EFI_VARIABLE_NON_VOLATILE) == 0 &&
      mok_state.value == 1) {
    return SECBOOT_DISABLED;
  }

  stub_log(MESSAGE_LEVEL_INFO "UEFI Secure Boot is enabled.\n");
  return SECBOOT_ENABLED;
}
