#include "uefi/handoff/display_info.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "efi/guids.h"
#include "uefi/core/system_table.h"
#include "uefi/handoff/pixel_masks.h"
#include "uefi/testing/fake_firmware.h"
#include "uefi/testing/fake_graphics_output.h"

namespace {

using fake_efi::FakeFirmware;
using fake_efi::graphics_mode;
using fake_efi::GraphicsMode;
using fake_efi::Service;

constexpr EFI_PIXEL_BITMASK RGB565 = {0xF800, 0x07E0, 0x001F, 0};

TEST(PixelMasks, ShiftAndWidth) {
  struct Case {
    uint32_t mask;
    uint8_t shift, width;
  };
  const Case cases[] = {
      {0, 0, 0},           {0x1, 0, 1},          {0x80000000, 31, 1}, {0xFFFFFFFF, 0, 32},
      {0x07E0, 5, 6},      {0xF800, 11, 5},      {0x0F0F, 0, 12},     {0x00FF0000, 16, 8},
      {0x80000001, 0, 32}, {0x3FF00000, 20, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "mask 0x" << c.mask);
    uint8_t shift = 0xEE, width = 0xEE;
    mask_shift_and_width(c.mask, &shift, &width);
    EXPECT_EQ(shift, c.shift);
    EXPECT_EQ(width, c.width);
  }
}

TEST(PixelMasks, Depth) {
  struct Case {
    int32_t format;
    EFI_PIXEL_BITMASK masks;
    uint8_t depth;
  };
  const Case cases[] = {
      {PixelBitMask, RGB565, 16},
      {PixelBitMask, {0, 0, 0, 0}, 0},
      {PixelBitMask, {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000}, 32},
      {PixelBitMask, {0x3FF00000, 0x000FFC00, 0x000003FF, 0}, 30},
      {PixelBitMask, {0x000F, 0, 0, 0x0F00}, 12},  // the gap counts: span, not bits
      {PixelBitMask, {0x00F0, 0x00F0, 0, 0}, 4},   // overlapping masks
      {PixelBitMask, {0, 0, 0, 0x80000000}, 1},
      // Every other format weighs 32, whatever its masks.
      {PixelRedGreenBlueReserved8BitPerColor, RGB565, 32},
      {PixelBlueGreenRedReserved8BitPerColor, {0, 0, 0, 0}, 32},
      {PixelBltOnly, RGB565, 32},
      {-1, RGB565, 32},
      {99, {0, 0, 0, 0}, 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "format " << c.format);
    EXPECT_EQ(pixel_mask_depth(c.format, c.masks.RedMask, c.masks.GreenMask, c.masks.BlueMask,
                               c.masks.ReservedMask),
              c.depth);
  }
}

// The graphics output mode record as the firmware keeps it for the mode in force.
struct ModeInForce {
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION info;
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE mode;
  explicit ModeInForce(const GraphicsMode& m) : info(m.info), mode{} {
    mode.MaxMode = 1;
    mode.Info = &info;
    mode.SizeOfInfo = sizeof info;
    mode.FrameBufferBase = m.frame_buffer_base;
    mode.FrameBufferSize = m.frame_buffer_size;
  }
};

std::vector<uint8_t> bytes_of(const DisplayInfo& record) {
  const auto* p = reinterpret_cast<const uint8_t*>(&record);
  return std::vector<uint8_t>(p, p + sizeof record);
}

// The whole record, every byte, for two modes whose fields have distinct bytes: a PixelBitMask
// mode and an 8-bit-per-colour one above 4 GiB. The unaligned caps and fb_base_hi sit at 0x36
// and 0x3a; everything unnamed stays 0.
TEST(DisplayInfoFill, RecordByteForByte) {
  struct Case {
    const char* what;
    GraphicsMode mode;
    std::vector<uint8_t> bytes;
  };
  // clang-format off
  const Case cases[] = {
      {"PixelBitMask, 1366x768, 1376 pixels per line, below 4 GiB",
       graphics_mode(1366, 768, PixelBitMask, RGB565, 1376, 0x12345678),
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x70,        // 0x00: video_kind at 0x0f
        0, 0, 0x56, 0x05, 0x00, 0x03, 0x10, 0x00,                  // 0x10: width 1366, height 768, depth 16
        0x78, 0x56, 0x34, 0x12, 0x00, 0x40, 0x20, 0x00,            // 0x18: fb_base_lo, fb_size 2752 * 768
        0, 0, 0, 0, 0xC0, 0x0A, 5, 11,                             // 0x20: line_bytes 2752, red 5 at 11
        6, 5, 5, 0, 0, 0, 0, 0,                                    // 0x28: green 6 at 5, blue 5 at 0, pad 0 at 0
        0, 0, 0x01, 0x00, 0, 0, 0x01, 0x00,                        // 0x30: page_count 1, caps 1 ...
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0, 0}},                // 0x38: ... fb_base_hi 0
      {"PixelBlueGreenRedReserved8BitPerColor, 800x600 at 0x1_8000_0000",
       graphics_mode(800, 600, PixelBlueGreenRedReserved8BitPerColor, {}, 832, 0x180000000ull),
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x70,
        0, 0, 0x20, 0x03, 0x58, 0x02, 0x20, 0x00,                  // width 800, height 600, depth 32
        0x00, 0x00, 0x00, 0x80, 0x00, 0x78, 0x1E, 0x00,            // fb_base_lo 0x80000000, fb_size 3328 * 600
        0, 0, 0, 0, 0x00, 0x0D, 8, 16,                             // line_bytes 3328, red 8 at 16
        8, 8, 8, 0, 8, 24, 0, 0,                                   // green 8 at 8, blue 8 at 0, pad 8 at 24
        0, 0, 0x01, 0x00, 0, 0, 0x03, 0x00,                        // page_count 1, caps 3 ...
        0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0, 0}},                // ... fb_base_hi 1
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(c.bytes.size(), 64u);
    ModeInForce m(c.mode);
    DisplayInfo record{};
    fill_display_info(&record, &m.mode);
    EXPECT_EQ(bytes_of(record), c.bytes);
  }
}

TEST(DisplayInfoFill, FieldsByFormat) {
  struct Case {
    const char* what;
    GraphicsMode mode;
    uint16_t width, height, depth, line_bytes;
    uint32_t fb_size;
    uint8_t red_bits, red_shift, green_bits, green_shift, blue_bits, blue_shift, pad_bits,
        pad_shift;
    uint32_t caps, fb_base_lo, fb_base_hi;
  };
  const Case cases[] = {
      {"format 0: red in the low byte", graphics_mode(1024, 768, 0, {}, 1024, 0x90000000), 1024,
       768, 32, 4096, 4096 * 768, 8, 0, 8, 8, 8, 16, 8, 24, 1, 0x90000000, 0},
      {"format 1: blue in the low byte", graphics_mode(640, 480, 1, {}, 640, 0x90000000), 640, 480,
       32, 2560, 2560 * 480, 8, 16, 8, 8, 8, 0, 8, 24, 1, 0x90000000, 0},
      {"format 0 ignores its masks", graphics_mode(640, 480, 0, RGB565, 640, 0x90000000), 640, 480,
       32, 2560, 2560 * 480, 8, 0, 8, 8, 8, 16, 8, 24, 1, 0x90000000, 0},
      {"format 2, 5-6-5: depth 16, two bytes per pixel",
       graphics_mode(800, 600, 2, RGB565, 816, 0x90000000), 800, 600, 16, 1632, 1632 * 600, 5, 11,
       6, 5, 5, 0, 0, 0, 1, 0x90000000, 0},
      {"format 2, 10-10-10-2",
       graphics_mode(800, 600, 2, {0x3FF, 0xFFC00, 0x3FF00000, 0xC0000000}, 800, 0x90000000), 800,
       600, 32, 3200, 3200 * 600, 10, 0, 10, 10, 10, 20, 2, 30, 1, 0x90000000, 0},
      {"format 2 depth is the sum of the widths, not the span",
       graphics_mode(100, 10, 2, {0x000F, 0, 0, 0x0F00}, 100, 0x90000000), 100, 10, 8, 100, 1000, 4,
       0, 0, 0, 0, 0, 4, 8, 1, 0x90000000, 0},
      {"format 2 with no masks: depth 0, no bytes per line",
       graphics_mode(100, 10, 2, {}, 100, 0x90000000), 100, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1,
       0x90000000, 0},
      {"format 2, 1 bit per pixel: bytes per line rounded down",
       graphics_mode(100, 10, 2, {0, 0, 0x1, 0}, 100, 0x90000000), 100, 10, 1, 12, 120, 0, 0, 0, 0,
       1, 0, 0, 0, 1, 0x90000000, 0},
      {"PixelBltOnly is laid out as format 1", graphics_mode(640, 480, 3, {}, 640, 0x90000000), 640,
       480, 32, 2560, 2560 * 480, 8, 16, 8, 8, 8, 0, 8, 24, 1, 0x90000000, 0},
      {"a negative format is laid out as format 1",
       graphics_mode(640, 480, -7, RGB565, 640, 0x90000000), 640, 480, 32, 2560, 2560 * 480, 8, 16,
       8, 8, 8, 0, 8, 24, 1, 0x90000000, 0},
      {"width 70000 keeps its low 16 bits", graphics_mode(70000, 100, 0, {}, 1000, 0x90000000),
       4464, 100, 32, 4000, 400000, 8, 0, 8, 8, 8, 16, 8, 24, 1, 0x90000000, 0},
      {"20000 pixels per line in format 0: line_bytes 80000 & 0xFFFF",
       graphics_mode(1920, 1080, 0, {}, 20000, 0x90000000), 1920, 1080, 32, 14464, 14464u * 1080, 8,
       0, 8, 8, 8, 16, 8, 24, 1, 0x90000000, 0},
      {"fb_size uses the height's low 16 bits", graphics_mode(64, 0x10002, 0, {}, 64, 0x90000000),
       64, 2, 32, 256, 512, 8, 0, 8, 8, 8, 16, 8, 24, 1, 0x90000000, 0},
      {"frame buffer at exactly 4 GiB", graphics_mode(640, 480, 1, {}, 640, 0x100000000ull), 640,
       480, 32, 2560, 2560 * 480, 8, 16, 8, 8, 8, 0, 8, 24, 3, 0, 1},
      {"frame buffer high in the 64-bit space",
       graphics_mode(640, 480, 1, {}, 640, 0xFEDCBA9876543210ull), 640, 480, 32, 2560, 2560 * 480,
       8, 16, 8, 8, 8, 0, 8, 24, 3, 0x76543210, 0xFEDCBA98},
      {"frame buffer just below 4 GiB", graphics_mode(640, 480, 1, {}, 640, 0xFFFFF000ull), 640,
       480, 32, 2560, 2560 * 480, 8, 16, 8, 8, 8, 0, 8, 24, 1, 0xFFFFF000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ModeInForce m(c.mode);
    DisplayInfo record{};
    fill_display_info(&record, &m.mode);
    EXPECT_EQ(record.video_kind, 0x70);
    EXPECT_EQ(record.width, c.width);
    EXPECT_EQ(record.height, c.height);
    EXPECT_EQ(record.depth, c.depth);
    EXPECT_EQ(record.line_bytes, c.line_bytes);
    EXPECT_EQ(record.fb_size, c.fb_size);
    EXPECT_EQ(record.red_bits, c.red_bits);
    EXPECT_EQ(record.red_shift, c.red_shift);
    EXPECT_EQ(record.green_bits, c.green_bits);
    EXPECT_EQ(record.green_shift, c.green_shift);
    EXPECT_EQ(record.blue_bits, c.blue_bits);
    EXPECT_EQ(record.blue_shift, c.blue_shift);
    EXPECT_EQ(record.pad_bits, c.pad_bits);
    EXPECT_EQ(record.pad_shift, c.pad_shift);
    EXPECT_EQ(record.page_count, 1);
    EXPECT_EQ(record.caps, c.caps);
    EXPECT_EQ(record.fb_base_lo, c.fb_base_lo);
    EXPECT_EQ(record.fb_base_hi, c.fb_base_hi);
    for (size_t offset : {0x00, 0x0e, 0x10, 0x11, 0x20, 0x23, 0x2e, 0x31, 0x34, 0x35, 0x3e, 0x3f}) {
      EXPECT_EQ(bytes_of(record)[offset], 0) << "reserved byte at 0x" << std::hex << offset;
    }
  }
}

class DisplayRecordTest : public ::testing::Test {
 protected:
  void SetUp() override { system_table = fw.system_table(); }
  void TearDown() override { system_table = nullptr; }
  FakeFirmware fw;
};

TEST_F(DisplayRecordTest, CreatePublishesAZeroedRecord) {
  DisplayInfo* record = create_display_record();
  ASSERT_NE(record, nullptr);
  const fake_efi::PoolBlock* block = fw.find_pool(record);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block->size, 64u);
  EXPECT_EQ(block->type, EfiRuntimeServicesData);
  EXPECT_EQ(bytes_of(*record), std::vector<uint8_t>(64, 0)) << "the fake's fresh pool is 0xA5";
  EXPECT_EQ(fw.find_table(ORVIK_EFI_DISPLAY_INFO_TABLE_GUID), record);
  EXPECT_EQ(fw.output_text(), "");
  fw.keep(record);
}

TEST_F(DisplayRecordTest, CreateFailures) {
  for (Service failing : {Service::AllocatePool, Service::InstallConfigurationTable}) {
    SCOPED_TRACE(fake_efi::service_name(failing));
    const unsigned installs = fw.call_count(Service::InstallConfigurationTable);
    fw.fail_call(failing, EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(create_display_record(), nullptr);
    EXPECT_TRUE(fw.live_pool().empty()) << "a record that was not installed is freed";
    EXPECT_EQ(fw.find_table(ORVIK_EFI_DISPLAY_INFO_TABLE_GUID), nullptr);
    EXPECT_EQ(fw.call_count(Service::InstallConfigurationTable) - installs,
              failing == Service::AllocatePool ? 0u : 1u);
    EXPECT_EQ(fw.output_text(), "");
  }
}

TEST_F(DisplayRecordTest, DropWithdrawsThenFrees) {
  DisplayInfo* record = create_display_record();
  ASSERT_NE(record, nullptr);
  const size_t before = fw.calls().size();
  // A failing withdrawal does not keep the record from being freed.
  fw.fail_call(Service::InstallConfigurationTable, EFI_NOT_FOUND);
  drop_display_record(record);
  ASSERT_EQ(fw.calls().size(), before + 2);
  const fake_efi::Call& withdraw = fw.calls()[before];
  EXPECT_EQ(withdraw.service, Service::InstallConfigurationTable);
  EXPECT_EQ(withdraw.guid, ORVIK_EFI_DISPLAY_INFO_TABLE_GUID);
  EXPECT_EQ(withdraw.args[1], 0u) << "no table: the entry is withdrawn";
  const fake_efi::Call& release = fw.calls()[before + 1];
  EXPECT_EQ(release.service, Service::FreePool);
  EXPECT_EQ(release.args[0], reinterpret_cast<UINT64>(record));
  EXPECT_TRUE(fw.live_pool().empty());

  // Without the injected failure the entry is gone as well.
  record = create_display_record();
  drop_display_record(record);
  EXPECT_EQ(fw.find_table(ORVIK_EFI_DISPLAY_INFO_TABLE_GUID), nullptr);
  EXPECT_TRUE(fw.live_pool().empty());
}

TEST_F(DisplayRecordTest, DropOfNoRecordCallsNothing) {
  const size_t before = fw.calls().size();
  drop_display_record(nullptr);
  EXPECT_EQ(fw.calls().size(), before);
}

}  // namespace
