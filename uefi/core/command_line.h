// The kernel's command line, built from the UTF-16 load options of the image's loaded-image
// protocol.
#pragma once

#include <stdint.h>

#include "efi/loaded_image.h"

// Bytes of UTF-8 command line, the terminating NUL included: the text is at most 1023 bytes.
inline constexpr uint32_t COMMAND_LINE_LIMIT = 1024;

// Converts the load options (LoadOptionsSize / 2 UTF-16 units, not necessarily terminated; a
// NUL or a line feed ends the text earlier) into a NUL-terminated UTF-8 string in a pool
// buffer of EfiLoaderData of exactly its length + 1 bytes, and stores that size in *size.
// A lone surrogate becomes U+FFFD; a high surrogate in the last unit is dropped. A text that
// would need 1024 bytes or more is cut before its last white-space character outside double
// quotes (to nothing when there is none), with an error message giving the bytes kept.
// Null load options give the empty string. Returns null, with *size untouched, when the pool
// cannot supply the buffer.
char* load_options_to_command_line(const EFI_LOADED_IMAGE_PROTOCOL* image, uint32_t* size);
