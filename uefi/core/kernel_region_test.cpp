#include "uefi/core/kernel_region.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "uefi/core/page_services.h"
#include "uefi/core/stub_log.h"
#include "uefi/core/system_table.h"
#include "uefi/testing/boot_services_spy.h"
#include "uefi/testing/fake_firmware.h"

namespace {

using fake_efi::FakeFirmware;
using fake_efi::MemoryLayout;
using fake_efi::Service;

constexpr uint32_t DEAD = 0xDEADBEEF;
constexpr uint32_t MIB = 1 << 20;
constexpr uint32_t STANDARD_KERNEL = KERNEL_ROOM;  // the largest that fits the standard region
constexpr uint32_t LARGE_KERNEL = 34494960;        // the kernel carried by this image

std::string hex(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", v);
  return text;
}

struct Outputs {
  uint32_t image_addr = DEAD, image_size = DEAD, reserve_addr = DEAD, reserve_size = DEAD;
  EFI_STATUS reserve(uint32_t kernel_size) {
    return reserve_kernel_region(&image_addr, &image_size, &reserve_addr, &reserve_size,
                                 kernel_size);
  }
  bool untouched() const {
    return image_addr == DEAD && image_size == DEAD && reserve_addr == DEAD && reserve_size == DEAD;
  }
};

class KernelRegionTest : public ::testing::Test {
 protected:
  void SetUp() override { log_level = 10; }  // debug messages too
  void TearDown() override {
    system_table = nullptr;
    log_level = 7;
  }
};

// One region as the first fit puts it: the fake's first conventional range begins at A.
struct Row {
  uint32_t a_offset;     // A - B, for B = RAM base + 4 MiB (a multiple of 2 MiB)
  uint32_t base_offset;  // kernel_base - B
  bool message;
  UINTN head, tail;  // pages released below reserve_addr and from its end
};

void check_region(const Row& row, uint32_t kernel_size, uint32_t reserve_size) {
  FakeFirmware fw;
  const uint32_t b = static_cast<uint32_t>(fw.ram_base()) + 4 * MIB;
  const uint32_t a = b + row.a_offset;
  const uint32_t kernel_base = b + row.base_offset;
  const uint32_t top = static_cast<uint32_t>(fw.ram_base() + FakeFirmware::RAM_SIZE);
  fw.set_memory_layout(MemoryLayout{
      48,
      1,
      {{EfiLoaderCode, fw.ram_base(), (a - fw.ram_base()) / EFI_PAGE_SIZE, EFI_MEMORY_WB},
       {EfiConventionalMemory, a, (top - 16 * MIB - a) / EFI_PAGE_SIZE, EFI_MEMORY_WB},
       {EfiBootServicesData, top - 16 * MIB, 16 * MIB / EFI_PAGE_SIZE, EFI_MEMORY_WB}}});
  system_table = fw.system_table();
  BootServicesSpy spy(system_table);

  Outputs out;
  ASSERT_EQ(out.reserve(kernel_size), EFI_SUCCESS);
  EXPECT_EQ(out.image_addr, kernel_base + 0x8000);
  EXPECT_EQ(out.image_size, 0u);
  EXPECT_EQ(out.reserve_addr, kernel_base + 0x3000);
  EXPECT_EQ(out.reserve_size, reserve_size);

  // One allocation at A, 2 MiB larger than the reservation.
  ASSERT_EQ(spy.allocations.size(), 1u);
  EXPECT_EQ(spy.allocations[0].address, a);
  EXPECT_EQ(spy.allocations[0].pages, (reserve_size + KERNEL_BASE_ALIGN) / EFI_PAGE_SIZE);
  std::vector<PageRelease> releases;
  if (row.head != 0) releases.push_back({a, row.head});
  releases.push_back({out.reserve_addr + reserve_size, row.tail});
  EXPECT_EQ(spy.releases, releases);
  EXPECT_EQ(row.head + row.tail, KERNEL_BASE_ALIGN / EFI_PAGE_SIZE);

  // Only the reservation is left allocated; it holds the page table and the whole kernel.
  const auto ranges = fw.live_pages();
  ASSERT_EQ(ranges.size(), 1u);
  EXPECT_EQ(ranges[0].address, out.reserve_addr);
  EXPECT_EQ(ranges[0].pages, reserve_size / EFI_PAGE_SIZE);
  EXPECT_EQ(ranges[0].type, EfiLoaderData);
  EXPECT_GE(out.image_addr - PAGE_TABLE_SIZE, out.reserve_addr);
  EXPECT_GE(out.reserve_addr + out.reserve_size - out.image_addr, kernel_size);
  EXPECT_TRUE(fw.live_pool().empty());

  std::string expected;
  if (row.message) {
    expected = "EFI stub: Free memory starts at " + hex(a) + ", setting kernel_base to " +
               hex(kernel_base) + "\r\n";
  }
  expected += "EFI stub: DEBUG: image addr == " + hex(out.image_addr) +
              ", reserve_addr == " + hex(out.reserve_addr) + "\r\n";
  EXPECT_EQ(fw.output_text(), expected);

  // What the entry does on a later failure gives everything back.
  free_page_range(out.image_size, out.image_addr);
  free_page_range(out.reserve_size, out.reserve_addr);
  EXPECT_TRUE(fw.live_pages().empty());
}

const Row REGION_ROWS[] = {
    {0, 0, false, 3, 509},
    {0x1000, 0, false, 2, 510},
    {0x3000, 0, false, 0, 512},
    {0x4000, 2 * MIB, true, 511, 1},
    {2 * MIB - 0x1000, 2 * MIB, true, 4, 508},
    {1 * MIB, 2 * MIB, true, 259, 253},
};

TEST_F(KernelRegionTest, StandardRegionByAllocationAddress) {
  for (const Row& row : REGION_ROWS) {
    SCOPED_TRACE(testing::Message() << "A = B + " << hex(row.a_offset));
    check_region(row, STANDARD_KERNEL, KERNEL_RESERVE_SIZE);
  }
  SCOPED_TRACE("an empty kernel");
  check_region(REGION_ROWS[0], 0, KERNEL_RESERVE_SIZE);
}

// A kernel larger than the room grows the reservation to whole pages past its end, and the
// allocation with it; head and tail stay as for the standard region.
TEST_F(KernelRegionTest, LargeKernelGrowsTheReservation) {
  struct Case {
    uint32_t kernel_size;
    uint32_t reserve_size;
  };
  const Case cases[] = {
      {KERNEL_ROOM + 1, KERNEL_RESERVE_SIZE + 0x1000},
      {KERNEL_ROOM + 0x1000, KERNEL_RESERVE_SIZE + 0x1000},
      {KERNEL_ROOM + 0x1001, KERNEL_RESERVE_SIZE + 0x2000},
      {LARGE_KERNEL, 0x20EB000},  // 0x5000 + 34,494,960 bytes, up to 8427 pages
  };
  for (const Case& c : cases) {
    for (const Row& row : REGION_ROWS) {
      SCOPED_TRACE(testing::Message() << c.kernel_size << " bytes, A = B + " << hex(row.a_offset));
      check_region(row, c.kernel_size, c.reserve_size);
    }
  }
}

TEST_F(KernelRegionTest, FailuresHoldNothing) {
  const std::string message =
      "EFI stub: ERROR: Unable to allocate memory for uncompressed kernel.\r\n";
  struct Case {
    const char* what;
    Service service;  // Count: none
    EFI_STATUS injected;
    uint32_t kernel_size;
    EFI_STATUS status;
  };
  const Case cases[] = {
      {"every candidate refused", Service::AllocatePages, EFI_OUT_OF_RESOURCES, STANDARD_KERNEL,
       EFI_NOT_FOUND},
      {"the map cannot be read", Service::AllocatePool, EFI_OUT_OF_RESOURCES, STANDARD_KERNEL,
       EFI_OUT_OF_RESOURCES},
      {"no range holds 34 MiB plus the grown part", Service::Count, 0, 0x6000000, EFI_NOT_FOUND},
      {"too large for 32-bit memory", Service::Count, 0, 0xFFFFFFFF, EFI_OUT_OF_RESOURCES},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeFirmware fw;
    system_table = fw.system_table();
    if (c.service != Service::Count) fw.fail_always(c.service, c.injected);
    Outputs out;
    EXPECT_EQ(out.reserve(c.kernel_size), c.status);
    EXPECT_TRUE(out.untouched());
    EXPECT_EQ(fw.output_text(), message);
    EXPECT_TRUE(fw.live_pages().empty());
    EXPECT_TRUE(fw.live_pool().empty());
  }
}

// Pages that the firmware will not take back stay allocated; the region is used as computed.
TEST_F(KernelRegionTest, RefusedReleasesLeaveTheRegionUsable) {
  FakeFirmware fw;
  system_table = fw.system_table();
  fw.fail_call(Service::FreePages, EFI_DEVICE_ERROR, 1, 2);
  Outputs out;
  ASSERT_EQ(out.reserve(STANDARD_KERNEL), EFI_SUCCESS);
  EXPECT_EQ(out.reserve_size, KERNEL_RESERVE_SIZE);
  EXPECT_EQ(fw.call_count(Service::FreePages), 2u);
  const auto ranges = fw.live_pages();
  ASSERT_EQ(ranges.size(), 1u);
  EXPECT_EQ(ranges[0].pages, KERNEL_ALLOC_SIZE / EFI_PAGE_SIZE);
  EXPECT_LE(ranges[0].address, out.reserve_addr);
  EXPECT_GE(ranges[0].address + KERNEL_ALLOC_SIZE, UINT64{out.reserve_addr} + out.reserve_size);
  system_table->BootServices->FreePages(ranges[0].address, ranges[0].pages);
}

}  // namespace
