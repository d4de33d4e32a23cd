// Console output and key input through the firmware's ConOut and ConIn of system_table.
#pragma once

#include <stdint.h>

#include "efi/console.h"
#include "efi/efi_types.h"

// UTF-16 units per OutputString call, the terminating 0 included.
inline constexpr uint32_t CONSOLE_CHUNK_UNITS = 128;

// Hands one NUL-terminated UTF-16 string to ConOut's OutputString and returns its status.
// Without a ConOut nothing is written and the result is EFI_UNSUPPORTED.
EFI_STATUS console_write_ucs2(const CHAR16* text);

// Writes NUL-terminated UTF-8 text, in chunks of at most 127 units, with a carriage return
// before every line feed. A byte that starts no valid UTF-8 sequence (overlong forms,
// surrogates, code points above U+10FFFF and cut sequences included) is shown as the unit of
// the same value.
void console_write_utf8(const char* text);

// Waits for a key on ConIn, or for the given number of microseconds, on a firmware timer.
// EFI_SUCCESS with the key stored; EFI_TIMEOUT with the key untouched; EFI_UNSUPPORTED when
// there is no ConIn; otherwise the status of the firmware call that failed. The timer event is
// closed on every path after its creation.
EFI_STATUS wait_for_key_or_timeout(uint32_t microseconds, EFI_INPUT_KEY* key);
