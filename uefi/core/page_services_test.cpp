#include "uefi/core/page_services.h"

#include <gtest/gtest.h>

#include "uefi/core/system_table.h"
#include "uefi/testing/boot_services_spy.h"
#include "uefi/testing/fake_firmware.h"

namespace {

using fake_efi::FakeFirmware;
using fake_efi::MemoryLayout;
using fake_efi::Service;

constexpr uint32_t DEAD = 0xDEADBEEF;
constexpr UINT64 MIB = 1 << 20;

uint32_t u32(EFI_PHYSICAL_ADDRESS a) { return static_cast<uint32_t>(a); }

class PageServicesTest : public ::testing::Test {
 protected:
  void SetUp() override { system_table = fw.system_table(); }
  void TearDown() override { system_table = nullptr; }
  uint32_t base() const { return u32(fw.ram_base()); }
  // The one page allocation the fake holds (none: a failure).
  fake_efi::PageRange only_range() const {
    const auto ranges = fw.live_pages();
    EXPECT_EQ(ranges.size(), 1u);
    return ranges.empty() ? fake_efi::PageRange{} : ranges[0];
  }
  FakeFirmware fw;
};

TEST_F(PageServicesTest, AllocPagesBelowLimit) {
  struct Case {
    const char* what;
    uint32_t highest;
    uint32_t limit;  // the address the firmware is given
  };
  const uint32_t b = base();
  const Case cases[] = {
      {"anywhere below 4 GiB", 0xFFFFFFFF, 0xFFFFFFFF},
      {"first byte of a page", b + 0x1000000, b + 0xFFFFFF},
      {"last byte of a page", b + 0x1000FFF, b + 0x1000FFF},
      {"inside a page", b + 0x1000800, b + 0xFFFFFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BootServicesSpy spy(system_table);
    uint32_t address = DEAD;
    ASSERT_EQ(alloc_pages_below(0x3000, &address, c.highest), EFI_SUCCESS);
    ASSERT_EQ(spy.allocations.size(), 1u);
    EXPECT_EQ(spy.allocations[0].type, AllocateMaxAddress);
    EXPECT_EQ(spy.allocations[0].memory_type, EfiLoaderData);
    EXPECT_EQ(spy.allocations[0].pages, 3u);
    EXPECT_EQ(spy.allocations[0].address, c.limit);
    EXPECT_EQ(only_range().address, address);
    EXPECT_EQ(address % EFI_PAGE_SIZE, 0u);
    EXPECT_LE(UINT64{address} + 0x3000 - 1, c.limit);
    system_table->BootServices->FreePages(address, 3);
  }
}

TEST_F(PageServicesTest, AllocPagesBelowRoundsToWholePages) {
  struct Case {
    uint32_t size;
    UINTN pages;
  };
  const Case cases[] = {{1, 1}, {4096, 1}, {4097, 2}, {0x12345, 0x13}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    BootServicesSpy spy(system_table);
    uint32_t address = DEAD;
    ASSERT_EQ(alloc_pages_below(c.size, &address, 0xFFFFFFFF), EFI_SUCCESS);
    ASSERT_EQ(spy.allocations.size(), 1u);
    EXPECT_EQ(spy.allocations[0].pages, c.pages);
    EXPECT_EQ(only_range().pages, c.pages);
    system_table->BootServices->FreePages(address, c.pages);
  }
}

TEST_F(PageServicesTest, AllocPagesBelowFailures) {
  uint32_t address = DEAD;
  // The largest size asked for reaches the firmware as 0xFFFFF pages; it has no such memory.
  {
    BootServicesSpy spy(system_table);
    EXPECT_EQ(alloc_pages_below(0xFFFFF000, &address, 0xFFFFFFFF), EFI_OUT_OF_RESOURCES);
    ASSERT_EQ(spy.allocations.size(), 1u);
    EXPECT_EQ(spy.allocations[0].pages, 0xFFFFFu);
  }
  // Size 0, sizes whose page count would wrap to 0, and addresses below the end of the first
  // page never reach the firmware.
  EXPECT_EQ(alloc_pages_below(0, &address, 0xFFFFFFFF), EFI_INVALID_PARAMETER);
  EXPECT_EQ(alloc_pages_below(0xFFFFF001, &address, 0xFFFFFFFF), EFI_INVALID_PARAMETER);
  EXPECT_EQ(alloc_pages_below(0xFFFFFFFF, &address, 0xFFFFFFFF), EFI_INVALID_PARAMETER);
  EXPECT_EQ(alloc_pages_below(1, &address, 0xFFE), EFI_INVALID_PARAMETER);
  EXPECT_EQ(fw.call_count(Service::AllocatePages), 1u);
  // 0xFFF names the first page: asked for, though nothing fits there.
  EXPECT_EQ(alloc_pages_below(1, &address, 0xFFF), EFI_OUT_OF_RESOURCES);
  // A refusal is passed on.
  fw.fail_call(Service::AllocatePages, EFI_DEVICE_ERROR);
  EXPECT_EQ(alloc_pages_below(1, &address, 0xFFFFFFFF), EFI_DEVICE_ERROR);
  EXPECT_EQ(address, DEAD);
  EXPECT_TRUE(fw.live_pages().empty());
}

TEST_F(PageServicesTest, FreePageRangeRoundsToWholePages) {
  struct Case {
    uint32_t size;
    UINTN pages;  // 0: no call
  };
  const Case cases[] = {{0, 0}, {1, 1}, {4096, 1}, {4097, 2}, {8192, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    uint32_t address = 0x1000;
    if (c.pages != 0) {
      ASSERT_EQ(alloc_pages_below(c.size, &address, 0xFFFFFFFF), EFI_SUCCESS);
    }
    BootServicesSpy spy(system_table);
    EXPECT_EQ(free_page_range(c.size, address), EFI_SUCCESS);
    if (c.pages == 0) {
      EXPECT_TRUE(spy.releases.empty());
    } else {
      EXPECT_EQ(spy.releases, (std::vector<PageRelease>{{address, c.pages}}));
    }
    EXPECT_TRUE(fw.live_pages().empty());
  }
  EXPECT_EQ(free_page_range(0xFFFFF001, base()), EFI_INVALID_PARAMETER);
  EXPECT_EQ(free_page_range(0xFFFFFFFF, base()), EFI_INVALID_PARAMETER);
  EXPECT_EQ(fw.call_count(Service::FreePages), 4u);
}

// Two conventional ranges, a small low one and a large high one, among firmware memory.
MemoryLayout two_ranges(EFI_PHYSICAL_ADDRESS base) {
  return {48,
          1,
          {{EfiLoaderCode, base, 0x100, EFI_MEMORY_WB},
           {EfiConventionalMemory, base + 1 * MIB, 0x100, EFI_MEMORY_WB},
           {EfiBootServicesData, base + 2 * MIB, 0x3E00, EFI_MEMORY_WB},
           {EfiConventionalMemory, base + 64 * MIB, 0x2000, EFI_MEMORY_WB},
           {EfiRuntimeServicesData, base + 96 * MIB, 0x2000, EFI_MEMORY_WB}}};
}

class AllocateLowPagesTest : public PageServicesTest {
 protected:
  void SetUp() override {
    PageServicesTest::SetUp();
    fw.set_memory_layout(two_ranges(fw.ram_base()));
  }
  uint32_t low() const { return base() + 1 * MIB; }
  uint32_t high() const { return base() + 64 * MIB; }

  // Allocates, checks the one allocation made and the map freed, and gives the pages back.
  void expect_allocation(uint32_t size, uint32_t alignment, uint32_t lowest, uint32_t expected,
                         BootServicesSpy& spy) {
    uint32_t address = DEAD;
    ASSERT_EQ(allocate_low_pages(size, alignment, &address, lowest), EFI_SUCCESS);
    EXPECT_EQ(address, expected);
    const UINTN pages = (UINT64{size} + 0xFFF) / 0x1000;
    ASSERT_FALSE(spy.allocations.empty());
    const PageAllocation& last = spy.allocations.back();
    EXPECT_EQ(last.type, AllocateAddress);
    EXPECT_EQ(last.memory_type, EfiLoaderData);
    EXPECT_EQ(last.pages, pages);
    EXPECT_EQ(last.address, expected);
    EXPECT_EQ(last.status, EFI_SUCCESS);
    EXPECT_TRUE(fw.live_pool().empty());
    EXPECT_EQ(only_range().address, expected);
    system_table->BootServices->FreePages(address, pages);
  }
};

TEST_F(AllocateLowPagesTest, FirstFitAtTheAlignment) {
  struct Case {
    const char* what;
    uint32_t size, alignment, lowest_offset;  // lowest = low() + offset
    bool in_high;                             // else in the low range
    uint32_t offset;                          // from the range's start
  };
  const Case cases[] = {
      {"size 1 takes one page", 1, 0, 0, false, 0},
      {"alignment 0 is 4096", 1, 0, 1, false, 0x1000},
      {"alignment 1 is 4096", 1, 1, 1, false, 0x1000},
      {"alignment 4096", 0x1000, 0x1000, 0x800, false, 0x1000},
      {"the whole low range", 0x100000, 4096, 0, false, 0},
      {"from the lowest address when the rest still holds the size", 0xFF000, 4096, 0x800, false,
       0x1000},
      {"the rest is one byte short", 0xFF001, 4096, 0x800, true, 0},
      {"a range with too few pages", 0x100001, 4096, 0, true, 0},
      {"2 MiB alignment passes the low range", 0x1000, 0x200000, 0, true, 0},
      {"lowest inside the high range", 0x2000, 4096, 63 * MIB + 0x1234, true, 0x2000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BootServicesSpy spy(system_table);
    expect_allocation(c.size, c.alignment, low() + c.lowest_offset,
                      (c.in_high ? high() : low()) + c.offset, spy);
  }
}

TEST_F(AllocateLowPagesTest, MapOrderWinsOverAddress) {
  BootServicesSpy spy(system_table);
  spy.reverse_map = true;  // the high range now comes first
  expect_allocation(0x1000, 4096, 0, high(), spy);
  EXPECT_EQ(spy.allocations.size(), 1u);
}

TEST_F(AllocateLowPagesTest, NoFitFreesTheMap) {
  BootServicesSpy spy(system_table);
  uint32_t address = DEAD;
  EXPECT_EQ(allocate_low_pages(0x1000, 4096, &address, base() + 96 * MIB), EFI_NOT_FOUND);
  EXPECT_EQ(allocate_low_pages(0x2000001, 4096, &address, 0), EFI_NOT_FOUND);  // larger than any
  EXPECT_EQ(address, DEAD);
  EXPECT_TRUE(spy.allocations.empty());
  EXPECT_EQ(fw.call_count(Service::GetMemoryMap), 2u);
  EXPECT_TRUE(fw.live_pool().empty());
}

TEST_F(AllocateLowPagesTest, RefusedCandidatesAreTriedOnceEach) {
  {
    BootServicesSpy spy(system_table);
    fw.fail_call(Service::AllocatePages, EFI_OUT_OF_RESOURCES);
    expect_allocation(0x1000, 4096, 0, high(), spy);
    ASSERT_EQ(spy.allocations.size(), 2u);
    EXPECT_EQ(spy.allocations[0].address, low());
  }
  {
    BootServicesSpy spy(system_table);
    fw.fail_always(Service::AllocatePages, EFI_OUT_OF_RESOURCES);
    uint32_t address = DEAD;
    EXPECT_EQ(allocate_low_pages(0x1000, 4096, &address, 0), EFI_NOT_FOUND);
    EXPECT_EQ(address, DEAD);
    ASSERT_EQ(spy.allocations.size(), 2u);
    EXPECT_EQ(spy.allocations[0].address, low());
    EXPECT_EQ(spy.allocations[1].address, high());
    EXPECT_TRUE(fw.live_pool().empty());
    EXPECT_TRUE(fw.live_pages().empty());
  }
}

TEST_F(AllocateLowPagesTest, RefusedBeforeTheMap) {
  uint32_t address = DEAD;
  EXPECT_EQ(allocate_low_pages(0, 4096, &address, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(allocate_low_pages(0xFFFFF001, 4096, &address, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(fw.call_count(Service::GetMemoryMap), 0u);
  fw.fail_call(Service::AllocatePool, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(allocate_low_pages(0x1000, 4096, &address, 0), EFI_OUT_OF_RESOURCES);
  fw.fail_call(Service::GetMemoryMap, EFI_DEVICE_ERROR);
  EXPECT_EQ(allocate_low_pages(0x1000, 4096, &address, 0), EFI_DEVICE_ERROR);
  EXPECT_EQ(address, DEAD);
  EXPECT_EQ(fw.call_count(Service::AllocatePages), 0u);
  EXPECT_TRUE(fw.live_pool().empty());
}

// Ranges that reach past 4 GiB come first in the map; only candidates that end at or below
// 4 GiB are taken. The others are never asked for: the search falls through to the low range,
// or, with the lowest address above the fake's RAM, finds nothing.
TEST_F(AllocateLowPagesTest, CandidatesEndAtOrBelowFourGib) {
  struct Case {
    const char* what;
    UINT64 start, pages;  // the range put first in the map
    uint32_t size, lowest;
    EFI_STATUS status;
    uint32_t expected;  // 0: the low range
  };
  const Case cases[] = {
      {"ends exactly at 4 GiB", 0xFFFFE000, 16, 0x2000, 0, EFI_SUCCESS, 0xFFFFE000},
      {"one page past 4 GiB", 0xFFFFE000, 16, 0x2001, 0, EFI_SUCCESS, 0},
      {"wholly above 4 GiB", 0x100000000, 0x100, 0x1000, 0, EFI_SUCCESS, 0},
      {"256 MiB up to 4 GiB of a range ending above it", 0xF0000000, 0x20000, 0x10000000, 0,
       EFI_SUCCESS, 0xF0000000},
      {"the same from one page higher", 0xF0000000, 0x20000, 0x10000000, 0xF0001000, EFI_NOT_FOUND,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BootServicesSpy spy(system_table);
    spy.foreign = {BootServicesSpy::conventional(c.start, c.pages)};
    uint32_t address = DEAD;
    ASSERT_EQ(allocate_low_pages(c.size, 4096, &address, c.lowest), c.status);
    EXPECT_TRUE(fw.live_pool().empty());
    if (c.status != EFI_SUCCESS) {
      EXPECT_EQ(address, DEAD);
      EXPECT_TRUE(spy.allocations.empty());
      continue;
    }
    ASSERT_EQ(spy.allocations.size(), 1u);
    EXPECT_EQ(spy.allocations[0].address, address);
    if (c.expected != 0) {
      EXPECT_EQ(address, c.expected);  // in the foreign range: nothing to give back
    } else {
      EXPECT_EQ(address, low());
      system_table->BootServices->FreePages(address, spy.allocations[0].pages);
    }
  }
}

}  // namespace
