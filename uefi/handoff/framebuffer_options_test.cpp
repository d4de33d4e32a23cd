#include "uefi/handoff/framebuffer_options.h"

#include <gtest/gtest.h>

#include <string>

// Found by argument-dependent lookup for the global record type, so outside the anonymous
// namespace.
using Record = struct ModeRequest;

bool operator==(const Record& a, const Record& b) {
  return a.kind == b.kind && a.mode_or_width == b.mode_or_width && a.height == b.height &&
         a.pixel_format == b.pixel_format && a.depth == b.depth;
}

std::ostream& operator<<(std::ostream& os, const Record& r) {
  return os << "{kind " << r.kind << ", mode_or_width " << r.mode_or_width << ", height "
            << r.height << ", pixel_format " << r.pixel_format << ", depth " << int(r.depth) << "}";
}

namespace {

// The record before each case: values no item writes, so that every field an item leaves
// alone shows.
constexpr Record BEFORE = {MODE_REQUEST_NONE, 111, 222, 7, 44};

constexpr Record number(uint32_t mode) { return {MODE_REQUEST_NUMBER, mode, 222, 7, 44}; }
constexpr Record resolution(uint32_t w, uint32_t h, int32_t format, uint8_t depth) {
  return {MODE_REQUEST_RESOLUTION, w, h, format, depth};
}
constexpr Record kind_only(uint32_t kind) { return {kind, 111, 222, 7, 44}; }
constexpr Record AUTO = kind_only(MODE_REQUEST_AUTO);
constexpr Record LIST = kind_only(MODE_REQUEST_LIST);
constexpr int32_t RGB = 0;
constexpr int32_t BGR = 1;
constexpr int32_t ANY = PIXEL_FORMAT_ANY;

Record parse(const std::string& text) {
  ModeRequest = BEFORE;
  parse_framebuffer_options(text.c_str());
  return ModeRequest;
}

TEST(FramebufferOptions, Grammar) {
  struct Case {
    const char* text;
    Record expected;
  };
  const Case cases[] = {
      // Nothing to apply.
      {"", BEFORE},
      {",", BEFORE},
      {",,,", BEFORE},
      // Mode numbers: base 16, 8 and 10, and what does not fit.
      {"mode=3", number(3)},
      {"mode=0x1F", number(31)},
      {"mode=0X1F", number(31)},
      {"mode=0x1f", number(31)},
      {"mode=010", number(8)},
      {"mode=0", number(0)},
      {"mode=", number(0)},
      {"mode=08", BEFORE},
      {"mode=0x", BEFORE},
      {"mode=0xg", BEFORE},
      {"mode=3x", BEFORE},
      {"mode=-1", BEFORE},
      {"mode=+1", BEFORE},
      {"mode= 1", BEFORE},
      {"mode=1a", BEFORE},
      {"Mode=3", BEFORE},
      {"mode3", BEFORE},
      {"mode=4294967296", number(0)},
      {"mode=4294967297", number(1)},
      {"mode=0x100000005", number(5)},
      {"mode=18446744073709551617", number(1)},  // 2^64 + 1 wraps to 1
      // Resolutions.
      {"1024x768", resolution(1024, 768, ANY, 0)},
      {"800x600-rgb", resolution(800, 600, RGB, 0)},
      {"800x600-bgr", resolution(800, 600, BGR, 0)},
      {"1920x1080-32", resolution(1920, 1080, ANY, 32)},
      {"640x480-0", resolution(640, 480, ANY, 0)},
      {"640x480-288", resolution(640, 480, ANY, 32)},
      {"640x480-255", resolution(640, 480, ANY, 255)},
      {"640x480-256", resolution(640, 480, ANY, 0)},
      {"0x0", resolution(0, 0, ANY, 0)},
      {"007x010", resolution(7, 10, ANY, 0)},  // decimal: leading zeros are no octal mark
      {"640x480-010", resolution(640, 480, ANY, 10)},
      {"640x480-08", resolution(640, 480, ANY, 8)},
      {"640x480-0x10", BEFORE},
      {"4294967297x4294967298", resolution(1, 2, ANY, 0)},
      {"1024X768", BEFORE},
      {"1024x", BEFORE},
      {"x768", BEFORE},
      {"1024x768-", BEFORE},
      {"1024x768-rgba", BEFORE},
      {"1024x768-RGB", BEFORE},
      {"1024x768-16x", BEFORE},
      {"1024x768x", BEFORE},
      {"1024x-768", BEFORE},
      {"0x1Fx768", BEFORE},  // no hexadecimal in a resolution
      {"1024x768a", BEFORE},
      {"1024 x768", BEFORE},
      {" 1024x768", BEFORE},
      {"1024x768 ", BEFORE},
      // Keywords.
      {"auto", AUTO},
      {"list", LIST},
      {"autox", BEFORE},
      {"listing", BEFORE},
      {"AUTO", BEFORE},
      {"aut", BEFORE},
      {" auto", BEFORE},
      {"auto ", BEFORE},
      // Lists: later items win, items that fit nothing are skipped, fields an item does not
      // write keep what an earlier one wrote.
      {"1024x768,auto", {MODE_REQUEST_AUTO, 1024, 768, ANY, 0}},
      {"auto,bogus", AUTO},
      {"auto,mode=2", number(2)},
      {"mode=2,auto", {MODE_REQUEST_AUTO, 2, 222, 7, 44}},
      {"1024x768,mode=5", {MODE_REQUEST_NUMBER, 5, 768, ANY, 0}},
      {"mode=5,1024x768-bgr", resolution(1024, 768, BGR, 0)},
      {"1024x768-16,list,mode=08,800x600x", {MODE_REQUEST_LIST, 1024, 768, ANY, 16}},
      {"mode=7,", number(7)},
      {",,list,,", LIST},
      {"bogus,,mode=3", number(3)},
      {"mode=1x,auto", AUTO},
      {"list,1024x768-", LIST},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse(c.text), c.expected) << "text: \"" << c.text << "\"";
  }
}

TEST(FramebufferOptions, LaterCallsGoOnFromTheRecord) {
  ModeRequest = BEFORE;
  parse_framebuffer_options("1024x768-24");
  parse_framebuffer_options("auto");
  parse_framebuffer_options("bogus");
  const Record after_auto = {MODE_REQUEST_AUTO, 1024, 768, ANY, 24};
  EXPECT_EQ(ModeRequest, after_auto);
  parse_framebuffer_options("list");
  EXPECT_EQ(ModeRequest.kind, MODE_REQUEST_LIST);
  EXPECT_EQ(ModeRequest.depth, 24);
}

TEST(FramebufferOptions, HasPrefix) {
  struct Case {
    const char* s;
    const char* prefix;
    bool expected;
  };
  // clang-format off
  const Case cases[] = {
      {"efifb:auto", "efifb:", true}, {"efifb:", "efifb:", true}, {"efifb", "efifb:", false},
      {"EFIFB:", "efifb:", false},    {"xefifb:", "efifb:", false}, {"", "", true},
      {"abc", "", true},              {"", "a", false},
  };
  // clang-format on
  for (const auto& c : cases) {
    EXPECT_EQ(has_prefix(c.s, c.prefix), c.expected) << c.s << " / " << c.prefix;
  }
}

}  // namespace
