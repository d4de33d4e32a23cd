// Files named in the image's load options after a prefix (the device trees of "dtb=" options),
// read from the volume the image itself was loaded from into one page allocation.
#pragma once

#include <stdint.h>

#include "efi/file.h"
#include "efi/loaded_image.h"

// The longest name taken from the options, in UTF-16 units; a longer one is cut there and its
// further units stay in the options for the next search.
inline constexpr uint32_t FILE_NAME_LIMIT = 255;

// An EFI_FILE_INFO with room for a name of FILE_NAME_LIMIT units and its NUL. The name taken
// from the options is stored in FileName and opened from there; GetInfo then fills the record.
struct FileInfoRecord {
  alignas(8) UINT8 fields[EFI_FILE_INFO_NAME_OFFSET];  // EFI_FILE_INFO up to its FileName
  CHAR16 FileName[FILE_NAME_LIMIT + 1];
};
static_assert(sizeof(FileInfoRecord) == 0x250);
static_assert(offsetof(FileInfoRecord, FileName) == offsetof(EFI_FILE_INFO, FileName));

// Reads every file that the load options name after prefix (UTF-16, prefix_bytes long,
// compared byte for byte at any unit position) from the loaded image's DeviceHandle, in the
// order named, back to back into one allocation of whole pages of EfiLoaderData.
//
// A name follows its prefix, without leading '\' or '/' units, up to a NUL, line feed or space
// (consumed) or FILE_NAME_LIMIT units; '/' becomes '\'. The buffer grows by a new allocation
// when the total needs more pages: below soft_max first when that is lower than hard_max (and
// below hard_max only when that attempt runs out of resources), else below hard_max.
//
// EFI_SUCCESS with *address_out and *size_out the buffer and its bytes in use, 0 and 0 when no
// file is named or all named files are empty; EFI_INVALID_PARAMETER when an out-parameter is
// null; otherwise the status of the failing step, its error message printed and everything
// that the call held released (the file, the root directory, the buffer), the results not
// written. A file that would take the total past MAX_PAGE_RANGE_SIZE, or of 4 GiB or more, is
// refused with EFI_BAD_BUFFER_SIZE; one whose reads stop short of its size (it shrank since
// GetInfo) or report more bytes than asked for with EFI_LOAD_ERROR, both as a failed read.
EFI_STATUS load_files_from_load_options(const EFI_LOADED_IMAGE_PROTOCOL* loaded_image,
                                        const CHAR16* prefix, uint32_t prefix_bytes,
                                        uint32_t soft_max, uint32_t hard_max, uint32_t* address_out,
                                        uint32_t* size_out);
