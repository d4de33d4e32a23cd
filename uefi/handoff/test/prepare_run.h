// For host tests: one run of prepare_tree_and_leave_boot_services against the fake firmware,
// with what a test looks at afterwards. The runner also pins what must stay allocated: after
// an ExitBootServices call (successful or not) exactly the tree's pages and two pool blocks
// (the runtime map and the final map), which it then keeps for the kernel; before one,
// nothing (the fake's leak check sees the rest).
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "uefi/testing/fake_firmware.h"

namespace prepare_run {

// What the caller's tree-address variable holds before the call (the entry's source tree).
inline constexpr uint32_t CALLER_TREE_ADDRESS = 0x5A5A5000;

struct Args {
  const char* command_line = nullptr;
  uint64_t initrd_start = 0;
  uint64_t initrd_size = 0;
  const void* source = nullptr;
  uint32_t source_size = 0;
};

struct Run {
  EFI_STATUS status = 0;
  bool exit_called = false;                     // as the call reported it
  uint32_t tree_address = CALLER_TREE_ADDRESS;  // the variable after the call
  std::vector<uint8_t> built;  // the packed tree as built, before the exit began (else empty)
  std::string output;          // the console text of the call
  // Pool blocks that outlive an ExitBootServices call (0 when there was none).
  EFI_MEMORY_DESCRIPTOR* runtime_map = nullptr;
  EFI_MEMORY_DESCRIPTOR* final_map = nullptr;
  const void* tree() const { return reinterpret_cast<const void*>(uintptr_t{tree_address}); }
};

Run run(fake_efi::FakeFirmware& fw, const Args& args);

// Services called from the first ExitBootServices call on (that call included).
std::vector<fake_efi::Service> services_from_first_exit(const fake_efi::FakeFirmware& fw);

// The descriptors of a map of size bytes, desc_size bytes apart.
std::vector<EFI_MEMORY_DESCRIPTOR> descriptors(const EFI_MEMORY_DESCRIPTOR* map, UINTN size,
                                               UINTN desc_size);

// Resets the settings that the rebuild and the exit read to their defaults.
void reset_settings();

}  // namespace prepare_run
