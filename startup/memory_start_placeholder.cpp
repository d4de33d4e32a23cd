// RAM start for the boot-loader road, until the device-tree library is part of the image:
// the proposal (the running address rounded down to 128 MiB) is kept whatever the boot data.
#include "startup/memory_start.h"

extern "C" uint32_t select_memory_start(uint32_t proposed_start, const void*) {
  return proposed_start;
}
