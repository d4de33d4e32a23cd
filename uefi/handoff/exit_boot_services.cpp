#include "uefi/handoff/exit_boot_services.h"

#include "lib/byte_order.h"
#include "lib/fdt/libfdt.h"
#include "uefi/core/boot_options.h"
#include "uefi/core/system_table.h"
#include "uefi/handoff/pci_bus_master.h"
#include "uefi/handoff/runtime_map.h"
#include "uefi/handoff/tree_rebuild.h"

EFI_STATUS leave_boot_services(EFI_HANDLE image_handle, const MemoryMapQuery* query, void* context,
                               ExitHook hook) {
  // Taken now: the system table's BootServices field is cleared by a successful exit.
  EFI_BOOT_SERVICES* const bs = system_table->BootServices;
  if (stop_pci_dma) stop_bridge_bus_mastering();

  EFI_STATUS status = fetch_memory_map(query);
  if (status != EFI_SUCCESS) return status;
  status = hook(query, context);
  if (status != EFI_SUCCESS) {
    bs->FreePool(*query->mmap);
    return status;
  }
  status = bs->ExitBootServices(image_handle, *query->map_key);
  if (status != EFI_INVALID_PARAMETER) return status;

  // The map changed under us (an exit notification of the firmware allocated, say): read it
  // again into the buffer we have, offering all of it, and try once more.
  *query->mmap_size = *query->buffer_size;
  status = bs->GetMemoryMap(query->mmap_size, *query->mmap, query->map_key, query->desc_size,
                            query->desc_ver);
  if (status != EFI_SUCCESS) return status;
  status = hook(query, context);
  if (status != EFI_SUCCESS) return status;
  return bs->ExitBootServices(image_handle, *query->map_key);
}

EFI_STATUS on_final_memory_map(const MemoryMapQuery* query, void* context) {
  ExitHookContext* const c = static_cast<ExitHookContext*>(context);
  EFI_MEMORY_DESCRIPTOR* const map = *query->mmap;
  const UINTN map_size = *query->mmap_size;
  const UINTN desc_size = *query->desc_size;

  // A map with more runtime descriptors than the buffer obtained before the exit can hold is
  // refused before anything is copied.
  if (runtime_region_map_size(map, map_size, desc_size) > c->runtime_capacity)
    return EFI_LOAD_ERROR;
  build_runtime_region_map(map, map_size, desc_size, c->runtime_map, c->runtime_count);

  const int node = fdt_path_offset(c->tree, "/chosen");
  if (node < 0) return EFI_LOAD_ERROR;
  uint8_t start[8], size[4], desc[4], version[4];
  store_be64(start, reinterpret_cast<uintptr_t>(map));
  store_be32(size, static_cast<uint32_t>(map_size));
  store_be32(desc, static_cast<uint32_t>(desc_size));
  store_be32(version, *query->desc_ver);
  if (fdt_setprop_inplace(c->tree, node, ChosenProperties::MMAP_START, start, sizeof start) != 0 ||
      fdt_setprop_inplace(c->tree, node, ChosenProperties::MMAP_SIZE, size, sizeof size) != 0 ||
      fdt_setprop_inplace(c->tree, node, ChosenProperties::MMAP_DESC_SIZE, desc, sizeof desc) !=
          0 ||
      fdt_setprop_inplace(c->tree, node, ChosenProperties::MMAP_DESC_VER, version,
                          sizeof version) != 0) {
    return EFI_LOAD_ERROR;
  }
  ++c->exit_calls;
  return EFI_SUCCESS;
}
