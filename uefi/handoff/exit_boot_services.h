// The exit from boot services with the final memory map.
//
// The UEFI specification's rules for ExitBootServices shape this code:
//   - the map key passed must be that of the current memory map, so nothing may allocate or
//     free between the last GetMemoryMap and the call; a stale key gives
//     EFI_INVALID_PARAMETER, and the caller must read the map again and call once more;
//   - the firmware may shut boot services down in part at the first call, even when it fails,
//     so after it nothing but GetMemoryMap and ExitBootServices may be called: no allocation,
//     no release, no console output.
// The exit hook runs on every final map just before its ExitBootServices call; it edits only
// memory obtained before the exit began and calls no firmware service.
#pragma once

#include <stdint.h>

#include "efi/efi.h"
#include "uefi/core/memory_map.h"

// What the exit hook works on. Pointer-sized fields (32 bits on the image's processor).
struct ExitHookContext {
  EFI_MEMORY_DESCRIPTOR* runtime_map;  // buffer of the runtime map
  uint32_t* runtime_count;             // receives the number of descriptors in it
  void* tree;                          // the rebuilt device tree
  uint32_t runtime_capacity;           // bytes that the runtime-map buffer holds
  // Hook runs that succeeded. ExitBootServices is called right after each one, so a non-zero
  // count after a failed exit means that boot services may already be partly shut down.
  uint32_t exit_calls;
};
#if defined(__arm__)
static_assert(sizeof(ExitHookContext) == 20);
static_assert(offsetof(ExitHookContext, runtime_count) == 4);
static_assert(offsetof(ExitHookContext, tree) == 8);
static_assert(offsetof(ExitHookContext, runtime_capacity) == 12);
static_assert(offsetof(ExitHookContext, exit_calls) == 16);
#endif

// Called with the final map (the query's buffer, size, descriptor size, version and key)
// before each ExitBootServices call; a failure status stops the exit.
typedef EFI_STATUS (*ExitHook)(const MemoryMapQuery* query, void* context);

// Stops PCI bus masters first when stop_pci_dma is set, reads the final map into a pool buffer
// of its own (fetch_memory_map on the query), runs the hook and calls ExitBootServices; when
// that is refused with EFI_INVALID_PARAMETER, reads the map once more into the same buffer,
// runs the hook again and makes one more call. Returns EFI_SUCCESS once boot services are
// left; otherwise the status of the step that failed. The final map's buffer is freed only
// when the first hook run fails (before any ExitBootServices call); on every other failure it
// stays allocated, as after success (the kernel finds it through the tree).
EFI_STATUS leave_boot_services(EFI_HANDLE image_handle, const MemoryMapQuery* query, void* context,
                               ExitHook hook);

// The hook of the exit, on an ExitHookContext: builds the runtime map from the final map and
// writes the final map's address, size, descriptor size and version in place into the
// placeholders of /chosen. EFI_LOAD_ERROR, before anything is changed, when the map's runtime
// descriptors do not fit the runtime-map buffer; EFI_LOAD_ERROR when /chosen or a placeholder
// of the right length is missing. Prints nothing and calls no firmware service.
EFI_STATUS on_final_memory_map(const MemoryMapQuery* query, void* context);
