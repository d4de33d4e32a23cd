#include "uefi/core/command_line.h"

#include "efi/boot_services.h"
#include "efi/efi_status.h"
#include "lib/char_class.h"
#include "uefi/core/format_buffer.h"
#include "uefi/core/stub_log.h"
#include "uefi/core/system_table.h"
#include "uefi/core/utf16.h"

namespace {

// The UTF-8 length of the text that is kept: the units up to the first NUL or line feed, cut
// before the last white space outside quotes when the length reaches the limit. Each character
// is counted as the formatter's "%ls" writes it (a lone surrogate as the 3 bytes of U+FFFD),
// and the units are read only up to `count`, so unterminated options are never overrun.
int32_t kept_length(const CHAR16* units, uint32_t count) {
  int32_t n = 0;
  int32_t cut = 0;
  bool quoted = false;
  uint32_t i = 0;
  while (i < count) {
    const uint32_t u = units[i++];
    if (u < 0x80) {
      if (u == 0 || u == '\n') break;
      if (u == '"') {
        quoted = !quoted;
      } else if (!quoted && (CharClassTable[u] & CLASS_SPACE) != 0) {
        cut = n;
      }
      n += 1;
    } else if (is_high_surrogate(u)) {
      if (i == count) break;  // half a pair at the very end: dropped
      if (is_low_surrogate(units[i])) {
        ++i;
        n += UTF8_PAIR_LENGTH;
      } else {
        n += utf8_length(u);
      }
    } else {
      n += utf8_length(u);
    }
    if (n >= static_cast<int32_t>(COMMAND_LINE_LIMIT)) {
      n = cut;
      stub_log(MESSAGE_LEVEL_ERROR "ERROR: Command line is too long: truncated to %d bytes\n", n);
      break;
    }
  }
  return n;
}

}  // namespace

char* load_options_to_command_line(const EFI_LOADED_IMAGE_PROTOCOL* image, uint32_t* size) {
  const auto* units = static_cast<const CHAR16*>(image->LoadOptions);
  const int32_t n = units != nullptr ? kept_length(units, image->LoadOptionsSize / 2) : 0;

  char* line = nullptr;
  const EFI_STATUS status = system_table->BootServices->AllocatePool(
      EfiLoaderData, static_cast<UINTN>(n) + 1, reinterpret_cast<VOID**>(&line));
  if (EFI_ERROR(status)) return nullptr;

  const uint32_t written = format_buffer(line, static_cast<uint32_t>(n) + 1, "%.*ls", n, units);
  // The formatter leaves a lone high surrogate unwritten when it is the last character of the
  // kept text (it takes a high surrogate only while 4 bytes of the budget remain). It is then
  // the only character missing, with exactly its 3 bytes left: write its U+FFFD here, so that
  // the text is what was counted and the size matches it.
  if (written + 3 == static_cast<uint32_t>(n)) {
    char* end = line + written;
    end[0] = static_cast<char>(0xEF);
    end[1] = static_cast<char>(0xBF);
    end[2] = static_cast<char>(0xBD);
    end[3] = '\0';
  }
  *size = static_cast<uint32_t>(n) + 1;
  return line;
}
