#include "uefi/handoff/load_option_files.h"

#include "efi/boot_services.h"
#include "efi/guids.h"
#include "lib/string_routines.h"
#include "uefi/core/page_services.h"
#include "uefi/core/stub_log.h"
#include "uefi/core/system_table.h"

namespace {

// Copies with internal linkage: the image reaches them PC-relative, where the header's inline
// GUIDs (weak definitions) would be reached through a GOT.
constexpr EFI_GUID FILE_SYSTEM_GUID = EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID;
constexpr EFI_GUID FILE_INFO_GUID = EFI_FILE_INFO_ID;

constexpr uint32_t PAGE_MASK = EFI_PAGE_SIZE - 1;

UINT8* at_address(uint32_t address) {
  return reinterpret_cast<UINT8*>(static_cast<uintptr_t>(address));
}

// The end of the last page that holds size bytes; exact for size <= MAX_PAGE_RANGE_SIZE.
uint32_t page_end(uint32_t size) { return (size + PAGE_MASK) & ~PAGE_MASK; }

bool ends_name(CHAR16 unit) { return unit == u'\0' || unit == u'\n' || unit == u' '; }
bool is_separator(CHAR16 unit) { return unit == u'\\' || unit == u'/'; }

// The part of the load options not yet scanned.
struct OptionCursor {
  const CHAR16* units;
  uint32_t left;
};

// Finds the next name that follows the prefix with at least one unit, copies it into name
// (NUL-terminated) and moves the cursor past what the name consumed. False when no prefix is
// left.
bool next_name(OptionCursor& cursor, const CHAR16* prefix, uint32_t prefix_bytes, CHAR16* name) {
  const uint32_t n = prefix_bytes / 2;
  uint32_t i = n;
  while (i < cursor.left && orvik::memcmp(cursor.units + (i - n), prefix, prefix_bytes) != 0) ++i;
  if (i >= cursor.left) return false;

  while (i < cursor.left && is_separator(cursor.units[i])) ++i;
  uint32_t length = 0;
  for (uint32_t looked = 0; looked < FILE_NAME_LIMIT && i < cursor.left; ++looked) {
    const CHAR16 unit = cursor.units[i++];
    if (ends_name(unit)) break;
    name[length++] = unit == u'/' ? u'\\' : unit;
  }
  name[length] = u'\0';
  cursor.units += i;
  cursor.left -= i;
  return true;
}

EFI_STATUS allocate_load_buffer(uint32_t size, uint32_t* address, uint32_t soft_max,
                                uint32_t hard_max) {
  if (soft_max < hard_max) {
    const EFI_STATUS status = alloc_pages_below(size, address, soft_max);
    if (status != EFI_OUT_OF_RESOURCES) return status;
  }
  return alloc_pages_below(size, address, hard_max);
}

// Reads size bytes of the file to `to`. Every Read is asked for all the bytes still missing.
EFI_STATUS read_whole(EFI_FILE_PROTOCOL* file, UINT8* to, uint32_t size) {
  uint32_t left = size;
  while (left != 0) {
    UINTN n = left;
    const EFI_STATUS status = file->Read(file, &n, to);
    if (status != EFI_SUCCESS) return status;
    // No progress before the end (the file shrank since GetInfo) would spin here for ever,
    // and more than was asked for would have been written past the buffer.
    if (n == 0 || n > left) return EFI_LOAD_ERROR;
    to += n;
    left -= static_cast<uint32_t>(n);
  }
  return EFI_SUCCESS;
}

// Releases what a failing call holds, in the order file, root directory, buffer of
// buffer_size bytes, and passes its status on.
EFI_STATUS give_up(EFI_STATUS status, EFI_FILE_PROTOCOL* file, EFI_FILE_PROTOCOL* root,
                   uint32_t buffer_size, uint32_t buffer) {
  if (file != nullptr) file->Close(file);
  root->Close(root);
  free_page_range(buffer_size, buffer);
  return status;
}

}  // namespace

EFI_STATUS load_files_from_load_options(const EFI_LOADED_IMAGE_PROTOCOL* loaded_image,
                                        const CHAR16* prefix, uint32_t prefix_bytes,
                                        uint32_t soft_max, uint32_t hard_max, uint32_t* address_out,
                                        uint32_t* size_out) {
  if (address_out == nullptr || size_out == nullptr) return EFI_INVALID_PARAMETER;
  EFI_BOOT_SERVICES* const bs = system_table->BootServices;
  const auto* options = static_cast<const CHAR16*>(loaded_image->LoadOptions);
  // An odd last byte belongs to no unit.
  OptionCursor cursor = {options, options != nullptr ? loaded_image->LoadOptionsSize / 2 : 0};

  FileInfoRecord record;
  EFI_FILE_PROTOCOL* root = nullptr;
  uint32_t buffer = 0;
  uint32_t total = 0;
  while (next_name(cursor, prefix, prefix_bytes, record.FileName)) {
    EFI_STATUS status;
    if (root == nullptr) {
      EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* fs_proto;
      status = bs->HandleProtocol(loaded_image->DeviceHandle, &FILE_SYSTEM_GUID,
                                  reinterpret_cast<VOID**>(&fs_proto));
      if (status != EFI_SUCCESS) {
        stub_log(MESSAGE_LEVEL_ERROR "ERROR: Failed to handle fs_proto\n");
        return status;
      }
      status = fs_proto->OpenVolume(fs_proto, &root);
      if (status != EFI_SUCCESS) {
        stub_log(MESSAGE_LEVEL_ERROR "ERROR: Failed to open volume\n");
        return status;
      }
    }

    EFI_FILE_PROTOCOL* file;
    status = root->Open(root, &file, record.FileName, EFI_FILE_MODE_READ, 0);
    if (status != EFI_SUCCESS) {
      stub_log(MESSAGE_LEVEL_ERROR "ERROR: Failed to open file: %ls\n", record.FileName);
      return give_up(status, nullptr, root, total, buffer);
    }
    UINTN info_size = sizeof record;
    status = file->GetInfo(file, &FILE_INFO_GUID, &info_size, &record);
    if (status != EFI_SUCCESS) {
      stub_log(MESSAGE_LEVEL_ERROR "ERROR: Failed to get file info\n");
      return give_up(status, file, root, total, buffer);
    }

    // Sizes are 32-bit, and the page round-up of the total must not wrap.
    UINT64 file_size;
    orvik::memcpy(&file_size, record.fields + offsetof(EFI_FILE_INFO, FileSize), sizeof file_size);
    const auto size = static_cast<uint32_t>(file_size);
    if ((file_size >> 32) != 0 || size > MAX_PAGE_RANGE_SIZE - total) {
      stub_log(MESSAGE_LEVEL_ERROR "ERROR: Failed to read file\n");
      return give_up(EFI_BAD_BUFFER_SIZE, file, root, total, buffer);
    }
    const uint32_t new_total = total + size;
    if (page_end(new_total) > page_end(total)) {
      uint32_t grown;
      status = allocate_load_buffer(new_total, &grown, soft_max, hard_max);
      if (status != EFI_SUCCESS) {
        stub_log(MESSAGE_LEVEL_ERROR "ERROR: Failed to allocate memory for files\n");
        return give_up(status, file, root, total, buffer);
      }
      if (total != 0) {
        orvik::memcpy(at_address(grown), at_address(buffer), total);
        free_page_range(total, buffer);
      }
      buffer = grown;
    }
    status = read_whole(file, at_address(buffer) + total, size);
    if (status != EFI_SUCCESS) {
      stub_log(MESSAGE_LEVEL_ERROR "ERROR: Failed to read file\n");
      return give_up(status, file, root, new_total, buffer);
    }
    total = new_total;
    file->Close(file);
  }

  *address_out = buffer;
  *size_out = total;
  if (root != nullptr) root->Close(root);
  return EFI_SUCCESS;
}
