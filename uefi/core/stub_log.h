// The UEFI side's levelled logger.
//
// A message text may begin with a level mark, the byte 0x01 and a digit "0" to "7", written
// with the MESSAGE_LEVEL_ strings below: MESSAGE_LEVEL_ERROR "ERROR: ...\n". A levelled
// message is shown when its level is below log_level and gets the prefix "EFI stub: "; a
// message without a mark (or with the mark 0x01 "c") is always shown, without the prefix.
#pragma once

#include <stdint.h>

#define MESSAGE_LEVEL_ERROR   "\0013"
#define MESSAGE_LEVEL_WARNING "\0014"
#define MESSAGE_LEVEL_INFO    "\0016"
#define MESSAGE_LEVEL_DEBUG   "\0017"

// The message buffer: at most 255 bytes of formatted text are shown.
inline constexpr uint32_t LOG_BUFFER_SIZE = 256;

// Messages of a level below this one are shown: 7 (the initial value) shows errors, warnings
// and information, 4 (option "quiet") errors only, 10 ("efi=debug") everything.
extern int32_t log_level;

// Formats the message (conversions as format_buffer's) and writes it to the console. Returns
// 0 when the message is filtered out, the length of the formatted text when it is shown whole,
// and -1 when it needed more than 255 bytes: then its first 255 bytes are shown, followed by
// "[Message truncated]\n".
int32_t stub_log(const char* message, ...);
