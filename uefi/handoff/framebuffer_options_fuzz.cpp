// Fuzzes parse_framebuffer_options with arbitrary request texts.
//
// The text (up to the input's first NUL) sits in a heap block of exactly its size, so ASan
// sees a read past its terminator. Checked: the record holds only values an item can write
// (or the marks it started with); applying the comma-separated items one call each gives the
// record that one call over the whole text gives, since items are independent and the last
// one wins field by field; and a second call with the same text changes nothing.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "uefi/handoff/framebuffer_options.h"

namespace {

// Values no item writes, so that the fields an item leaves alone show.
constexpr struct ModeRequest START = {MODE_REQUEST_NONE, 111, 222, 7, 44};

bool same(const struct ModeRequest& a, const struct ModeRequest& b) {
  return a.kind == b.kind && a.mode_or_width == b.mode_or_width && a.height == b.height &&
         a.pixel_format == b.pixel_format && a.depth == b.depth;
}

void parse_copy(const std::string& text) {
  char* copy = static_cast<char*>(malloc(text.size() + 1));
  memcpy(copy, text.c_str(), text.size() + 1);
  parse_framebuffer_options(copy);
  if (memcmp(copy, text.c_str(), text.size() + 1) != 0) __builtin_trap();
  free(copy);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data),
                         strnlen(reinterpret_cast<const char*>(data), size));
  ModeRequest = START;
  parse_copy(text);
  const struct ModeRequest whole = ModeRequest;

  if (whole.kind > MODE_REQUEST_LIST) __builtin_trap();
  const int32_t f = whole.pixel_format;
  if (f != START.pixel_format && f != PIXEL_FORMAT_ANY && f != 0 && f != 1) __builtin_trap();
  if (f == START.pixel_format && (whole.height != START.height || whole.depth != START.depth))
    __builtin_trap();
  if (f != PIXEL_FORMAT_ANY && f != START.pixel_format && whole.depth != 0) __builtin_trap();

  ModeRequest = START;
  size_t begin = 0;
  for (;;) {
    const size_t comma = text.find(',', begin);
    parse_copy(text.substr(begin, comma == std::string::npos ? std::string::npos : comma - begin));
    if (comma == std::string::npos) break;
    begin = comma + 1;
  }
  if (!same(ModeRequest, whole)) __builtin_trap();

  parse_copy(text);
  if (!same(ModeRequest, whole)) __builtin_trap();
  return 0;
}
