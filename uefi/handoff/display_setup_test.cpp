#include "uefi/handoff/display_setup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "uefi/handoff/test/graphics_scene.h"

namespace {

using fake_efi::FakeGraphicsOutput;
using fake_efi::graphics_mode;
using fake_efi::GraphicsMode;
using fake_efi::Service;
using graphics_test::Request;
using graphics_test::Scene;

constexpr EFI_PIXEL_BITMASK RGB565 = {0xF800, 0x07E0, 0x001F, 0};

GraphicsMode rgb(UINT32 w, UINT32 h) {
  return graphics_mode(w, h, PixelRedGreenBlueReserved8BitPerColor);
}
GraphicsMode bgr(UINT32 w, UINT32 h) {
  return graphics_mode(w, h, PixelBlueGreenRedReserved8BitPerColor);
}
GraphicsMode mask16(UINT32 w, UINT32 h) { return graphics_mode(w, h, PixelBitMask, RGB565); }
GraphicsMode blt(UINT32 w, UINT32 h) { return graphics_mode(w, h, PixelBltOnly); }
GraphicsMode format(INT32 f, UINT32 w, UINT32 h) { return graphics_mode(w, h, f); }

Request none() { return graphics_test::no_request(); }
Request number(uint32_t n) { return {MODE_REQUEST_NUMBER, n, 0, 0, 0}; }
Request resolution(uint32_t w, uint32_t h, int32_t f = PIXEL_FORMAT_ANY, uint8_t d = 0) {
  return {MODE_REQUEST_RESOLUTION, w, h, f, d};
}
Request kind(uint32_t k) { return {k, 0, 0, 0, 0}; }

TEST(DisplaySetup, DeviceChoice) {
  struct Device {
    INT32 current_format;
    bool console_out;
  };
  struct Case {
    const char* what;
    std::vector<Device> devices;
    int chosen;    // index, or -1 for none
    size_t asked;  // devices whose graphics output was asked for
  };
  // clang-format off
  const Case cases[] = {
      {"one usable device", {{1, false}}, 0, 1},
      {"a later console-out device wins over an earlier usable one", {{1, false}, {0, true}}, 1, 2},
      {"the first usable console-out device ends the walk", {{1, true}, {0, true}, {1, false}}, 0, 1},
      {"without a console-out device the first usable one", {{3, false}, {1, false}, {2, false}}, 1, 3},
      {"PixelBltOnly is never chosen, even as the console-out device", {{3, true}, {1, false}}, 1, 2},
      {"formats above PixelBltOnly are unusable", {{4, true}, {0x7FFFFFFF, true}, {2, false}}, 2, 3},
      {"a negative format counts as usable", {{-1, false}, {0, false}}, 0, 2},
      {"PixelBitMask is usable", {{2, true}}, 0, 1},
      {"no usable device", {{3, true}, {3, false}, {5, false}}, -1, 3},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scene s;
    for (size_t i = 0; i < c.devices.size(); ++i) {
      // Each device's width tells the record's source.
      s.add({format(c.devices[i].current_format, 100 + static_cast<UINT32>(i), 50)}, 0,
            c.devices[i].console_out);
    }
    const EFI_STATUS status = s.setup(none());
    EXPECT_EQ(s.asked_handles().size(), c.asked);
    if (c.chosen < 0) {
      EXPECT_EQ(status, EFI_NOT_FOUND);
      EXPECT_EQ(s.record.video_kind, 0) << "the record is not filled";
    } else {
      EXPECT_EQ(status, EFI_SUCCESS);
      EXPECT_EQ(s.record.width, 100 + c.chosen);
    }
    EXPECT_TRUE(s.fw.live_pool().empty()) << "the handle buffer is freed";
  }
}

TEST(DisplaySetup, HandleWhoseProtocolCannotBeOpenedIsSkipped) {
  Scene s;
  s.add({bgr(111, 50)}, 0, true);
  s.add({bgr(222, 50)}, 0, false);
  const UINTN bytes = s.count_query();
  s.fw.fail_call(Service::HandleProtocol, EFI_UNSUPPORTED);  // the first handle's lookup
  EXPECT_EQ(display_setup(&s.record, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, bytes), EFI_SUCCESS);
  EXPECT_EQ(s.record.width, 222);
}

TEST(DisplaySetup, HandleBufferFailures) {
  struct Case {
    Service failing;
    EFI_STATUS status;
  };
  for (const Case& c : {Case{Service::AllocatePool, EFI_OUT_OF_RESOURCES},
                        Case{Service::LocateHandle, EFI_DEVICE_ERROR}}) {
    SCOPED_TRACE(fake_efi::service_name(c.failing));
    Scene s;
    s.add({bgr(800, 600)}, 0, true);
    const UINTN bytes = s.count_query();
    const size_t before = s.fw.calls().size();
    s.fw.fail_call(c.failing, c.status);
    EXPECT_EQ(display_setup(&s.record, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, bytes), c.status);
    EXPECT_EQ(s.record.video_kind, 0);
    EXPECT_TRUE(s.fw.live_pool().empty());
    EXPECT_TRUE(s.asked_handles().empty());
    EXPECT_EQ(s.fw.output_text(), "");
    ASSERT_GT(s.fw.calls().size(), before);
    const fake_efi::Call& allocation = s.fw.calls()[before];
    EXPECT_EQ(allocation.service, Service::AllocatePool);
    EXPECT_EQ(allocation.args[0], static_cast<UINT64>(EfiLoaderData));
    EXPECT_EQ(allocation.args[1], bytes);
    if (c.failing == Service::AllocatePool) {
      EXPECT_EQ(s.fw.call_count(Service::LocateHandle), 1u) << "only the count query";
    }
  }
}

// A device that disappears between the count query and the set-up: the firmware then writes
// fewer handles than the buffer holds, and the rest of the buffer is not handles.
TEST(DisplaySetup, HandleCountFromTheSizeReturned) {
  Scene s;
  s.add({bgr(111, 50)}, 0);
  s.add({bgr(222, 50)}, 0);
  s.add({bgr(333, 50)}, 0);
  const UINTN bytes = s.count_query();
  ASSERT_EQ(bytes, 3 * sizeof(EFI_HANDLE));
  s.devices.pop_back();
  EXPECT_EQ(display_setup(&s.record, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, bytes), EFI_SUCCESS);
  EXPECT_EQ(s.record.width, 111);
  const std::vector<EFI_HANDLE> expected = {s.devices[0]->handle(), s.devices[1]->handle()};
  EXPECT_EQ(s.asked_handles(), expected);
}

TEST(DisplaySetup, Requests) {
  struct Case {
    const char* what;
    std::vector<GraphicsMode> modes;
    UINT32 current;
    Request request;
    std::vector<UINT32> failing_queries;
    UINT32 in_force;              // the mode afterwards
    std::vector<UINT32> queried;  // QueryMode calls, in order
    std::vector<UINT32> set;      // SetMode calls
    std::string output;
  };
  const std::string INVALID = "EFI stub: ERROR: Requested mode is invalid\r\n";
  const std::string NO_INFO = "EFI stub: ERROR: Couldn't get mode information\r\n";
  const std::string BAD_FORMAT = "EFI stub: ERROR: Invalid PixelFormat\r\n";
  const std::string NOT_FOUND = "EFI stub: ERROR: Couldn't find requested mode\r\n";
  // clang-format off
  const Case cases[] = {
      // No request: the mode in force is described as it is.
      {"no request", {bgr(800, 600), rgb(1024, 768)}, 0, none(), {}, 0, {}, {}, ""},
      {"a kind beyond the list is no request", {bgr(800, 600), rgb(1024, 768)}, 0, kind(9), {}, 0, {}, {}, ""},

      // By number.
      {"the mode already in force: nothing queried, set or printed", {bgr(800, 600), rgb(1024, 768)}, 1,
       number(1), {}, 1, {}, {}, ""},
      {"a usable mode", {bgr(800, 600), rgb(1024, 768)}, 0, number(1), {}, 1, {1}, {1}, ""},
      {"the number MaxMode", {bgr(800, 600), rgb(1024, 768)}, 0, number(2), {}, 0, {}, {}, INVALID},
      {"a number far above, compared unsigned", {bgr(800, 600), rgb(1024, 768)}, 0, number(0xFFFFFFFF), {}, 0,
       {}, {}, INVALID},
      {"its query fails", {bgr(800, 600), rgb(1024, 768)}, 0, number(1), {1}, 0, {1}, {}, NO_INFO},
      {"PixelBltOnly", {bgr(800, 600), blt(1024, 768)}, 0, number(1), {}, 0, {1}, {}, BAD_FORMAT},
      {"a format above PixelBltOnly", {bgr(800, 600), format(4, 1024, 768)}, 0, number(1), {}, 0, {1}, {},
       BAD_FORMAT},
      {"a negative format is usable", {bgr(800, 600), format(-3, 1024, 768)}, 0, number(1), {}, 1, {1}, {1}, ""},

      // By resolution.
      {"the current mode meets it, though a lower-numbered one does too",
       {rgb(800, 600), bgr(800, 600)}, 1, resolution(800, 600), {}, 1, {}, {}, ""},
      {"the first usable mode of that size, whatever its format",
       {bgr(640, 480), blt(1024, 768), mask16(1024, 768), rgb(1024, 768)}, 0, resolution(1024, 768), {}, 2,
       {1, 2}, {2}, ""},
      {"another negative format also means any",
       {bgr(640, 480), blt(1024, 768), mask16(1024, 768), rgb(1024, 768)}, 0, resolution(1024, 768, -5), {}, 2,
       {1, 2}, {2}, ""},
      {"rgb asked for", {bgr(640, 480), blt(1024, 768), mask16(1024, 768), rgb(1024, 768)}, 0,
       resolution(1024, 768, 0), {}, 3, {1, 2, 3}, {3}, ""},
      {"bgr asked for, none at that size", {bgr(640, 480), blt(1024, 768), mask16(1024, 768), rgb(1024, 768)},
       0, resolution(1024, 768, 1), {}, 0, {1, 2, 3}, {}, NOT_FOUND},
      {"depth 16 matches the masks' span", {bgr(640, 480), rgb(1024, 768), mask16(1024, 768)}, 0,
       resolution(1024, 768, PIXEL_FORMAT_ANY, 16), {}, 2, {1, 2}, {2}, ""},
      {"depth 32 matches an 8-bit-per-colour mode", {bgr(640, 480), mask16(1024, 768), rgb(1024, 768)}, 0,
       resolution(1024, 768, PIXEL_FORMAT_ANY, 32), {}, 2, {1, 2}, {2}, ""},
      {"the current mode matches by its masks' depth", {rgb(1024, 768), mask16(1024, 768)}, 1,
       resolution(1024, 768, PIXEL_FORMAT_ANY, 16), {}, 1, {}, {}, ""},
      {"a failing query skips that mode", {bgr(640, 480), rgb(1024, 768), rgb(1024, 768)}, 0,
       resolution(1024, 768), {1}, 2, {1, 2}, {2}, ""},
      {"the current mode is not queried", {rgb(1024, 768), bgr(640, 480), rgb(800, 600)}, 1,
       resolution(800, 600), {}, 2, {0, 2}, {2}, ""},
      {"width and height must both match", {bgr(640, 480), rgb(1024, 600), rgb(800, 768)}, 0,
       resolution(1024, 768), {}, 0, {1, 2}, {}, NOT_FOUND},
      {"a size that only an unusable mode has", {bgr(640, 480), blt(1024, 768)}, 0, resolution(1024, 768), {},
       0, {1}, {}, NOT_FOUND},

      // The best mode.
      {"a larger area beats a greater depth", {bgr(800, 600), mask16(1024, 768)}, 0, kind(MODE_REQUEST_AUTO),
       {}, 1, {1}, {1}, ""},
      {"of two equal modes the lower-numbered", {bgr(800, 600), rgb(1024, 768), bgr(1024, 768)}, 0,
       kind(MODE_REQUEST_AUTO), {}, 1, {1, 2}, {1}, ""},
      {"a mode that only ties the current one never replaces it", {rgb(800, 600), bgr(800, 600)}, 1,
       kind(MODE_REQUEST_AUTO), {}, 1, {0}, {}, ""},
      {"the same area with a greater depth", {mask16(800, 600), rgb(800, 600)}, 0, kind(MODE_REQUEST_AUTO), {},
       1, {1}, {1}, ""},
      {"unusable and unreadable modes are skipped",
       {bgr(640, 480), blt(1920, 1080), rgb(1600, 1200), rgb(1024, 768)}, 0, kind(MODE_REQUEST_AUTO), {2}, 3,
       {1, 2, 3}, {3}, ""},
      {"nothing better", {rgb(1024, 768), bgr(640, 480)}, 0, kind(MODE_REQUEST_AUTO), {}, 0, {1}, {}, ""},
      {"the area is a 32-bit product", {bgr(640, 480), rgb(65536, 65537)}, 0, kind(MODE_REQUEST_AUTO), {}, 0,
       {1}, {}, ""},

      // The listing keeps the mode.
      {"list", {bgr(640, 480), rgb(1024, 768)}, 0, kind(MODE_REQUEST_LIST), {}, 0, {0, 1}, {},
       "Available graphics modes are 0-1\r\n  * = current mode\r\n  - = unusable mode\r\n"
       "Mode   0 * : Resolution 640x480-bgr\r\nMode   1   : Resolution 1024x768-rgb\r\n"
       "\r\nPress any key to continue (or wait 10 seconds)\r\n"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scene s;
    s.fw.push_key({0, u'x'});  // for the listing's key wait
    FakeGraphicsOutput& gop = s.add(c.modes, c.current, true);
    for (UINT32 mode : c.failing_queries) gop.fail_query(mode, EFI_DEVICE_ERROR);

    EXPECT_EQ(s.setup(c.request), EFI_SUCCESS);
    EXPECT_EQ(gop.current_mode(), c.in_force);
    EXPECT_EQ(gop.queried(), c.queried);
    EXPECT_EQ(gop.set_calls(), c.set);
    EXPECT_EQ(s.fw.output_text(), c.output);
    // The record describes the mode in force, after the change.
    EXPECT_EQ(s.record.width, c.modes[c.in_force].info.HorizontalResolution);
    EXPECT_EQ(s.record.height, c.modes[c.in_force].info.VerticalResolution);
    EXPECT_EQ(s.record.fb_base_lo, static_cast<uint32_t>(c.modes[c.in_force].frame_buffer_base));
    EXPECT_TRUE(s.fw.live_pool().empty())
        << "every mode information and the handle buffer are freed";
  }
}

TEST(DisplaySetup, FailedSetModeLeavesTheModeInForceDescribed) {
  for (Request request : {number(1), resolution(1024, 768), kind(MODE_REQUEST_AUTO)}) {
    SCOPED_TRACE(testing::Message() << "request kind " << request.kind);
    Scene s;
    FakeGraphicsOutput& gop = s.add({graphics_mode(800, 600, 1, {}, 800, 0x90000000),
                                     graphics_mode(1024, 768, 0, {}, 1024, 0x1A0000000ull)},
                                    0, true);
    s.fw.fail_call(Service::GopSetMode, EFI_DEVICE_ERROR);
    EXPECT_EQ(s.setup(request), EFI_SUCCESS);
    EXPECT_EQ(s.fw.call_count(Service::GopSetMode), 1u);
    EXPECT_EQ(gop.current_mode(), 0u);
    EXPECT_EQ(s.fw.output_text(), "EFI stub: ERROR: Failed to set requested mode\r\n");
    EXPECT_EQ(s.record.width, 800);
    EXPECT_EQ(s.record.fb_base_lo, 0x90000000u);
    EXPECT_EQ(s.record.caps, 1u);
  }
}

// The change itself: SetMode with the mode found, and the record from the frame buffer of the
// new mode (here above 4 GiB).
TEST(DisplaySetup, RecordFollowsTheNewMode) {
  Scene s;
  FakeGraphicsOutput& gop = s.add({graphics_mode(800, 600, 1, {}, 800, 0x90000000),
                                   graphics_mode(1280, 1024, 2, RGB565, 1280, 0x1A0000000ull)},
                                  0, true);
  EXPECT_EQ(s.setup(resolution(1280, 1024, PIXEL_FORMAT_ANY, 16)), EFI_SUCCESS);
  EXPECT_EQ(gop.set_calls(), std::vector<UINT32>{1});
  ASSERT_EQ(s.fw.call_count(Service::GopSetMode), 1u);
  EXPECT_EQ(s.record.width, 1280);
  EXPECT_EQ(s.record.depth, 16);
  EXPECT_EQ(s.record.line_bytes, 2560);
  EXPECT_EQ(s.record.fb_base_lo, 0xA0000000u);
  EXPECT_EQ(s.record.fb_base_hi, 1u);
  EXPECT_EQ(s.record.caps, 3u);
}

// Error messages are errors: shown under "quiet" (log level 4), which hides warnings only.
TEST(DisplaySetup, ErrorsShownUnderQuiet) {
  Scene s;
  log_level = 4;
  s.add({bgr(800, 600)}, 0, true);
  EXPECT_EQ(s.setup(number(7)), EFI_SUCCESS);
  EXPECT_EQ(s.fw.output_text(), "EFI stub: ERROR: Requested mode is invalid\r\n");
}

}  // namespace
