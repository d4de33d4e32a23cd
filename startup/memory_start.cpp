// RAM start for the boot-loader road.
//
// The device-tree memory scan is not built yet: the proposal (the running address rounded
// down to 128 MiB) is kept whatever the boot data holds.
#include <stdint.h>

extern "C" uintptr_t select_memory_start(uintptr_t proposed_start, const void* boot_data) {
  (void)boot_data;
  return proposed_start;
}
