// The PE entry point: the UEFI road from the firmware's call to the re-entry into the start-up
// code. This file holds the order of the steps, what passes between them, which failures end
// the boot and what is released then; each step's work lies in its own file.
#include "efi/efi.h"
#include "efi/guids.h"
#include "lib/fdt/libfdt.h"
#include "lib/string_routines.h"
#include "uefi/core/boot_options.h"
#include "uefi/core/command_line.h"
#include "uefi/core/cpu_state.h"
#include "uefi/core/firmware_properties.h"
#include "uefi/core/kernel_region.h"
#include "uefi/core/kernel_size.h"
#include "uefi/core/page_services.h"
#include "uefi/core/reentry.h"
#include "uefi/core/reservation_table.h"
#include "uefi/core/stub_log.h"
#include "uefi/core/system_table.h"
#include "uefi/handoff/display_info.h"
#include "uefi/handoff/display_setup.h"
#include "uefi/handoff/firmware_tree.h"
#include "uefi/handoff/initrd.h"
#include "uefi/handoff/kernel_records.h"
#include "uefi/handoff/load_option_files.h"
#include "uefi/handoff/rng_seed.h"
#include "uefi/handoff/secure_boot.h"
#include "uefi/handoff/tpm_event_log.h"
#include "uefi/handoff/tree_rebuild.h"

namespace {

// Copies with internal linkage: the image reaches them PC-relative, where the header's inline
// GUIDs (weak definitions) would be reached through a GOT.
constexpr EFI_GUID LOADED_IMAGE_GUID = EFI_LOADED_IMAGE_PROTOCOL_GUID;
constexpr EFI_GUID GRAPHICS_OUTPUT_GUID = EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID;

// The option that names device-tree files, as the raw UTF-16 load options spell it.
constexpr CHAR16 DTB_OPTION[] = {u'd', u't', u'b', u'='};
constexpr uint32_t ANYWHERE = 0xFFFFFFFF;  // a highest address: anywhere below 4 GiB

// What the entry has acquired, in the order of acquisition; 0 (or null) for what it has not.
struct Held {
  char* command_line = nullptr;
  DisplayInfo* display = nullptr;
  uint32_t image_addr = 0, image_size = 0;
  uint32_t reserve_addr = 0, reserve_size = 0;
  uint32_t dtb_buffer = 0, dtb_size = 0;
  uint32_t initrd_addr = 0, initrd_size = 0;
};

// The way out of a failed required step: everything held, in the reverse order of acquisition
// (nothing is called for what was never acquired), then the status. The published tables for
// the kernel stay; only the display record is withdrawn.
EFI_STATUS release(const Held& held, EFI_STATUS status) {
  free_page_range(held.initrd_size, held.initrd_addr);
  free_page_range(held.dtb_size, held.dtb_buffer);
  free_page_range(held.image_size, held.image_addr);
  free_page_range(held.reserve_size, held.reserve_addr);
  drop_display_record(held.display);
  if (held.command_line != nullptr) system_table->BootServices->FreePool(held.command_line);
  return status;
}

// Optional and silent: a display record described by the graphics set-up, or none.
DisplayInfo* set_up_graphics() {
  UINTN handle_bytes = 0;
  if (system_table->BootServices->LocateHandle(ByProtocol, &GRAPHICS_OUTPUT_GUID, nullptr,
                                               &handle_bytes, nullptr) != EFI_BUFFER_TOO_SMALL) {
    return nullptr;
  }
  DisplayInfo* const record = create_display_record();
  if (record == nullptr) return nullptr;
  if (display_setup(record, &GRAPHICS_OUTPUT_GUID, handle_bytes) != EFI_SUCCESS) {
    drop_display_record(record);
    return nullptr;
  }
  return record;
}

uint32_t address_of(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

}  // namespace

// ARM state: the PE header names this function by its plain, even address, which every
// loader can call; the rest of the UEFI side is Thumb code, reached by interworking calls.
#if defined(__arm__)
#define PE_ENTRY_STATE __attribute__((target("arm")))
#else
#define PE_ENTRY_STATE
#endif

extern "C" PE_ENTRY_STATE EFI_STATUS uefi_boot_entry(EFI_HANDLE image_handle,
                                                     EFI_SYSTEM_TABLE* table) {
  system_table = table;
  if (table->Hdr.Signature != EFI_SYSTEM_TABLE_SIGNATURE) return EFI_INVALID_PARAMETER;

  EFI_STATUS status = record_entry_cpu_state();
  if (status != EFI_SUCCESS) return status;

  EFI_LOADED_IMAGE_PROTOCOL* image;
  status = table->BootServices->HandleProtocol(image_handle, &LOADED_IMAGE_GUID,
                                               reinterpret_cast<VOID**>(&image));
  if (status != EFI_SUCCESS) {
    stub_log(MESSAGE_LEVEL_ERROR "ERROR: Failed to get loaded image protocol\n");
    return status;
  }

  Held held;
  uint32_t command_line_size = 0;
  held.command_line = load_options_to_command_line(image, &command_line_size);
  if (held.command_line == nullptr) {
    stub_log(MESSAGE_LEVEL_ERROR "ERROR: getting command line via LOADED_IMAGE_PROTOCOL\n");
    return EFI_OUT_OF_RESOURCES;
  }

  status = parse_boot_options(held.command_line);
  if (status != EFI_SUCCESS) {
    stub_log(MESSAGE_LEVEL_ERROR "ERROR: Failed to parse options\n");
    return release(held, status);
  }

  stub_log(MESSAGE_LEVEL_INFO "Booting Orvik Kernel...\n");

  held.display = set_up_graphics();

  // Sized by the kernel's decompressed size: the region grows for a kernel larger than the
  // standard room. A size that the payload itself does not record is a damaged image.
  uint32_t kernel_size;
  if (!read_kernel_size(&kernel_size)) {
    stub_log(MESSAGE_LEVEL_ERROR "ERROR: XZ-compressed data is corrupt\n");
    return release(held, EFI_LOAD_ERROR);
  }
  status = reserve_kernel_region(&held.image_addr, &held.image_size, &held.reserve_addr,
                                 &held.reserve_size, kernel_size);
  if (status != EFI_SUCCESS) {
    stub_log(MESSAGE_LEVEL_ERROR "ERROR: Failed to relocate kernel\n");
    return release(held, status);
  }

  publish_tpm_event_log();

  // The source tree: "dtb=" files only while Secure Boot is off, else the firmware's, else none.
  uint32_t tree = 0;
  uint32_t tree_size = 0;
  if (read_secure_boot_state() == SECBOOT_DISABLED) {
    status = load_files_from_load_options(image, DTB_OPTION, sizeof DTB_OPTION, ANYWHERE, ANYWHERE,
                                          &held.dtb_buffer, &held.dtb_size);
    if (status != EFI_SUCCESS) {
      stub_log(MESSAGE_LEVEL_ERROR "ERROR: Failed to load device tree!\n");
      return release(held, status);
    }
    tree = held.dtb_buffer;
    tree_size = held.dtb_size;
  } else if (orvik::strstr(held.command_line, "dtb=") != nullptr) {
    stub_log(MESSAGE_LEVEL_ERROR "ERROR: Ignoring DTB from command line.\n");
  }
  if (tree != 0) {
    stub_log(MESSAGE_LEVEL_INFO "Using DTB from command line\n");
  } else {
    tree = address_of(tree_from_configuration_table(&tree_size));
    if (tree != 0) stub_log(MESSAGE_LEVEL_INFO "Using DTB from configuration table\n");
  }
  if (tree == 0) stub_log(MESSAGE_LEVEL_INFO "Generating empty DTB\n");

  if (skip_initrd == 0) {
    status = load_initrd_from_media_path(image, &held.initrd_addr, &held.initrd_size, ANYWHERE,
                                         initrd_hard_limit(held.image_addr));
    if (status != EFI_SUCCESS) stub_log(MESSAGE_LEVEL_ERROR "ERROR: Failed to load initrd!\n");
  }

  publish_rng_seed();
  read_firmware_properties();
  publish_reservation_table();

  // What the kernel reads with its data cache off, for the re-entry's cleans; listed while the
  // system table still holds physical addresses.
  KernelRecordList records;
  list_kernel_tables(&records);
  // The firmware wrote the initrd through its own caches; the kernel may read it before it
  // has any cache maintenance of its own.
  add_kernel_record(&records, held.initrd_addr, held.initrd_size);

  const void* const source_tree = reinterpret_cast<const void*>(uintptr_t{tree});
  bool exit_called;
  status =
      prepare_tree_and_leave_boot_services(image_handle, &tree, held.initrd_addr, held.initrd_size,
                                           held.command_line, source_tree, tree_size, &exit_called);
  if (status != EFI_SUCCESS) {
    // Once ExitBootServices has been called, boot services may be gone in part: nothing is
    // printed or released any more.
    if (exit_called) return status;
    stub_log(MESSAGE_LEVEL_ERROR "ERROR: Failed to update FDT and exit boot services\n");
    return release(held, status);
  }

  // Boot services are gone: from here on no firmware service, no message, no allocation.
  record_exit_cpu_state();
  const void* const rebuilt = reinterpret_cast<const void*>(uintptr_t{tree});
  list_final_memory_map(&records, rebuilt);
  uefi_reentry(held.image_addr, tree, fdt_totalsize(rebuilt), records.records);
}
