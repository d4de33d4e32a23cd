#include "uefi/handoff/tree_rebuild.h"

#include "lib/byte_order.h"
#include "lib/fdt/libfdt.h"
#include "lib/string_routines.h"
#include "uefi/core/boot_options.h"
#include "uefi/core/memory_map.h"
#include "uefi/core/page_services.h"
#include "uefi/core/stub_log.h"
#include "uefi/core/system_table.h"
#include "uefi/handoff/exit_boot_services.h"
#include "uefi/handoff/runtime_map.h"

const char ChosenProperties::BOOTARGS[] = "bootargs";
const char ChosenProperties::INITRD_START[] = "orvik,initrd-start";
const char ChosenProperties::INITRD_END[] = "orvik,initrd-end";
const char ChosenProperties::UEFI_SYSTEM_TABLE[] = "orvik,uefi-system-table";
const char ChosenProperties::MMAP_START[] = "orvik,uefi-mmap-start";
const char ChosenProperties::MMAP_SIZE[] = "orvik,uefi-mmap-size";
const char ChosenProperties::MMAP_DESC_SIZE[] = "orvik,uefi-mmap-desc-size";
const char ChosenProperties::MMAP_DESC_VER[] = "orvik,uefi-mmap-desc-ver";

namespace {

constexpr uint32_t HIGHEST_TREE_ADDRESS = 0xFFFFFFFF;
constexpr int ROOT_NODE = 0;

bool set_property(void* tree, int node, const char* name, const void* value, int length) {
  return fdt_setprop(tree, node, name, value, length) == 0;
}

bool set_u64(void* tree, int node, const char* name, uint64_t value) {
  uint8_t bytes[8];
  store_be64(bytes, value);
  return set_property(tree, node, name, bytes, sizeof bytes);
}

// The copy of the source, or an empty tree whose root has two address and two size cells.
bool start_tree(void* tree, const void* source, uint32_t source_size) {
  if (source == nullptr) {
    if (fdt_create_empty_tree(tree, NEW_TREE_SIZE) != 0) return false;
    uint8_t two[4];
    store_be32(two, 2);
    const int root = fdt_path_offset(tree, "/");
    fdt_setprop(tree, root, "#address-cells", two, sizeof two);
    fdt_setprop(tree, root, "#size-cells", two, sizeof two);
    return true;
  }
  if (fdt_check_header(source) != 0) {
    stub_log(MESSAGE_LEVEL_ERROR "ERROR: Device Tree header not valid!\n");
    return false;
  }
  if (source_size != 0 && source_size < fdt_totalsize(source)) {
    stub_log(MESSAGE_LEVEL_ERROR "ERROR: Truncated device tree! foo!\n");
    return false;
  }
  return fdt_open_into(source, tree, NEW_TREE_SIZE) == 0;
}

bool build_tree(void* tree, const void* source, uint32_t source_size, const char* command_line,
                uint64_t initrd_start, uint64_t initrd_size) {
  if (!start_tree(tree, source, source_size)) return false;

  // The kernel gets no reservations from the source: what it must keep away from is in the
  // memory map.
  for (int i = fdt_num_mem_rsv(tree) - 1; i >= 0; --i) fdt_del_mem_rsv(tree, i);

  int chosen = fdt_subnode_offset(tree, ROOT_NODE, "chosen");
  if (chosen < 0) {
    chosen = fdt_add_subnode(tree, ROOT_NODE, "chosen");
    if (chosen < 0) return false;
  }
  if (command_line != nullptr && command_line[0] != '\0' &&
      !set_property(tree, chosen, ChosenProperties::BOOTARGS, command_line,
                    static_cast<int>(orvik::strlen(command_line) + 1))) {
    return false;
  }
  if (initrd_size != 0 &&
      (!set_u64(tree, chosen, ChosenProperties::INITRD_START, initrd_start) ||
       !set_u64(tree, chosen, ChosenProperties::INITRD_END, initrd_start + initrd_size))) {
    return false;
  }

  // Offsets after the node may have moved with the writes above.
  chosen = fdt_subnode_offset(tree, ROOT_NODE, "chosen");
  const uint8_t unknown[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  if (!set_u64(tree, chosen, ChosenProperties::UEFI_SYSTEM_TABLE,
               reinterpret_cast<uintptr_t>(system_table)) ||
      !set_property(tree, chosen, ChosenProperties::MMAP_START, unknown, 8) ||
      !set_property(tree, chosen, ChosenProperties::MMAP_SIZE, unknown, 4) ||
      !set_property(tree, chosen, ChosenProperties::MMAP_DESC_SIZE, unknown, 4) ||
      !set_property(tree, chosen, ChosenProperties::MMAP_DESC_VER, unknown, 4)) {
    return false;
  }
  fdt_pack(tree);
  return true;
}

// Moves runtime services to the runtime map's virtual addresses. A refusal leaves them at
// their physical addresses, and the final map then says so (VirtualStart 0).
void enter_virtual_mode(EFI_MEMORY_DESCRIPTOR* final_map, UINTN map_size, UINTN desc_size,
                        UINT32 desc_ver, EFI_MEMORY_DESCRIPTOR* runtime_map,
                        uint32_t runtime_count) {
  const EFI_STATUS status = system_table->RuntimeServices->SetVirtualAddressMap(
      runtime_count * static_cast<uint32_t>(desc_size), desc_size, desc_ver, runtime_map);
  if (status != EFI_SUCCESS) clear_runtime_virtual_starts(final_map, map_size, desc_size);
}

}  // namespace

EFI_STATUS prepare_tree_and_leave_boot_services(EFI_HANDLE image_handle, uint32_t* tree_address,
                                                uint64_t initrd_start, uint64_t initrd_size,
                                                const char* command_line, const void* source_tree,
                                                uint32_t source_size, bool* exit_called) {
  EFI_BOOT_SERVICES* const bs = system_table->BootServices;
  *exit_called = false;
  EFI_MEMORY_DESCRIPTOR* runtime_map;
  EFI_MEMORY_DESCRIPTOR* final_map;
  UINTN map_size, desc_size, map_key, buffer_size;
  UINT32 desc_ver;
  MemoryMapQuery query = {&runtime_map, &map_size, &desc_size, &desc_ver, &map_key, &buffer_size};

  // This map's contents are never used: its buffer, which holds the map and some descriptors
  // more, is the room for the runtime map, obtained before the exit begins.
  EFI_STATUS status = fetch_memory_map(&query);
  if (status != EFI_SUCCESS) {
    stub_log(MESSAGE_LEVEL_ERROR "ERROR: Unable to retrieve UEFI memory map.\n");
    return status;
  }
  const uint32_t runtime_capacity = static_cast<uint32_t>(buffer_size);
  query.mmap = &final_map;

  stub_log(MESSAGE_LEVEL_INFO "Exiting boot services...\n");

  if (alloc_pages_below(NEW_TREE_SIZE, tree_address, HIGHEST_TREE_ADDRESS) != EFI_SUCCESS) {
    stub_log(MESSAGE_LEVEL_ERROR "ERROR: Unable to allocate memory for new device tree.\n");
    bs->FreePool(runtime_map);
    return EFI_LOAD_ERROR;
  }
  void* const tree = reinterpret_cast<void*>(uintptr_t{*tree_address});
  if (!build_tree(tree, source_tree, source_size, command_line, initrd_start, initrd_size)) {
    stub_log(MESSAGE_LEVEL_ERROR "ERROR: Unable to construct new device tree.\n");
    free_page_range(NEW_TREE_SIZE, *tree_address);
    bs->FreePool(runtime_map);
    return EFI_LOAD_ERROR;
  }

  uint32_t runtime_count = 0;
  ExitHookContext context = {runtime_map, &runtime_count, tree, runtime_capacity, 0};
  status = leave_boot_services(image_handle, &query, &context, on_final_memory_map);
  *exit_called = context.exit_calls != 0;
  if (status != EFI_SUCCESS) {
    // After an ExitBootServices call, even a failed one, boot services may be gone in part:
    // nothing more is released or printed, and the buffers stay as they are.
    if (!*exit_called) {
      stub_log(MESSAGE_LEVEL_ERROR "ERROR: Exit boot services failed.\n");
      free_page_range(NEW_TREE_SIZE, *tree_address);
      bs->FreePool(runtime_map);
    }
    return EFI_LOAD_ERROR;
  }

  if (!no_virtual_map)
    enter_virtual_mode(final_map, map_size, desc_size, desc_ver, runtime_map, runtime_count);
  return EFI_SUCCESS;
}
