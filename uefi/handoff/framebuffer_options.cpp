#include "uefi/handoff/framebuffer_options.h"

#include "efi/graphics_output.h"
#include "lib/parse_uint.h"
#include "lib/string_routines.h"
#include "uefi/core/stored_data.h"

UEFI_DATA struct ModeRequest ModeRequest = {};

namespace {

bool is_decimal_digit(char c) { return c >= '0' && c <= '9'; }

// An item ends at a comma or at the end of the text.
bool ends_item(char c) { return c == ',' || c == '\0'; }

// "mode=N". Returns the end of the item when it fits, else null.
const char* mode_number(const char* p) {
  if (!has_prefix(p, "mode=")) return nullptr;
  const char* end;
  const uint64_t number = parse_uint(p + 5, &end, 0);
  if (!ends_item(*end)) return nullptr;
  ModeRequest.kind = MODE_REQUEST_NUMBER;
  ModeRequest.mode_or_width = static_cast<uint32_t>(number);
  return end;
}

// "WxH" with an optional "-rgb", "-bgr" or "-D". Writes nothing unless the whole item fits.
const char* resolution(const char* p) {
  if (!is_decimal_digit(*p)) return nullptr;
  const char* q;
  const uint64_t width = parse_uint(p, &q, 10);
  if (q[0] != 'x' || !is_decimal_digit(q[1])) return nullptr;
  const uint64_t height = parse_uint(q + 1, &q, 10);

  int32_t pixel_format = PIXEL_FORMAT_ANY;
  uint8_t depth = 0;
  if (*q == '-') {
    ++q;
    if (has_prefix(q, "rgb")) {
      pixel_format = PixelRedGreenBlueReserved8BitPerColor;
      q += 3;
    } else if (has_prefix(q, "bgr")) {
      pixel_format = PixelBlueGreenRedReserved8BitPerColor;
      q += 3;
    } else if (is_decimal_digit(*q)) {
      depth = static_cast<uint8_t>(parse_uint(q, &q, 10));
    } else {
      return nullptr;
    }
  }
  if (!ends_item(*q)) return nullptr;

  ModeRequest.kind = MODE_REQUEST_RESOLUTION;
  ModeRequest.mode_or_width = static_cast<uint32_t>(width);
  ModeRequest.height = static_cast<uint32_t>(height);
  ModeRequest.pixel_format = pixel_format;
  ModeRequest.depth = depth;
  return q;
}

// A word alone as the item: "auto" or "list".
const char* keyword(const char* p, const char* word, uint32_t kind) {
  if (!has_prefix(p, word)) return nullptr;
  const char* end = p + orvik::strlen(word);
  if (!ends_item(*end)) return nullptr;
  ModeRequest.kind = kind;
  return end;
}

}  // namespace

bool has_prefix(const char* s, const char* prefix) {
  return orvik::strncmp(s, prefix, orvik::strlen(prefix)) == 0;
}

void parse_framebuffer_options(const char* text) {
  const char* p = text;
  while (*p != '\0') {
    const char* end = mode_number(p);
    if (end == nullptr) end = resolution(p);
    if (end == nullptr) end = keyword(p, "auto", MODE_REQUEST_AUTO);
    if (end == nullptr) end = keyword(p, "list", MODE_REQUEST_LIST);
    if (end == nullptr) {
      end = p;
      while (!ends_item(*end)) ++end;
    }
    p = *end == ',' ? end + 1 : end;
  }
}
