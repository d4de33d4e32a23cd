// The graphics request: the value of the boot option video=efifb:..., read when the graphics
// mode is chosen.
//
// The request is a comma-separated list of items, the last fitting one winning:
//   mode=N          a mode by its number (N in base 16 with 0x or 0X, base 8 with a leading
//                   0, else base 10; its low 32 bits)
//   WxH             a mode by its resolution, in decimal, with an optional suffix:
//   WxH-rgb         ... PixelRedGreenBlueReserved8BitPerColor
//   WxH-bgr         ... PixelBlueGreenRedReserved8BitPerColor
//   WxH-D           ... D bits per pixel (decimal, its low 8 bits; 0 means any)
//   auto            the best mode
//   list            list the modes, keep the current one
// An item that fits none of these (case and blanks count) is skipped and changes nothing.
#pragma once

#include <stdint.h>

inline constexpr uint32_t MODE_REQUEST_NONE = 0;  // keep the current mode
inline constexpr uint32_t MODE_REQUEST_NUMBER = 1;
inline constexpr uint32_t MODE_REQUEST_RESOLUTION = 2;
inline constexpr uint32_t MODE_REQUEST_AUTO = 3;
inline constexpr uint32_t MODE_REQUEST_LIST = 4;

// Any pixel format, for a resolution request without "-rgb" or "-bgr".
inline constexpr int32_t PIXEL_FORMAT_ANY = -1;

// An item writes only the fields of its kind (mode: kind and mode_or_width; resolution: all
// five; auto and list: kind); the others keep what earlier items wrote.
struct ModeRequest {
  uint32_t kind;           // MODE_REQUEST_*
  uint32_t mode_or_width;  // the mode number, or the width in pixels
  uint32_t height;         // pixels
  int32_t pixel_format;    // EFI_GRAPHICS_PIXEL_FORMAT, or PIXEL_FORMAT_ANY
  uint8_t depth;           // bits per pixel; 0 for any
};

// The one request, all zero at load (MODE_REQUEST_NONE). The object shares the type's name;
// the type is spelt "struct ModeRequest" where both are in scope.
extern struct ModeRequest ModeRequest;

// Applies the items of the request text (NUL-terminated) to ModeRequest, left to right.
// May be called once per video option; each call goes on from the record as it is.
void parse_framebuffer_options(const char* text);

// Whether s begins with prefix.
bool has_prefix(const char* s, const char* prefix);
