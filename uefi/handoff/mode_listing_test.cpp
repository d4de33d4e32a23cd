// The "list" request: the listing's lines, and the key wait that follows it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "uefi/handoff/test/graphics_scene.h"

namespace {

using fake_efi::FakeFirmware;
using fake_efi::FakeGraphicsOutput;
using fake_efi::graphics_mode;
using fake_efi::GraphicsMode;
using fake_efi::Service;
using graphics_test::Scene;

constexpr graphics_test::Request LIST = {MODE_REQUEST_LIST, 0, 0, 0, 0};
// Timer trigger times count units of 100 ns, so ten seconds is 10 * 10,000,000 of them; a stall
// counts microseconds instead.
constexpr UINT64 TEN_SECONDS_IN_100NS = 100000000;
const std::string LEGEND = "  * = current mode\r\n  - = unusable mode\r\n";
const std::string PRESS_KEY = "\r\nPress any key to continue (or wait 10 seconds)\r\n";
const std::string KEY_ERROR = "EFI stub: ERROR: Unable to read key, continuing in 10 seconds\r\n";

GraphicsMode bgr(UINT32 w, UINT32 h) {
  return graphics_mode(w, h, PixelBlueGreenRedReserved8BitPerColor);
}

TEST(ModeListing, LinesForEveryFormat) {
  Scene s;
  // Mode 2 is the current one. The formats 7 and -2 lie outside the enum on either side, and 70000
  // is a width that does not fit in 16 bits.
  FakeGraphicsOutput& d = s.add(
      {
          bgr(1024, 768),
          graphics_mode(800, 600, PixelRedGreenBlueReserved8BitPerColor),
          graphics_mode(640, 480, PixelBitMask, {0xF800, 0x07E0, 0x001F, 0}),
          graphics_mode(1, 1, PixelRedGreenBlueReserved8BitPerColor),  // its query fails
          graphics_mode(800, 600, PixelBltOnly),
          graphics_mode(320, 200, 7),
          graphics_mode(320, 240, -2),
          graphics_mode(16, 16, PixelBitMask, {0, 0, 0, 0}),
          graphics_mode(1920, 1080, PixelBitMask, {0x3FF00000, 0x000FFC00, 0x000003FF, 0xC0000000}),
          graphics_mode(70000, 5, PixelRedGreenBlueReserved8BitPerColor),
          bgr(2560, 1600),
      },
      2);
  d.fail_query(3, EFI_DEVICE_ERROR);
  // A key queued beforehand ends the wait without the time-out.
  s.fw.push_key({0, u' '});

  EXPECT_EQ(s.setup(LIST), EFI_SUCCESS);
  // The range counts mode 3, but its failed query leaves no line and the listing goes on. Formats
  // PixelBltOnly and 7 are marked unusable, while -2 prints xxx without the mark. For PixelBitMask
  // the suffix is the depth: 0xF800 | 0x07E0 | 0x001F is 0xFFFF, so 16; four zero masks give depth
  // 0 and an empty suffix.
  EXPECT_EQ(s.fw.output_text(), "Available graphics modes are 0-10\r\n" + LEGEND +
                                    "Mode   0   : Resolution 1024x768-bgr\r\n"
                                    "Mode   1   : Resolution 800x600-rgb\r\n"
                                    "Mode   2 * : Resolution 640x480-16\r\n"
                                    "Mode   4  -: Resolution 800x600-blt\r\n"
                                    "Mode   5  -: Resolution 320x200-xxx\r\n"
                                    "Mode   6   : Resolution 320x240-xxx\r\n"
                                    "Mode   7   : Resolution 16x16-\r\n"
                                    "Mode   8   : Resolution 1920x1080-32\r\n"
                                    "Mode   9   : Resolution 70000x5-rgb\r\n"
                                    "Mode  10   : Resolution 2560x1600-bgr\r\n" +
                                    PRESS_KEY);
  // Each index is queried exactly once and in order, the failing one and the current one included.
  EXPECT_EQ(d.queried(), (std::vector<UINT32>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  EXPECT_TRUE(d.set_calls().empty());
  EXPECT_TRUE(s.fw.live_pool().empty()) << "every mode information is freed";
}

// Lines of the current mode, a PixelBltOnly mode and a 16-bit PixelBitMask mode among others.
TEST(ModeListing, LinesAmongOtherModes) {
  Scene s;
  // The fillers are 8x8, so the 800x600 of mode 5 tells its line from those of modes 1, 2 and 4.
  std::vector<GraphicsMode> modes(6, graphics_mode(8, 8, PixelBltOnly));
  modes[0] = bgr(1024, 768);
  modes[3] = graphics_mode(640, 480, PixelBitMask, {0xF800, 0x07E0, 0x001F, 0});
  modes[5] = graphics_mode(800, 600, PixelBltOnly);
  s.add(modes, 0);
  s.fw.push_key({0, u' '});
  EXPECT_EQ(s.setup(LIST), EFI_SUCCESS);
  const std::string out = s.fw.output_text();
  for (const char* line :
       {"Mode   0 * : Resolution 1024x768-bgr\r\n", "Mode   5  -: Resolution 800x600-blt\r\n",
        "Mode   3   : Resolution 640x480-16\r\n"}) {
    // Each line is searched for on its own, so their order is not checked here.
    EXPECT_NE(out.find(line), std::string::npos) << line;
  }
}

TEST(ModeListing, MaxModeZero) {
  Scene s;
  FakeGraphicsOutput& d = s.add({bgr(800, 600)}, 0);
  d.set_max_mode(0);
  s.fw.push_key({0, u' '});
  EXPECT_EQ(s.setup(LIST), EFI_SUCCESS);
  // The upper bound is the mode count minus one in 32 bits: 0 - 1 wraps to 4294967295. No mode is
  // queried, yet legend and prompt still appear.
  EXPECT_EQ(s.fw.output_text(),
            "Available graphics modes are 0-4294967295\r\n" + LEGEND + PRESS_KEY);
  EXPECT_TRUE(d.queried().empty());
}

// The lines carry no level: shown under "quiet" too.
TEST(ModeListing, ShownWhateverTheLogLevel) {
  Scene s;
  log_level = 4;
  s.add({bgr(800, 600)}, 0);
  s.fw.push_key({0, u' '});
  EXPECT_EQ(s.setup(LIST), EFI_SUCCESS);
  EXPECT_EQ(s.fw.output_text(), "Available graphics modes are 0-0\r\n" + LEGEND +
                                    "Mode   0 * : Resolution 800x600-bgr\r\n" + PRESS_KEY);
}

TEST(ModeListing, KeyOrTimeOutGoesOnAtOnce) {
  struct Case {
    const char* what;
    bool key;
    UINT64 elapsed;
  };
  // With a key waiting the fake clock stays at 0; without one it runs to the timer's trigger at
  // 100,000,000 units. Everything else must come out the same.
  for (const Case& c :
       {Case{"a key", true, 0}, Case{"the time-out", false, TEN_SECONDS_IN_100NS}}) {
    SCOPED_TRACE(c.what);
    Scene s;
    s.add({bgr(800, 600)}, 0);
    if (c.key) s.fw.push_key({0, u'y'});
    EXPECT_EQ(s.setup(LIST), EFI_SUCCESS);
    ASSERT_EQ(s.fw.timer_settings().size(), 1u);
    EXPECT_EQ(s.fw.timer_settings()[0].trigger_time, TEN_SECONDS_IN_100NS);
    EXPECT_EQ(s.fw.now(), c.elapsed);
    EXPECT_TRUE(s.fw.stalls().empty());
    EXPECT_EQ(s.fw.output_text().find("ERROR"), std::string::npos);
    // The timer event has to be closed on both ways out of the wait.
    EXPECT_EQ(s.fw.open_event_count(), 0u);
  }
}

TEST(ModeListing, KeyThatCannotBeReadStallsTenSeconds) {
  struct Case {
    const char* what;
    void (*arrange)(FakeFirmware&);
  };
  const Case cases[] = {
      {"no console input", [](FakeFirmware& f) { f.remove_con_in(); }},
      {"the timer cannot be created",
       [](FakeFirmware& f) { f.fail_call(Service::CreateEvent, EFI_OUT_OF_RESOURCES); }},
      {"the key cannot be read",
       [](FakeFirmware& f) {
         // Without a queued key the wait would end by the timer and the failing read would not be
         // reached.
         f.push_key({0, u'z'});
         f.fail_call(Service::ReadKeyStroke, EFI_DEVICE_ERROR);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scene s;
    FakeGraphicsOutput& d = s.add({bgr(800, 600)}, 0);
    c.arrange(s.fw);
    // A failed key wait does not fail the request: the listing is complete and setup still
    // succeeds.
    EXPECT_EQ(s.setup(LIST), EFI_SUCCESS);
    EXPECT_EQ(s.fw.output_text(), "Available graphics modes are 0-0\r\n" + LEGEND +
                                      "Mode   0 * : Resolution 800x600-bgr\r\n" + PRESS_KEY +
                                      KEY_ERROR);
    // One stall of ten seconds, in microseconds, replaces the timed wait. The braces make a list
    // of one element, not a vector of that length.
    EXPECT_EQ(s.fw.stalls(), std::vector<UINTN>{10000000});
    EXPECT_TRUE(d.set_calls().empty());
  }
}

}  // namespace
