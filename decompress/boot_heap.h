// The boot heap: a bump allocator over the 64 KiB above the image's stack, with a count of
// live blocks; it becomes empty again when the count returns to zero. Its only client is the
// XZ decoder's state. Addresses are 32-bit.
#pragma once
#include <stdint.h>

extern "C" {
// BootHeapState, in the zero-initialised data.
extern uint32_t heap_limit;      // end of the heap, exclusive; 0: no limit
extern uint32_t heap_start;      // first address of the heap
extern uint32_t heap_next;       // end of the last block requested; 0: heap not used yet
extern int32_t heap_live_count;  // blocks handed out minus blocks released

// A block of `size` bytes aligned to 4, or null when refused (negative size, no room, or
// an end past 4 GiB).
void* boot_heap_alloc(int32_t size);
// Releases a block; the address is not looked at.
void boot_heap_release(void* block);
}
