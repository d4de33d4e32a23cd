#include "uefi/core/console.h"

#include "efi/efi_status.h"
#include "uefi/core/system_table.h"
#include "uefi/core/utf16.h"

namespace {

// A chunk is written once it holds this many units; a character adds at most two (a carriage
// return and a line feed, or a surrogate pair), so a chunk never exceeds 127 units.
constexpr uint32_t CHUNK_FLUSH_UNITS = CONSOLE_CHUNK_UNITS - 2;

unsigned leading_ones(unsigned byte) {
  unsigned n = 0;
  while (n < 8 && (byte & (0x80u >> n))) ++n;
  return n;
}

// Decodes the UTF-8 sequence of n bytes (2 to 4) at p. Returns false when it is not a valid
// sequence: a byte that is no continuation byte (a NUL among them, so the scan never passes
// the end of the text), a surrogate, a code point above U+10FFFF or an overlong form.
bool decode_sequence(const unsigned char* p, unsigned n, uint32_t* code_out) {
  uint32_t code = p[0] & (0x7Fu >> n);
  for (unsigned k = 1; k < n; ++k) {
    if (p[k] < 0x80 || p[k] > 0xBF) return false;
    code = (code << 6) | (p[k] & 0x3F);
  }
  if (code >= 0x110000 || is_surrogate(code)) return false;
  if (utf8_length(code) != n) return false;  // an overlong form
  *code_out = code;
  return true;
}

}  // namespace

EFI_STATUS console_write_ucs2(const CHAR16* text) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* con_out = system_table->ConOut;
  if (con_out == nullptr) return EFI_UNSUPPORTED;
  return con_out->OutputString(con_out, text);
}

void console_write_utf8(const char* text) {
  CHAR16 chunk[CONSOLE_CHUNK_UNITS];
  uint32_t units = 0;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  while (*p != 0) {
    if (*p == 0x0A) chunk[units++] = 0x000D;
    const unsigned n = leading_ones(*p);
    uint32_t code;
    if (n >= 2 && n <= 4 && decode_sequence(p, n, &code)) {
      p += n;
      if (code < 0x10000) {
        chunk[units++] = static_cast<CHAR16>(code);
      } else {
        chunk[units++] = static_cast<CHAR16>(0xD7C0 + (code >> 10));
        chunk[units++] = static_cast<CHAR16>(0xDC00 + (code & 0x3FF));
      }
    } else {
      chunk[units++] = *p++;
    }
    if (units >= CHUNK_FLUSH_UNITS || *p == 0) {
      chunk[units] = 0;
      console_write_ucs2(chunk);
      units = 0;
    }
  }
}

EFI_STATUS wait_for_key_or_timeout(uint32_t microseconds, EFI_INPUT_KEY* key) {
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* con_in = system_table->ConIn;
  if (con_in == nullptr) return EFI_UNSUPPORTED;
  EFI_BOOT_SERVICES* bs = system_table->BootServices;

  EFI_EVENT timer;
  EFI_STATUS status = bs->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &timer);
  if (status != EFI_SUCCESS) return status;

  // The trigger time counts 100 ns units: the full 64-bit product.
  status = bs->SetTimer(timer, TimerRelative, static_cast<uint64_t>(microseconds) * 10);
  if (status == EFI_SUCCESS) {
    EFI_EVENT events[2] = {con_in->WaitForKey, timer};
    UINTN index;
    status = bs->WaitForEvent(2, events, &index);
    if (status == EFI_SUCCESS) {
      status = index != 0 ? EFI_TIMEOUT : con_in->ReadKeyStroke(con_in, key);
    }
  }
  bs->CloseEvent(timer);
  return status;
}
