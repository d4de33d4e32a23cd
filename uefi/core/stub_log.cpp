/*
 * Filters a message by its mark, then formats it on the stack and sends it to the console as
 * prefix, text and truncation note.
 */
#include "uefi/core/stub_log.h"

#include <stdarg.h>

#include "uefi/core/console.h"
#include "uefi/core/format_buffer.h"
#include "uefi/core/stored_data.h"

UEFI_DATA int32_t log_level = 7;

namespace {

constexpr char LEVEL_MARK = 0x01;
constexpr char NO_LEVEL = 'c';

bool is_level_digit(char c) { return c >= '0' && c <= '7'; }

}  // namespace

int32_t stub_log(const char* message, ...) {
  const int32_t shown_below = log_level;
  const bool marked = message[0] == LEVEL_MARK;
  // -1 means no level, so such messages pass the filter for a log_level of 0 or more.
  const int32_t level = marked && is_level_digit(message[1]) ? message[1] - '0' : -1;
  if (level >= shown_below) return 0;

  if (level >= 0) console_write_utf8("EFI stub: ");
  const char* text = message;
  if (marked && (is_level_digit(message[1]) || message[1] == NO_LEVEL)) text += 2;

  char buffer[LOG_BUFFER_SIZE];
  va_list args;
  va_start(args, message);
  const uint32_t n = format_buffer_va(buffer, LOG_BUFFER_SIZE, text, args);
  va_end(args);
  console_write_utf8(buffer);
  // n leaves out the NUL: 255 still fits, 256 is cut.
  if (n > LOG_BUFFER_SIZE - 1) {
    console_write_utf8("[Message truncated]\n");
    return -1;
  }
  return static_cast<int32_t>(n);
}
