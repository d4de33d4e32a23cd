// The fake firmware's protocol models for graphics output, random numbers and the TPM's event
// log, pinned like the rest of the fake.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "uefi/testing/fake_firmware.h"
#include "uefi/testing/fake_graphics_output.h"
#include "uefi/testing/fake_rng.h"
#include "uefi/testing/fake_tcg2.h"

namespace {

using fake_efi::FakeFirmware;
using fake_efi::Service;

// Checks the pool and the protocol fakes from two sides: what a caller gets back, and what the
// firmware recorded in its pool, call log and tables. Each test creates its FakeFirmware first,
// and the protocol fakes are constructed on top of it. Call counts and lists accumulate within a
// test, so an added call shifts the expectations further down.
TEST(FakeFirmwarePool, FirmwareBlocksAndFreedMemory) {
  FakeFirmware fw;
  auto* block = static_cast<UINT8*>(fw.firmware_pool(EfiBootServicesData, 100));
  ASSERT_NE(block, nullptr);
  EXPECT_TRUE(fw.calls().empty()) << "the firmware's own allocation is no call";
  ASSERT_NE(fw.find_pool(block), nullptr);
  EXPECT_EQ(fw.find_pool(block)->size, 100u);
  // Clears exactly the requested 100 bytes. The byte after them belongs to the fill pattern that
  // FreePool checks, and the zeros make sure that the 0xDD below was written by the free.
  std::memset(block, 0, 100);
  ASSERT_EQ(fw.system_table()->BootServices->FreePool(block), EFI_SUCCESS);
  // Reading after the free works here because the fake RAM stays mapped as long as the firmware
  // lives.
  EXPECT_EQ(block[0], 0xDD) << "freed pool is poisoned";
  EXPECT_EQ(block[99], 0xDD);
}

TEST(FakeGraphicsOutput, QueryAndSetMode) {
  FakeFirmware fw;
  EFI_BOOT_SERVICES* bs = fw.system_table()->BootServices;
  // The second mode has 1040 pixels per scan line for 1024 visible ones and a frame buffer above 4
  // GiB, so mixing up stride and width or cutting the base to 32 bits would show.
  fake_efi::FakeGraphicsOutput gop(
      fw,
      {fake_efi::graphics_mode(800, 600, PixelBlueGreenRedReserved8BitPerColor),
       fake_efi::graphics_mode(1024, 768, PixelBitMask, {0xF800, 0x07E0, 0x1F, 0}, 1040,
                               0x123456789ull)},
      0);
  EFI_GRAPHICS_OUTPUT_PROTOCOL* p = gop.protocol();
  EXPECT_EQ(p->Mode->MaxMode, 2u);
  EXPECT_EQ(p->Mode->Info->HorizontalResolution, 800u);

  UINTN size = 0;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* info = nullptr;
  ASSERT_EQ(p->QueryMode(p, 1, &size, &info), EFI_SUCCESS);
  EXPECT_EQ(size, sizeof *info);
  ASSERT_NE(fw.find_pool(info), nullptr) << "answered in pool memory";
  EXPECT_EQ(info->PixelsPerScanLine, 1040u);
  EXPECT_EQ(info->PixelInformation.GreenMask, 0x07E0u);
  // The answer belongs to the caller; left unfreed, it would be a live pool block and count as a
  // leak.
  EXPECT_EQ(bs->FreePool(info), EFI_SUCCESS);
  // With two modes, 2 is the first number out of range.
  EXPECT_EQ(p->QueryMode(p, 2, &size, &info), EFI_INVALID_PARAMETER);
  gop.fail_query(1, EFI_DEVICE_ERROR);
  EXPECT_EQ(p->QueryMode(p, 1, &size, &info), EFI_DEVICE_ERROR);
  // Refused and failed queries are listed as well, since fail_query acts inside the graphics fake.
  EXPECT_EQ(gop.queried(), (std::vector<UINT32>{1, 2, 1}));

  EXPECT_EQ(p->SetMode(p, 2), EFI_UNSUPPORTED);
  fw.fail_call(Service::GopSetMode, EFI_DEVICE_ERROR);
  // This failure is injected in the firmware, ahead of the graphics fake, so the mode stays 0. It
  // applies to one call: the same request succeeds right after.
  EXPECT_EQ(p->SetMode(p, 1), EFI_DEVICE_ERROR);
  EXPECT_EQ(p->Mode->Mode, 0u);
  ASSERT_EQ(p->SetMode(p, 1), EFI_SUCCESS);
  EXPECT_EQ(p->Mode->Mode, 1u);
  EXPECT_EQ(p->Mode->Info->HorizontalResolution, 1024u);
  EXPECT_EQ(p->Mode->FrameBufferBase, 0x123456789ull);
  // Computed from the scan line length, not the visible width: 1040 * 768 * 4 = 3194880 bytes.
  EXPECT_EQ(p->Mode->FrameBufferSize, 1040u * 768 * 4);
  // Two entries against three counted calls: the unsupported mode 2 reached the fake, the injected
  // failure did not.
  EXPECT_EQ(gop.set_calls(), (std::vector<UINT32>{2, 1}));
  EXPECT_EQ(fw.call_count(Service::GopSetMode), 3u);
  EXPECT_EQ(fw.call_count(Service::GopQueryMode), 3u);
}

TEST(FakeGraphicsOutput, HandlesAndConsoleOut) {
  FakeFirmware fw;
  EFI_BOOT_SERVICES* bs = fw.system_table()->BootServices;
  fake_efi::FakeGraphicsOutput a(fw, {fake_efi::graphics_mode(640, 480, 0)}, 0);
  fake_efi::FakeGraphicsOutput b(fw, {fake_efi::graphics_mode(640, 480, 0)}, 0);
  b.make_console_out();
  // Room for four handles, so the size must shrink to two for the check below to hold.
  EFI_HANDLE handles[4];
  UINTN size = sizeof handles;
  ASSERT_EQ(
      bs->LocateHandle(ByProtocol, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, nullptr, &size, handles),
      EFI_SUCCESS);
  ASSERT_EQ(size, 2 * sizeof(EFI_HANDLE));
  EXPECT_EQ(handles[0], a.handle());
  EXPECT_EQ(handles[1], b.handle());
  // Starts non-null, so the null found at the end must have been written by the successful call.
  VOID* interface = reinterpret_cast<VOID*>(1);
  EXPECT_EQ(bs->HandleProtocol(a.handle(), &EFI_CONSOLE_OUT_DEVICE_GUID, &interface),
            EFI_UNSUPPORTED);
  EXPECT_EQ(bs->HandleProtocol(b.handle(), &EFI_CONSOLE_OUT_DEVICE_GUID, &interface), EFI_SUCCESS);
  EXPECT_EQ(interface, nullptr) << "a protocol without an interface";
}

TEST(FakeRng, Answers) {
  FakeFirmware fw;
  fake_efi::FakeRng rng(fw);
  VOID* interface = nullptr;
  ASSERT_EQ(
      fw.system_table()->BootServices->LocateProtocol(&EFI_RNG_PROTOCOL_GUID, nullptr, &interface),
      EFI_SUCCESS);
  auto* p = static_cast<EFI_RNG_PROTOCOL*>(interface);
  // Eight bytes longer than the request; byte 32 is the first that must stay zero.
  std::vector<UINT8> out(40, 0);
  ASSERT_EQ(p->GetRNG(p, &EFI_RNG_ALGORITHM_RAW, 32, out.data()), EFI_SUCCESS);
  EXPECT_EQ(std::vector<UINT8>(out.begin(), out.begin() + 32), fake_efi::FakeRng::raw_bytes());
  EXPECT_EQ(out[32], 0) << "no byte past the length";
  // A null algorithm selects the default one, whose bytes the fake keeps distinct by name from the
  // raw ones.
  ASSERT_EQ(p->GetRNG(p, nullptr, 32, out.data()), EFI_SUCCESS);
  EXPECT_EQ(std::vector<UINT8>(out.begin(), out.begin() + 32), fake_efi::FakeRng::default_bytes());
  EXPECT_EQ(p->GetRNG(p, &EFI_RNG_PROTOCOL_GUID, 32, out.data()), EFI_UNSUPPORTED)
      << "an unknown algorithm";
  EXPECT_EQ(p->GetRNG(p, nullptr, 0, out.data()), EFI_INVALID_PARAMETER);

  // Sets both the status and the data. The single byte 0xAB fills all four requested bytes
  // although the call fails, so a caller that ignored the status would be using them.
  rng.answer_raw({EFI_DEVICE_ERROR, {0xAB}});
  EXPECT_EQ(p->GetRNG(p, &EFI_RNG_ALGORITHM_RAW, 4, out.data()), EFI_DEVICE_ERROR);
  EXPECT_EQ(std::vector<UINT8>(out.begin(), out.begin() + 4), std::vector<UINT8>(4, 0xAB))
      << "written, then failed";
  // Record 0 is the LocateProtocol call, so 1 is the raw request and 2 the default one, which
  // carries no GUID because its algorithm was null.
  ASSERT_EQ(fw.calls()[1].service, Service::GetRNG);
  EXPECT_EQ(fw.calls()[1].guid, EFI_RNG_ALGORITHM_RAW);
  EXPECT_FALSE(fw.calls()[2].guid.has_value());
}

TEST(FakeTcg2, EventLogsPerFormat) {
  FakeFirmware fw;
  fake_efi::FakeTcg2 tcg2(fw);
  VOID* interface = nullptr;
  ASSERT_EQ(
      fw.system_table()->BootServices->LocateProtocol(&EFI_TCG2_PROTOCOL_GUID, nullptr, &interface),
      EFI_SUCCESS);
  auto* p = static_cast<EFI_TCG2_PROTOCOL*>(interface);
  // The sevens and TRUE are markers: they show whether a refused call left the outputs alone and a
  // successful one replaced them.
  EFI_PHYSICAL_ADDRESS location = 7, last = 7;
  BOOLEAN truncated = TRUE;
  EXPECT_EQ(p->GetEventLog(p, EFI_TCG2_EVENT_LOG_FORMAT_TCG_2, &location, &last, &truncated),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(location, 7u) << "a format without a log writes nothing";

  const std::vector<UINT8> bytes = {1, 2, 3, 4, 5, 6, 7, 8};
  // The last argument is the offset of the last entry within the log, as the check for at + 4
  // confirms.
  const EFI_PHYSICAL_ADDRESS at = tcg2.set_log(EFI_TCG2_EVENT_LOG_FORMAT_TCG_2, bytes, 4);
  EXPECT_LT(at + bytes.size(), 1ull << 32);
  ASSERT_EQ(p->GetEventLog(p, EFI_TCG2_EVENT_LOG_FORMAT_TCG_2, &location, &last, &truncated),
            EFI_SUCCESS);
  EXPECT_EQ(location, at);
  EXPECT_EQ(last, at + 4);
  EXPECT_EQ(truncated, FALSE);
  EXPECT_EQ(std::memcmp(reinterpret_cast<const void*>(at), bytes.data(), bytes.size()), 0);
  // Setting a log for one format leaves the other without one.
  EXPECT_EQ(p->GetEventLog(p, EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2, &location, &last, &truncated),
            EFI_INVALID_PARAMETER);

  UINT8* table = tcg2.publish_final_events({9, 9});
  EXPECT_EQ(fw.find_table(EFI_TCG2_FINAL_EVENTS_TABLE_GUID), table);
  // The two refused queries count along with the successful one; setting the log and publishing
  // the table do not.
  EXPECT_EQ(fw.call_count(Service::GetEventLog), 3u);
}

}  // namespace
